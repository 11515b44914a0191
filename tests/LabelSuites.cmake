# Read by CTest after the unit tests are defined (see tests/CMakeLists.txt): gives every test of the
# suites in `suites` (from the list in `tests`) the label `label`, and stops CTest when one of those
# suites has no test, so that a renamed suite cannot leave its label unseen.
if(NOT tests)
    return() # not built yet: gtest_discover_tests has defined a placeholder instead
endif()
foreach(suite IN LISTS suites)
    set(labelled 0)
    foreach(test IN LISTS tests)
        if(test MATCHES "^${suite}\\.")
            set_tests_properties(${test} PROPERTIES LABELS ${label})
            math(EXPR labelled "${labelled} + 1")
        endif()
    endforeach()
    if(labelled EQUAL 0)
        message(FATAL_ERROR "No test of the suite ${suite} to label ${label}: was it renamed? (tests/CMakeLists.txt)")
    endif()
endforeach()
