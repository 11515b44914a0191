# Installation and packages on Windows. Under the install root (Program Files\Orvane for the
# installer): Orvane.exe and LICENSE.txt, and the VST3 bundle in VST3\, which the installer moves
# to Common Files\VST3 where hosts look for it. The zip holds the same files as the install root.
#
#   cmake --workflow --preset windows-packages     (Orvane-1.0.0-win64.exe and .zip in build-windows/)

install(TARGETS Orvane_Standalone RUNTIME DESTINATION . COMPONENT app)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT app)
install(DIRECTORY "$<TARGET_FILE_DIR:Orvane_VST3>/../../" DESTINATION VST3/Orvane.vst3 COMPONENT plugins)

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR ${ORVANE_COMPANY})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Chromatic instrument tuner with a strobe display")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PROJECT_NAME})
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

# Start-menu entry for Orvane.exe in the install root.
set(CPACK_PACKAGE_EXECUTABLES ${PROJECT_NAME} ${PROJECT_NAME})
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# A 64-bit installer, which runs wherever the app does: CMake's own installer script with NSIS's
# 64-bit target named after its first (comment) line (CPack looks for NSIS.template.in on the module path).
file(READ "${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in" nsis_template)
string(FIND "${nsis_template}" "\n" first_line_end)
string(SUBSTRING "${nsis_template}" 0 ${first_line_end} nsis_first_line)
string(SUBSTRING "${nsis_template}" ${first_line_end} -1 nsis_rest)
file(WRITE "${CMAKE_BINARY_DIR}/cpack-templates/NSIS.template.in" "${nsis_first_line}\nTarget amd64-unicode${nsis_rest}")
list(PREPEND CMAKE_MODULE_PATH "${CMAKE_BINARY_DIR}/cpack-templates")
set(CPACK_NSIS_INSTALLED_ICON_NAME ${PROJECT_NAME}.exe)
set(CPACK_NSIS_DISPLAY_NAME ${PROJECT_NAME})
set(CPACK_NSIS_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS [=[
  CreateDirectory "$COMMONFILES64\VST3"
  RMDir /r "$COMMONFILES64\VST3\Orvane.vst3"
  Rename "$INSTDIR\VST3\Orvane.vst3" "$COMMONFILES64\VST3\Orvane.vst3"
  IfFileExists "$COMMONFILES64\VST3\Orvane.vst3\*.*" +2 0
  CopyFiles /SILENT "$INSTDIR\VST3\Orvane.vst3" "$COMMONFILES64\VST3"
  RMDir /r "$INSTDIR\VST3"
]=])
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS [=[
  RMDir /r "$COMMONFILES64\VST3\Orvane.vst3"
]=])
include(CPack)
