# The Windows zip: `cpack -G ZIP` in build-windows/ (run by
# scripts/build-windows). The programs that were built, a README for Windows
# users, the licences and the relinking kit, in one folder. The MSI
# (packaging/windows/qorbin-usb.wxs) holds the same files.
install(TARGETS qorbin-isp RUNTIME DESTINATION .)
if(TARGET qorbin-usb)
  install(TARGETS qorbin-usb RUNTIME DESTINATION . OPTIONAL)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/windows/README.txt DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright DESTINATION . RENAME LICENSE.txt)
# The licences of the libraries linked in, and the relinking kit that
# scripts/build-windows puts together after the link (Qt is static).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/packaging/windows/licenses/ DESTINATION licenses
  PATTERN collect.sh EXCLUDE)
if(TARGET qorbin-usb)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/relink/ DESTINATION relink OPTIONAL USE_SOURCE_PERMISSIONS)
endif()

set(CPACK_PACKAGE_NAME qorbin-usb)
set(CPACK_PACKAGE_VENDOR "KX TECHKIT")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
