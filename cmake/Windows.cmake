# The Windows build's own libraries, built into the build tree from Debian's source packages by
# scripts/windows-target-libs.sh: once, and again when the script or its patches change.
#   libpng, libjpeg-turbo (with MinGW's static zlib): the image libraries Debian's JUCE expects
#     from the system (orvane_target_libraries);
#   Google Benchmark, for the benchmarks;
#   winpthreads, which every binary links (below);
#   libsndfile 1.2 with FLAC, Ogg Vorbis, Opus and MP3, for orvane-analyze (orvane_target_sndfile).
set(ORVANE_TARGET_PREFIX "${CMAKE_BINARY_DIR}/target-libs" CACHE PATH "Prefix of the target's own libraries")

set(orvane_target_recipe "${PROJECT_SOURCE_DIR}/scripts/windows-target-libs.sh")
file(GLOB orvane_target_patches "${PROJECT_SOURCE_DIR}/scripts/patches/*.patch")
list(APPEND orvane_target_recipe ${orvane_target_patches})
include(${CMAKE_CURRENT_LIST_DIR}/MadeFrom.cmake)
orvane_made_from("${ORVANE_TARGET_PREFIX}" orvane_target_stamp orvane_target_up_to_date FILES ${orvane_target_recipe})

# A finished set is also kept outside the tree, by recipe, in the user's cache folder (empty: not
# kept), where a new build tree or a fresh clone finds it instead of building it again.
if(DEFINED ENV{XDG_CACHE_HOME})
    set(orvane_user_cache "$ENV{XDG_CACHE_HOME}")
else()
    set(orvane_user_cache "$ENV{HOME}/.cache")
endif()
set(ORVANE_TARGET_CACHE "${orvane_user_cache}/orvane/target-libs" CACHE PATH "Where finished sets of the target's libraries are kept")
set(orvane_target_kept "${ORVANE_TARGET_CACHE}/${orvane_target_stamp}")

if(NOT orvane_target_up_to_date)
    if(ORVANE_TARGET_CACHE AND EXISTS "${orvane_target_kept}/.complete")
        message(STATUS "Taking the target's own libraries from ${orvane_target_kept}")
        file(REMOVE_RECURSE "${ORVANE_TARGET_PREFIX}")
        file(COPY "${orvane_target_kept}/" DESTINATION "${ORVANE_TARGET_PREFIX}")
    else()
        message(STATUS "Building the target's own libraries from Debian's sources (once; about six minutes on two cores)")
        execute_process(
            COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/windows-target-libs.sh" "${ORVANE_TARGET_PREFIX}"
                    "${CMAKE_BINARY_DIR}/target-libs-work" "${CMAKE_TOOLCHAIN_FILE}"
            RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "Could not build the target's own libraries (scripts/windows-target-libs.sh)")
        endif()
        orvane_mark_made("${ORVANE_TARGET_PREFIX}" "${orvane_target_stamp}")
        if(ORVANE_TARGET_CACHE)
            # Copied beside, then renamed: another build never finds half a set. Where another
            # build has put its set there first, the rename fails (RESULT: not an error) and the
            # copy goes.
            string(RANDOM LENGTH 8 orvane_part)
            file(COPY "${ORVANE_TARGET_PREFIX}/" DESTINATION "${orvane_target_kept}.${orvane_part}")
            file(RENAME "${orvane_target_kept}.${orvane_part}" "${orvane_target_kept}" RESULT orvane_renamed)
            if(NOT orvane_renamed EQUAL 0)
                file(REMOVE_RECURSE "${orvane_target_kept}.${orvane_part}")
            endif()
        endif()
    endif()
endif()

set(benchmark_DIR "${ORVANE_TARGET_PREFIX}/lib/cmake/benchmark" CACHE PATH "Google Benchmark built for the target")

find_library(ORVANE_TARGET_ZLIB NAMES libz.a REQUIRED)
add_library(orvane_target_libraries INTERFACE)
target_include_directories(orvane_target_libraries SYSTEM INTERFACE "${ORVANE_TARGET_PREFIX}/include")
target_link_libraries(orvane_target_libraries INTERFACE
    "${ORVANE_TARGET_PREFIX}/lib/libpng16.a" "${ORVANE_TARGET_PREFIX}/lib/libjpeg.a" "${ORVANE_TARGET_ZLIB}")

# The threads library of every binary: the compiler driver links -lpthread, which finds the one
# built there before the toolchain's own. Linked into a DLL (the VST3), it gives its thread-local
# storage index back when a host unloads the DLL, which the toolchain's does not.
add_link_options("-L${ORVANE_TARGET_PREFIX}/lib")

# libsndfile and its codecs, static, in link order (mpg123 wants shlwapi).
add_library(orvane_target_sndfile INTERFACE)
target_include_directories(orvane_target_sndfile SYSTEM INTERFACE "${ORVANE_TARGET_PREFIX}/include")
foreach(library sndfile FLAC vorbisenc vorbis opus ogg mpg123 mp3lame)
    target_link_libraries(orvane_target_sndfile INTERFACE "${ORVANE_TARGET_PREFIX}/lib/lib${library}.a")
endforeach()
target_link_libraries(orvane_target_sndfile INTERFACE shlwapi)
file(STRINGS "${ORVANE_TARGET_PREFIX}/lib/pkgconfig/sndfile.pc" orvane_sndfile_version REGEX "^Version:")
string(REGEX REPLACE "^Version: *" "" ORVANE_TARGET_SNDFILE_VERSION "${orvane_sndfile_version}")

# Windows programs built here (tests, tools) run on this machine under Wine, in a prefix of the
# build's own; the wrapper boots it the first time it is needed.
find_program(ORVANE_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(ORVANE_WINE64 NAMES wine64 wine)
set(ORVANE_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Wine prefix for the build's tests")
configure_file("${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in" "${CMAKE_BINARY_DIR}/wine-run.sh" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run.sh")
endif()
