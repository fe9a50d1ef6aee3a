# Installation and the Debian package: `cmake --install build` and
# `cd build && cpack -G DEB`. Included once from the top-level CMakeLists.txt,
# after the programs are defined.
include(GNUInstallDirs)
# Debian's folder name, not the CMake project's.
set(QORBIN_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/qorbin-usb)
# Debian's lintian wants a contact address with the name.
set(QORBIN_DEB_MAINTAINER "KX TECHKIT <service@kxtechkit.com>" CACHE STRING "The Debian package's Maintainer field")

add_subdirectory(${CMAKE_SOURCE_DIR}/packaging ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS qorbin-usb qorbin-station qorbin-isp qorbin-devsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop entry's name is the application's id: the taskbar progress
# addresses application://qorbin-usb.desktop.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/qorbin-usb.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${QORBIN_ICON_DIR}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/mime/qorbin-usb.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${QORBIN_MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QORBIN_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/completion/qorbin-usb
              ${CMAKE_SOURCE_DIR}/packaging/completion/qorbin-station
              ${CMAKE_SOURCE_DIR}/packaging/completion/qorbin-isp
              ${CMAKE_SOURCE_DIR}/packaging/completion/qorbin-devsim
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${QORBIN_DEBIAN_DOC_FILES} DESTINATION ${QORBIN_INSTALL_DOCDIR})
# The pages the README links to, with their pictures, so that its links hold
# where it is installed. Named one by one: the installed set is checked.
set(QORBIN_DOC_PAGES benchmarks commands development exit-codes files install line ports station usage windows)
list(TRANSFORM QORBIN_DOC_PAGES PREPEND ${CMAKE_SOURCE_DIR}/docs/)
list(TRANSFORM QORBIN_DOC_PAGES APPEND .md)
install(FILES ${QORBIN_DOC_PAGES} ${CMAKE_SOURCE_DIR}/docs/station-status-page.png
              ${CMAKE_SOURCE_DIR}/docs/station-window.png
        DESTINATION ${QORBIN_INSTALL_DOCDIR}/docs)
install(FILES ${CMAKE_SOURCE_DIR}/docs/windows/window-wine.png DESTINATION ${QORBIN_INSTALL_DOCDIR}/docs/windows)
# An example only: the instruments' USB IDs are not known here, so nothing is
# put where udev would read it.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/udev/60-qorbin-usb.rules
        DESTINATION ${QORBIN_INSTALL_DOCDIR}/examples)

# --- Debian package --------------------------------------------------------

set(CPACK_PACKAGE_NAME qorbin-usb)
set(CPACK_PACKAGE_VENDOR "KX TECHKIT")
set(CPACK_PACKAGE_VERSION ${QORBIN_FILE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware uploader for KX TECHKIT instruments over USB")
# The extended description, in lines that dpkg shows as they are.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Qorbin - USB puts new firmware into KX TECHKIT measuring instruments"
  "(Field Service Unit, Lab Standard 2x30, Lab Standard 2x20, Gauge Standard"
  "2x20, Vorsil 5280) over their USB virtual serial port: it identifies the"
  "device, loads a firmware package or an Intel HEX image and uploads it,"
  "with YModem to the running device and through the boards' NXP LPC boot"
  "loaders. It runs as a window or unattended from scripts."
  "."
  "The package also holds qorbin-station, several instruments at once with a"
  "ledger of every device, qorbin-isp, the programmer on its own, and"
  "qorbin-devsim, a simulated instrument.")
set(CPACK_PACKAGE_CONTACT "${QORBIN_DEB_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/\\.git$" "/build[^/]*/" "/Testing/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QORBIN_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QORBIN_WEB_ADDRESS}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
find_program(QORBIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QORBIN_DPKG_SHLIBDEPS)
  # The libraries the programs really link, with their versions.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6, libstdc++6, libgcc-s1, libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libqt6serialport6 (>= 6.4), libqt6dbus6 (>= 6.4), libqt6network6 (>= 6.4), libpq5, libzip4")
endif()

include(CPack)
