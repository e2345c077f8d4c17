# The Debian package (scripts/package.sh runs cpack on a build folder): the
# server and the machine simulator, the EIA translation file, the example
# data, the user guide, a desktop entry with its icon, and the systemd
# service for the headless server with its system user.
include(GNUInstallDirs)

install(TARGETS dncserver dnc-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/translation/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dncserver/translation)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/demo/data/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dncserver/examples)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/dncserver.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/dncserver.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/dncserver.service DESTINATION /lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/sysusers.conf
        DESTINATION lib/sysusers.d RENAME dncserver.conf)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/dncserver)
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/guide.md)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/guide.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/dncserver)
endif()
# The script reference, generated from the server's own routine table, and
# the example scripts the guide starts from.
if(TARGET script-reference)
  install(FILES ${PROJECT_BINARY_DIR}/docs/scripts.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/dncserver)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/scripts/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dncserver/examples/scripts)

# Debian wants the package's changelog compressed, without a time stamp.
string(TIMESTAMP DNC_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
               ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
  COMMAND gzip -9nf -k ${PROJECT_BINARY_DIR}/packaging/changelog.Debian
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian)
add_custom_target(package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/dncserver)

# Everything the package installs that the build makes: scripts/package.sh
# builds this target before it runs cpack, so a fresh checkout packages
# without a full build first.
add_custom_target(package_contents)
add_dependencies(package_contents dncserver dnc-sim package_changelog)
if(TARGET script-reference)
  add_dependencies(package_contents script-reference)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dncserver)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Norvex Server developers <developers@norvex-server.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DNC server: CNC programs to and from machine tools")
set(CPACK_PACKAGE_DESCRIPTION
    "Moves CNC part programs between the files of this computer and machine\n"
    "tools over RS-232 serial lines: local ports, USB adapters and\n"
    "Ethernet-to-serial device servers (raw TCP or RFC 2217). Machine operators\n"
    "drive it from the control, from a phone through the web remote, or from\n"
    "the desktop window. The headless server runs as a systemd service.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/postinst;${PROJECT_SOURCE_DIR}/packaging/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
