# The Debian package: `cpack -G DEB` in a build folder (or `bash tools/dev.sh package`).
# Its run-time dependencies are computed by dpkg-shlibdeps from the libraries
# that the binary links, not written by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pixscope)
set(CPACK_PACKAGE_VENDOR "PIXSCOPE")
set(CPACK_PACKAGE_CONTACT "${PIXSCOPE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "PIXSCOPE shows RAW (mhwanh), JPEG, PCX and BMP screenshots with 256-colour\n"
    "palettes unscaled, in a window of one of five classic screen sizes from\n"
    "320x200 to 1024x768. Single keys turn the palette grey and back, save the\n"
    "image as JPEG, BMP or PCX, delete or copy image files, and show a key help.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PIXSCOPE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
