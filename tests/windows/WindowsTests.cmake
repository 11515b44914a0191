# Tests of the Windows build beyond the unit suite: the shipped binaries, the packages and the
# installer, run under Wine in the build's prefix. The prefix is booted once, before all of them.
add_test(NAME Wine.BootPrefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --boot)
set_tests_properties(Wine.BootPrefix PROPERTIES TIMEOUT 300 FIXTURES_SETUP wine)

# pefile and the apt-installed Python modules belong to the system's Python.
find_program(ORVANE_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

add_test(NAME Windows.BinariesImportSystemDllsAndCarryTheVersionRecord
         COMMAND ${ORVANE_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_binaries.py
                 ${ORVANE_WINEPREFIX}/drive_c/windows/system32
                 $<TARGET_FILE:Orvane_Standalone> $<TARGET_FILE:orvane-analyze> $<TARGET_FILE:orvane_tests>
                 $<TARGET_FILE:Orvane_VST3>)
set_tests_properties(Windows.BinariesImportSystemDllsAndCarryTheVersionRecord PROPERTIES
    FIXTURES_REQUIRED wine
    ENVIRONMENT "ORVANE_WINE_RUN=${CMAKE_CROSSCOMPILING_EMULATOR};ORVANE_STATE_CODEC=$<TARGET_FILE:state_codec>;PYTHONDONTWRITEBYTECODE=1")

# A host that loads the VST3 module and unloads it again over and over in one process (its
# scanner, a session opened and closed): more times than a process has thread-local-storage
# slots (1088), its factory answering each time.
add_test(NAME Windows.Vst3LoadedAndUnloaded2000Times
         COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:plugin_host> load-unload Z:$<TARGET_FILE:Orvane_VST3> 2000)
set_tests_properties(Windows.Vst3LoadedAndUnloaded2000Times PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED wine)

# The cases of a unittest module in tests/windows, found by unittest's discovery, one CTest test
# each (Windows.GROUP.CASE), one at a time, under Wine in the build's prefix:
#   orvane_add_wine_cases(GROUP MODULE FIXTURES ENVIRONMENT)
function(orvane_add_wine_cases group module fixtures environment)
    orvane_list_cases(${CMAKE_CURRENT_SOURCE_DIR}/windows ${module}.py cases)
    foreach(line IN LISTS cases)
        string(REGEX REPLACE "=.*$" "" case "${line}")
        string(REGEX REPLACE "^[^=]*=" "" id "${line}")
        add_test(NAME Windows.${group}.${case}
                 COMMAND ${ORVANE_SYSTEM_PYTHON} -m unittest -v ${id}
                 WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/windows)
        set_tests_properties(Windows.${group}.${case} PROPERTIES
            TIMEOUT 300
            RUN_SERIAL TRUE
            FIXTURES_REQUIRED "${fixtures}"
            ENVIRONMENT "ORVANE_WINE_RUN=${CMAKE_CROSSCOMPILING_EMULATOR};ORVANE_WINEPREFIX=${ORVANE_WINEPREFIX};ORVANE_STATE_CODEC=$<TARGET_FILE:state_codec>;PYTHONDONTWRITEBYTECODE=1;${environment}")
    endforeach()
endfunction()

# The installer and zip, made the way a release makes them, then installed and removed under Wine.
set(ORVANE_PACKAGES_DIR ${CMAKE_CURRENT_BINARY_DIR}/windows-packages)
add_test(NAME Windows.PackagesBuild
         COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake -B ${ORVANE_PACKAGES_DIR})
set_tests_properties(Windows.PackagesBuild PROPERTIES TIMEOUT 300 FIXTURES_SETUP windows-packages)
orvane_add_wine_cases(Installer test_installer "wine;windows-packages" "ORVANE_PACKAGES=${ORVANE_PACKAGES_DIR}")

# Orvane.exe as a user runs it, under Wine on an X display of its own; the tone it hears comes from
# a tool of the release build made for this machine.
set(ORVANE_HOST_BUILD_DIR ${CMAKE_SOURCE_DIR}/build CACHE PATH "The release build, whose JACK tone player the Windows app tests use")
orvane_add_wine_cases(App test_wine_app wine
                      "ORVANE_APP=$<TARGET_FILE:Orvane_Standalone>;ORVANE_JACK_TONE=${ORVANE_HOST_BUILD_DIR}/tests/jack_tone;ORVANE_HOST_STATE_CODEC=${ORVANE_HOST_BUILD_DIR}/tests/state_codec")
