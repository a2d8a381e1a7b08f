# The Debian package: `cpack -G DEB` in the build tree writes grandloom_<version>_<arch>.deb with
# what `cmake --install` puts below /usr. Its dependencies are worked out from the installed
# programs' libraries (dpkg-shlibdeps), plus what they load at run time without linking it.
set(CPACK_PACKAGE_NAME grandloom)
set(CPACK_PACKAGE_VENDOR "Brindlecote")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Grandloom developers <grandloom@brindlecote.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Cuts a relief-print project into printable tiles")
set(CPACK_PACKAGE_DESCRIPTION
    "Grandloom is a plug-in for Tintavor, which turns an image into a layered, multi-colour\n\
relief print. It cuts one project into tiles that fit the printer's bed and writes an STL\n\
for each, with an assembly diagram. The package holds the Tintavor app with the plug-in\n\
and the command-line exporter grandloom.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's platform plug-ins (the command-line tool runs on the offscreen one) and a font for the
# labels of the assembly diagram are loaded, not linked.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-dejavu-core")
include(CPack)
