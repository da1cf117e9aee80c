# `cpack -G DEB` (from a build directory; the release build for distribution) makes the Debian package "zelvaro": the viewer,
# zvimage, the desktop entry and the icon (the "viewer" install component). The library's
# headers and static libraries (component "devel") go to `cmake --install`, not into it.
set(CPACK_PACKAGE_NAME zelvaro)
set(CPACK_PACKAGE_VENDOR "Zelvaro")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Image viewer and command-line image tool")
set(CPACK_PACKAGE_DESCRIPTION "Zelvaro is a fast image viewer for the desktop with its own imaging library.\n\
The package holds the viewer (zelvaro) and the command-line tool (zvimage).")
set(CPACK_PACKAGE_CONTACT "Zelvaro developers <dev@zelvaro.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL viewer)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME zelvaro)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
