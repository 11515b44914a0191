# Run after orvane_tests.exe is linked: lists its tests under Wine and writes a CTest file with
# one test per GoogleTest suite (--gtest_filter=Suite.*). Every Wine process pays a few seconds
# of start-up, so a process per suite instead of per test keeps the Windows run short.
#   cmake -DEMULATOR=... -DEXECUTABLE=... -DOUTPUT=... -P RegisterSuites.cmake
execute_process(COMMAND ${EMULATOR} ${EXECUTABLE} --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors TIMEOUT 300)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot list the tests of ${EXECUTABLE}: ${result}\n${errors}")
endif()

string(REPLACE "\r" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
set(suites 0)
foreach(line IN LISTS lines)
    # Suites start at the line's beginning ("Suite." or "Prefix/Suite.  # TypeParam = ..."); their
    # tests are indented below them.
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
        set(suite "${CMAKE_MATCH_1}")
        string(APPEND content
            "add_test([=[Unit.${suite}]=] [==[${EMULATOR}]==] [==[${EXECUTABLE}]==] [=[--gtest_filter=${suite}.*]=])\n"
            "set_tests_properties([=[Unit.${suite}]=] PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED wine)\n")
        math(EXPR suites "${suites} + 1")
    endif()
endforeach()
if(suites EQUAL 0)
    message(FATAL_ERROR "${EXECUTABLE} lists no tests:\n${listing}")
endif()
file(WRITE "${OUTPUT}" "${content}")
