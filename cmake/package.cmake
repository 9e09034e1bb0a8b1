# cpack -G DEB: the Debian package of everything cmake --install puts under
# /usr, its dependencies found by dpkg-shlibdeps. scripts/package runs it.
set(CPACK_GENERATOR DEB)
# cpack packages what is built and never builds (scripts/package builds
# first), so that the suite's packaging never relinks a test that runs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CPACK_PACKAGE_NAME zelvane)
set(CPACK_PACKAGE_VENDOR Morvek)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Morvek <zelvane@morvek.fr>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.morvek.fr/zelvane")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The viewer of the notifications' messages, Qt's French texts, Qt's SVG
# plugins that draw the windows' icon, and the off-site copy's client.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, qt6-translations-l10n, libqt6svg6, rclone, libsecret-tools")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "systemd")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "backup program with a French interface")
# CPack adds the synopsis line and indents the rest; "" makes the " ." line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Zelvane keeps backup sets: a destination folder, files and folders with
masks, a compression level, an optional password and the number of ZIP
archives to keep. Each run writes one archive, checked with an independent
reader before the oldest one is deleted.

The package holds the desktop program, zelvane-run for scheduled runs and
restores from a terminal, the .zlv file type, the French help and the
manual pages.")
include(CPack)
