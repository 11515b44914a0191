# Every build compiles its own copy of Debian's JUCE 7.0.5 modules, with the JUCE fixes in
# scripts/patches/juce/ applied in the order of their names. Later JUCE releases cannot be built
# with MinGW-w64, so what 7.0.5 gets wrong is mended here, each patch saying in its first lines
# what it mends. Most of them touch code only Windows compiles; the rest (the VST3 wrapper's size
# arithmetic, say) mend Linux alike, so Linux and Windows compile the same copy. The copy is made
# again when a patch or the installed JUCE changes; a patch that does not apply stops the configure.
set(ORVANE_DEBIAN_JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 CACHE PATH "Debian's JUCE CMake config")
if(NOT EXISTS "${ORVANE_DEBIAN_JUCE_DIR}/JUCEConfig.cmake")
    message(FATAL_ERROR "No JUCE CMake config in ${ORVANE_DEBIAN_JUCE_DIR} (install juce-modules-source)")
endif()

file(READ "${ORVANE_DEBIAN_JUCE_DIR}/JUCEConfig.cmake" orvane_juce_config)
if(NOT orvane_juce_config MATCHES "set\\(JUCE_MODULES_DIR \"([^\"]+)\"")
    message(FATAL_ERROR "${ORVANE_DEBIAN_JUCE_DIR}/JUCEConfig.cmake does not name its modules folder")
endif()
set(orvane_juce_modules "${CMAKE_MATCH_1}")

file(GLOB orvane_juce_patches CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/scripts/patches/juce/*.patch")
list(SORT orvane_juce_patches)
set(orvane_juce_copy "${CMAKE_BINARY_DIR}/juce/modules")
# What the installed packages hold, file by file (dpkg's checksums of each): an update of
# juce-modules-source at the same path makes the copy again, and runs the configure again.
file(GLOB orvane_juce_package_sums /var/lib/dpkg/info/juce-modules-source*.md5sums)
include(${CMAKE_CURRENT_LIST_DIR}/MadeFrom.cmake)
orvane_made_from("${CMAKE_BINARY_DIR}/juce" orvane_juce_stamp orvane_juce_up_to_date
                 TEXT "${orvane_juce_modules}" FILES "${ORVANE_DEBIAN_JUCE_DIR}/JUCEConfig.cmake" ${orvane_juce_package_sums}
                 ${orvane_juce_patches})

if(NOT orvane_juce_up_to_date)
    file(REMOVE_RECURSE "${CMAKE_BINARY_DIR}/juce")
    file(COPY "${orvane_juce_modules}/" DESTINATION "${orvane_juce_copy}")
    foreach(patch IN LISTS orvane_juce_patches)
        get_filename_component(name "${patch}" NAME)
        execute_process(
            COMMAND patch -p1 --forward --batch --no-backup-if-mismatch -i "${patch}"
            WORKING_DIRECTORY "${orvane_juce_copy}"
            RESULT_VARIABLE status
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)
        if(NOT status EQUAL 0)
            file(REMOVE_RECURSE "${CMAKE_BINARY_DIR}/juce")
            message(FATAL_ERROR "scripts/patches/juce/${name} does not apply to JUCE's modules:\n${output}")
        endif()
        message(STATUS "JUCE: applied ${name}")
    endforeach()
    orvane_mark_made("${CMAKE_BINARY_DIR}/juce" "${orvane_juce_stamp}")
endif()

# Debian's config with the copy's path for the modules; its helper scripts stay where they are.
file(GLOB orvane_juce_config_files "${ORVANE_DEBIAN_JUCE_DIR}/*")
file(COPY ${orvane_juce_config_files} DESTINATION "${CMAKE_BINARY_DIR}/juce/config")
string(REPLACE "${orvane_juce_modules}" "${orvane_juce_copy}" orvane_juce_config "${orvane_juce_config}")
file(WRITE "${CMAKE_BINARY_DIR}/juce/config/JUCEConfig.cmake" "${orvane_juce_config}")
set(JUCE_DIR "${CMAKE_BINARY_DIR}/juce/config" CACHE PATH "JUCE's CMake config" FORCE)
