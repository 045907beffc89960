# The Debian package of zup: `cpack -G DEB` in the build folder (make deb),
# with the files of the install.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zupsfx)
set(CPACK_PACKAGE_VENDOR "The ZUPSFX project")
set(CPACK_PACKAGE_CONTACT "ZUPSFX maintainers <maintainers@zupsfx.invalid>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The summary is the project's description; these lines follow it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "zup packs files and folders into a self-extracting file: a small static
program of under 24 KB followed by a compressed archive. The receiver runs
the file to list, test or extract it; nothing needs to be installed there.
zup also lists, tests and extracts such files itself.")
include(CPack)
