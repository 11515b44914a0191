# Installation and packaging of the three formats.
#
#   cmake --install build [--prefix DIR]
#
# puts the app in bin/, its desktop entry and icon in share/, the LV2 bundle in lib/lv2/ and the
# VST3 bundle in lib/vst3/, all under the prefix (default /usr/local, where hosts look). For one
# user without root, configure with the folders hosts search for a user's own plug-ins and install
# into a prefix in the home folder:
#
#   cmake -B build -DORVANE_LV2_INSTALL_DIR=$HOME/.lv2 -DORVANE_VST3_INSTALL_DIR=$HOME/.vst3
#   cmake --install build --prefix ~/.local

include(GNUInstallDirs)

set(ORVANE_LV2_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/lv2" CACHE PATH "Folder for the LV2 bundle (relative to the install prefix, or absolute)")
set(ORVANE_VST3_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/vst3" CACHE PATH "Folder for the VST3 bundle (relative to the install prefix, or absolute)")

install(TARGETS Orvane_Standalone RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)
install(FILES orvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)
install(FILES orvane.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT app)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvane COMPONENT app)

# The bundle folders as the build lays them out: Orvane.lv2/ and Orvane.vst3/.
install(DIRECTORY $<GENEX_EVAL:$<TARGET_PROPERTY:Orvane_LV2,JUCE_PLUGIN_ARTEFACT_FILE>> DESTINATION ${ORVANE_LV2_INSTALL_DIR}
        USE_SOURCE_PERMISSIONS COMPONENT plugins)
install(DIRECTORY $<GENEX_EVAL:$<TARGET_PROPERTY:Orvane_VST3,JUCE_PLUGIN_ARTEFACT_FILE>> DESTINATION ${ORVANE_VST3_INSTALL_DIR}
        USE_SOURCE_PERMISSIONS COMPONENT plugins)

# A .deb: cpack --config build/CPackConfig.cmake -G DEB (or: cmake --build build --target package)
set(CPACK_GENERATOR DEB)
string(TOLOWER ${PROJECT_NAME} CPACK_PACKAGE_NAME)
set(CPACK_PACKAGE_VENDOR ${ORVANE_COMPANY})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Chromatic instrument tuner with a strobe display")
set(CPACK_PACKAGE_DESCRIPTION "${PROJECT_NAME} names the nearest note against an adjustable A4 reference, shows the deviation in cents and hertz, and moves two strobe bands that stand still when the note is in tune. Standalone application (JACK, ALSA) and LV2 and VST3 plug-ins.")
set(CPACK_PACKAGE_CONTACT ${ORVANE_COMPANY})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Libraries it links against, found by dpkg-shlibdeps, and the X11 ones JUCE opens at run time.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1, libxrender1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0")
include(CPack)
