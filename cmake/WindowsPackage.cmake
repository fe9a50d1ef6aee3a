# The Windows zip: `cpack -G ZIP` in build-windows/ (run by
# scripts/build-windows). The programs that were built, a README for Windows
# users and the licence, in one folder.
install(TARGETS qorbin-isp RUNTIME DESTINATION .)
if(TARGET qorbin-usb)
  install(TARGETS qorbin-usb RUNTIME DESTINATION . OPTIONAL)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/windows/README.txt DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright DESTINATION . RENAME LICENSE.txt)

set(CPACK_PACKAGE_NAME qorbin-usb)
set(CPACK_PACKAGE_VENDOR "KX TECHKIT")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
