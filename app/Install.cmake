# Installation and packaging of the three formats.
#
#   cmake --install build [--prefix DIR]
#
# puts the app in bin/, its desktop entry and icon in share/, the LV2 bundle in lib/lv2/ and the
# VST3 bundle in lib/vst3/, all under the prefix (default /usr/local, where hosts look). Installed
# without root, or into a prefix inside the home folder (say --prefix ~/.local), the two plug-in
# bundles go to ~/.lv2 and ~/.vst3 instead, the folders hosts search for a user's own plug-ins.

include(GNUInstallDirs)

install(TARGETS Orvane_Standalone RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)
install(FILES orvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)
install(FILES orvane.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT app)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvane COMPONENT app)

# The bundle folders as the build lays them out: Orvane.lv2/ and Orvane.vst3/.
install(CODE "
    set(lv2_destination \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/lv2\")
    set(vst3_destination \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/vst3\")
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(home \"\$ENV{HOME}\")
    string(FIND \"\${CMAKE_INSTALL_PREFIX}/\" \"\${home}/\" in_home)
    if(home AND NOT home STREQUAL \"/\" AND NOT DEFINED ENV{DESTDIR}
       AND NOT CMAKE_INSTALL_PREFIX MATCHES \"/_CPack_Packages/\"
       AND (NOT uid STREQUAL \"0\" OR in_home EQUAL 0))
        set(lv2_destination \"\$ENV{HOME}/.lv2\")
        set(vst3_destination \"\$ENV{HOME}/.vst3\")
    endif()
    get_filename_component(vst3_bundle \"$<TARGET_FILE_DIR:Orvane_VST3>/../..\" ABSOLUTE)
    file(INSTALL \"$<TARGET_FILE_DIR:Orvane_LV2>\" DESTINATION \"\${lv2_destination}\" USE_SOURCE_PERMISSIONS)
    file(INSTALL \"\${vst3_bundle}\" DESTINATION \"\${vst3_destination}\" USE_SOURCE_PERMISSIONS)
" COMPONENT plugins)

# A .deb: cpack --config build/CPackConfig.cmake -G DEB (or: cmake --build build --target package)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR Kessmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Chromatic instrument tuner with a strobe display")
set(CPACK_PACKAGE_DESCRIPTION "Orvane names the nearest note against an adjustable A4 reference, shows the deviation in cents and hertz, and moves two strobe bands that stand still when the note is in tune. Standalone application (JACK, ALSA) and LV2 and VST3 plug-ins.")
set(CPACK_PACKAGE_CONTACT "Kessmar")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_LICENSE GPL-3.0)
# Libraries it links against, found by dpkg-shlibdeps, and the X11 ones JUCE opens at run time.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1, libxrender1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0")
include(CPack)
