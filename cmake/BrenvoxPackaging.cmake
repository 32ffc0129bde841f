# The Debian package: `cpack --config build/CPackConfig.cmake` after a build. Library dependencies
# come from dpkg-shlibdeps; listed here only what the executable loads without linking to it.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "brenvox")
set(CPACK_PACKAGE_VENDOR "brenvox")
set(CPACK_PACKAGE_CONTACT "brenvox <desktop@brenvox.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "restaurant operations workspace with order and chat notifications")
set(CPACK_PACKAGE_DESCRIPTION "Desktop client of the brenvox restaurant-operations workspace.
Staff sign in, choose one of their stores and work in the web workspace inside
the app. Around it the app adds desktop notifications and alert sounds for new
orders and customer chats, an unread count, quick store switching, brenvox://
links, downloads and printing.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://brenvox.app/")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "brenvox")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BRENVOX_BUILD_NUMBER})
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Plugins are loaded at run time, unseen by dpkg-shlibdeps: SVG for our icons, the platform
# plugins for X11 and Wayland.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins, qt6-wayland, xdg-utils, gnome-keyring")
include(CPack)
