# A folder that a configure makes from some inputs (files, and text such as a path) is made again
# only when they change. Its ".complete" file, written once it is whole, holds the hash of the
# inputs it was made from; the configure is run again when an input file changes.
include_guard(GLOBAL)

#   orvane_made_from(FOLDER STAMP-VAR UP-TO-DATE-VAR [TEXT text] FILES file...)
# Sets STAMP-VAR to the hash of the inputs (the text, then each file's SHA-256, a line each), and
# UP-TO-DATE-VAR to whether FOLDER is whole and was made from these very inputs.
function(orvane_made_from folder stamp_var up_to_date_var)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "TEXT" "FILES")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${arg_FILES})

    set(inputs "")
    if(DEFINED arg_TEXT)
        string(APPEND inputs "${arg_TEXT}\n")
    endif()
    foreach(file IN LISTS arg_FILES)
        file(SHA256 "${file}" hash)
        string(APPEND inputs "${hash}\n")
    endforeach()
    string(SHA256 stamp "${inputs}")

    set(made "")
    if(EXISTS "${folder}/.complete")
        file(READ "${folder}/.complete" made)
        string(STRIP "${made}" made)
    endif()

    set(${stamp_var} "${stamp}" PARENT_SCOPE)
    if(made STREQUAL stamp)
        set(${up_to_date_var} TRUE PARENT_SCOPE)
    else()
        set(${up_to_date_var} FALSE PARENT_SCOPE)
    endif()
endfunction()

#   orvane_mark_made(FOLDER STAMP): FOLDER is whole, made from the inputs of STAMP.
function(orvane_mark_made folder stamp)
    file(WRITE "${folder}/.complete" "${stamp}\n")
endfunction()
