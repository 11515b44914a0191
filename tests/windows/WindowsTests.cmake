# Tests of the Windows build beyond the unit suite: the shipped binaries, the packages and the
# installer, and the end-to-end cases, run under Wine in the build's prefix. The prefix is booted
# once, before all of them.

# What every test under Wine is told: how to run a Windows program, and in which prefix.
set(ORVANE_WINE "ORVANE_WINE_RUN=${CMAKE_CROSSCOMPILING_EMULATOR};ORVANE_WINEPREFIX=${ORVANE_WINEPREFIX}")

add_test(NAME Wine.BootPrefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --boot)
set_tests_properties(Wine.BootPrefix PROPERTIES TIMEOUT 300 FIXTURES_SETUP wine)

add_test(NAME Windows.BinariesImportSystemDllsAndCarryTheVersionRecord
         COMMAND ${ORVANE_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_binaries.py
                 ${ORVANE_WINEPREFIX}/drive_c/windows/system32
                 $<TARGET_FILE:Orvane_Standalone> $<TARGET_FILE:orvane-analyze> $<TARGET_FILE:orvane_tests>
                 $<TARGET_FILE:Orvane_VST3>)
set_tests_properties(Windows.BinariesImportSystemDllsAndCarryTheVersionRecord PROPERTIES
    FIXTURES_REQUIRED wine
    ENVIRONMENT "${ORVANE_WINE};ORVANE_STATE_CODEC=$<TARGET_FILE:state_codec>;PYTHONDONTWRITEBYTECODE=1")

# A host that loads the VST3 module and unloads it again over and over in one process (its
# scanner, a session opened and closed): more times than a process has thread-local-storage
# slots (1088), its factory answering each time.
add_test(NAME Windows.Vst3LoadedAndUnloaded2000Times
         COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:plugin_host> load-unload Z:$<TARGET_FILE:Orvane_VST3> 2000)
set_tests_properties(Windows.Vst3LoadedAndUnloaded2000Times PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED wine)

# The VST3's editor in a host on a screen at 125, 150 and 175 %, opened and closed (scale:cycles)
# 20 times at 150 %, and 5 times at the scales whose sizes are not whole pixels, where a size
# rounded the wrong way shows in the first cycle: the host asks for its size and gives that size
# back to it (getSize, checkSizeConstraint, onSize) a few times each time, then changes the scale
# to 100 % and back three times with the editor open, handing the size back and forth after each
# change; the editor must keep the size it had first, its own times the scale, and be its own size
# at 100 %. Each test opens windows on a display of its own, and runs alone: see on_own_display.py.
foreach(row IN ITEMS 1.25:5 1.50:20 1.75:5)
    string(REPLACE ":" ";" row ${row})
    list(GET row 0 scale)
    list(GET row 1 cycles)
    string(REPLACE "." "" percent ${scale})
    add_test(NAME Windows.Vst3EditorKeepsItsSizeAt${percent}Percent
             COMMAND ${ORVANE_SYSTEM_PYTHON} -B ${CMAKE_CURRENT_SOURCE_DIR}/windows/on_own_display.py
                     ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:plugin_host> editor-size Z:$<TARGET_FILE:Orvane_VST3>
                     ${scale} ${cycles})
    set_tests_properties(Windows.Vst3EditorKeepsItsSizeAt${percent}Percent PROPERTIES
        TIMEOUT 300 RUN_SERIAL TRUE FIXTURES_REQUIRED wine ENVIRONMENT "${ORVANE_WINE}")
endforeach()

# The VST3's editor at 100 % in a host window wider than it: a wheel message that reaches the
# editor's window while the mouse is over the host's own area, as it does when the editor has the
# focus, must be passed up to the host's window once, not swallowed; one over the editor stays with
# the editor. Windows on a display of its own, run alone, as above.
add_test(NAME Windows.Vst3EditorPassesAWheelOverTheHostToTheHost
         COMMAND ${ORVANE_SYSTEM_PYTHON} -B ${CMAKE_CURRENT_SOURCE_DIR}/windows/on_own_display.py
                 ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:plugin_host> editor-wheel Z:$<TARGET_FILE:Orvane_VST3>)
set_tests_properties(Windows.Vst3EditorPassesAWheelOverTheHostToTheHost PROPERTIES
    TIMEOUT 300 RUN_SERIAL TRUE FIXTURES_REQUIRED wine ENVIRONMENT "${ORVANE_WINE}")

# The VST3 switched on and off 6,000 times while another thread keeps calling process() on it,
# as FL Studio does: the audio must pass through unchanged, and nothing may crash. The plug-in
# takes its host for FL Studio by the executable's name, so this runs plugin_host's copy FL64.exe.
add_test(NAME Windows.Vst3ProcessesWhileSwitchedOnAndOffInFlStudio
         COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE_DIR:plugin_host>/FL64.exe process-while-activating
                 Z:$<TARGET_FILE:Orvane_VST3> 6000)
set_tests_properties(Windows.Vst3ProcessesWhileSwitchedOnAndOffInFlStudio PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED wine)

# The installer and zip, made the way a release makes them, then installed and removed under Wine.
set(ORVANE_PACKAGES_DIR ${CMAKE_CURRENT_BINARY_DIR}/windows-packages)
add_test(NAME Windows.PackagesBuild
         COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake -B ${ORVANE_PACKAGES_DIR})
set_tests_properties(Windows.PackagesBuild PROPERTIES TIMEOUT 300 FIXTURES_SETUP windows-packages)
orvane_add_cases(Windows.Installer ${CMAKE_CURRENT_SOURCE_DIR}/windows test_installer.py windows ${ORVANE_SYSTEM_PYTHON}
                 "${ORVANE_WINE};ORVANE_STATE_CODEC=$<TARGET_FILE:state_codec>;ORVANE_PACKAGES=${ORVANE_PACKAGES_DIR}"
                 FIXTURES wine windows-packages)

# The end-to-end cases that apply to the Windows build: Orvane.exe as a user runs it, and the
# VST3 in a host, under Wine on an X display of their own.
orvane_add_cases(Windows ${CMAKE_CURRENT_SOURCE_DIR}/e2e test_*.py windows ${ORVANE_SYSTEM_PYTHON}
                 "${ORVANE_WINE};${ORVANE_E2E_PROGRAMS}" FIXTURES wine)
