# The Debian package: `cpack -G DEB` in the build tree writes grandloom_<version>_<arch>.deb with
# what `cmake --install` puts below /usr. Its dependencies are worked out from the installed
# programs' libraries (dpkg-shlibdeps), plus what they load at run time without linking it.
# The package has no maintainer scripts: the app's libraries are private to it (no ldconfig),
# and Debian's triggers refresh the desktop's menu, MIME and icon caches.
set(CPACK_PACKAGE_NAME grandloom)
set(CPACK_PACKAGE_VENDOR "Brindlecote")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Grandloom developers <grandloom@brindlecote.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "cuts a relief-print project into printable tiles")
# Lines of the long description stay below 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "Grandloom is a plug-in for Tintavor, which turns an image into a layered,\n\
multi-colour relief print. It cuts one project into tiles that fit the\n\
printer's bed and writes an STL or 3MF file for each, with an assembly\n\
diagram.\n\
\n\
The package holds the Tintavor app with the plug-in and the command-line\n\
exporter grandloom.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded, not linked: Qt's platform plug-ins (the command-line tool runs on the offscreen one),
# the image plug-ins for the WebP and TIFF images the app opens, and a font for the labels of
# the assembly diagram.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qt6-image-formats-plugins, fonts-dejavu-core")
include(CPack)
