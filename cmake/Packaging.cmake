# Installing into a prefix, and the Debian package made from it by CPack:
#   cmake --install <build> --prefix /usr/local
#   cpack --config <build>/CPackConfig.cmake      (a .deb for Debian 12)
# The program itself installs from src/app; here the desktop entry and its icon.
include(GNUInstallDirs)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/../packaging/corvane-ride.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(_size 16 32 48 128 256)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/../assets/AAA-${_size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
    RENAME corvane-ride.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane-ride)
set(CPACK_PACKAGE_VENDOR "Mirovex Ltd")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "course updater for the Corvane Ride golf navigation handheld")
set(CPACK_PACKAGE_DESCRIPTION
  "Downloads the countries and regions and, for a chosen region, the golf courses\n"
  "from the course server, keeps a transfer list of up to 100 courses, and writes\n"
  "their course database to a connected Corvane Ride handheld as golf.db with its\n"
  "golf.inf. The handheld is the folder named by CORVANE_DEVICE_ROOT or a mounted\n"
  "removable volume that holds a DUVIRA folder.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Corvane Ride maintainers <maintainers@corvane-ride.invalid>")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries come from dpkg-shlibdeps; the fixed layout needs the metric-compatible
# stand-in of "MS Sans Serif", which no library pulls in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2")

include(CPack)
