# The Windows build's own libpng, libjpeg-turbo and Google Benchmark (built once, into the build
# tree, from Debian's source packages by scripts/windows-target-libs.sh) and MinGW's static zlib:
# the image and compression libraries Debian's JUCE expects from the system, and the benchmarks'
# library. Provides orvane_target_libraries.
set(ORVANE_TARGET_PREFIX "${CMAKE_BINARY_DIR}/target-libs" CACHE PATH "Prefix of the target's own libraries")

if(NOT EXISTS "${ORVANE_TARGET_PREFIX}/.complete" OR NOT EXISTS "${ORVANE_TARGET_PREFIX}/lib/cmake/benchmark")
    message(STATUS "Building libpng, libjpeg-turbo and Google Benchmark for the target from Debian's sources (once)")
    execute_process(
        COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/windows-target-libs.sh" "${ORVANE_TARGET_PREFIX}"
                "${CMAKE_BINARY_DIR}/target-libs-work" "${CMAKE_TOOLCHAIN_FILE}"
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "Could not build the target's libpng, libjpeg-turbo and Google Benchmark")
    endif()
endif()

set(benchmark_DIR "${ORVANE_TARGET_PREFIX}/lib/cmake/benchmark" CACHE PATH "Google Benchmark built for the target")

find_library(ORVANE_TARGET_ZLIB NAMES libz.a REQUIRED)
add_library(orvane_target_libraries INTERFACE)
target_include_directories(orvane_target_libraries SYSTEM INTERFACE "${ORVANE_TARGET_PREFIX}/include")
target_link_libraries(orvane_target_libraries INTERFACE
    "${ORVANE_TARGET_PREFIX}/lib/libpng16.a" "${ORVANE_TARGET_PREFIX}/lib/libjpeg.a" "${ORVANE_TARGET_ZLIB}")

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
