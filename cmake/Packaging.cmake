# Installing into a prefix, and the Debian package made from it by CPack:
#   cmake --install <build> --prefix /usr/local
#   cpack --config <build>/CPackConfig.cmake      (a .deb for Debian 12)
# The programs install from src/app and src/cli; here the desktop entry, its icon,
# the manual pages, the copyright and changelog, and the AppStream metadata.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/Metainfo.cmake)

# Manual pages and the changelog go compressed, as Debian keeps them (gzip -9n: no
# name or time stamp inside, so the package builds the same twice).
find_program(CORVANE_GZIP gzip REQUIRED)
set(_packaging ${CMAKE_CURRENT_LIST_DIR}/../packaging)
set(_compressed_dir ${CMAKE_BINARY_DIR}/packaging)
set(_compressed "")
foreach(_source man/corvane-update.1 man/CorvanePlusMobileGolf.1 man/corvane-linkd.8 changelog)
  get_filename_component(_name ${_source} NAME)
  add_custom_command(
    OUTPUT ${_compressed_dir}/${_name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_compressed_dir}
    COMMAND ${CORVANE_GZIP} -9n -c ${_packaging}/${_source} > ${_compressed_dir}/${_name}.gz
    DEPENDS ${_packaging}/${_source}
    VERBATIM)
  list(APPEND _compressed ${_compressed_dir}/${_name}.gz)
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${_compressed})

# One version everywhere: the project's, which the package, corvane-update --version
# and the About box show, and which the changelog's newest entry and the manual
# pages must name too. The AppStream metadata takes its releases from the changelog.
corvane_check_versions(${_packaging}/changelog
  ${_packaging}/man/corvane-update.1 ${_packaging}/man/CorvanePlusMobileGolf.1 ${_packaging}/man/corvane-linkd.8)
set(CORVANE_METAINFO ${_compressed_dir}/com.mirovex.corvane_ride.metainfo.xml)
corvane_write_metainfo(${_packaging}/corvane-ride.metainfo.xml.in ${_packaging}/changelog ${CORVANE_METAINFO})

# The metadata, the desktop entry and the manual pages as software centres, menus and
# man read them: each check passes only with nothing to report, not even a hint.
if(CORVANE_BUILD_TESTS)
  find_program(CORVANE_APPSTREAMCLI appstreamcli)
  find_program(CORVANE_DESKTOP_FILE_VALIDATE desktop-file-validate)
  find_program(CORVANE_MAN man)
  if(CORVANE_APPSTREAMCLI)
    add_test(NAME packaging_metainfo
      COMMAND ${CORVANE_APPSTREAMCLI} validate --no-net --pedantic --no-color ${CORVANE_METAINFO})
    set_tests_properties(packaging_metainfo PROPERTIES
      PASS_REGULAR_EXPRESSION "Validation was successful\\.")
  endif()
  if(CORVANE_DESKTOP_FILE_VALIDATE)
    add_test(NAME packaging_desktop_entry
      COMMAND ${CORVANE_DESKTOP_FILE_VALIDATE} ${_packaging}/corvane-ride.desktop)
    set_tests_properties(packaging_desktop_entry PROPERTIES FAIL_REGULAR_EXPRESSION ".")
  endif()
  if(CORVANE_MAN)
    foreach(_page corvane-update.1 CorvanePlusMobileGolf.1 corvane-linkd.8)
      add_test(NAME packaging_man_${_page}
        COMMAND sh -c "LC_ALL=C.UTF-8 MANWIDTH=80 \"$1\" --warnings -E UTF-8 -l -Tutf8 -Z \"$2\" 2>&1 >/dev/null"
                _ ${CORVANE_MAN} ${_packaging}/man/${_page})
      set_tests_properties(packaging_man_${_page} PROPERTIES FAIL_REGULAR_EXPRESSION ".")
    endforeach()
  endif()
endif()

install(FILES ${_compressed_dir}/corvane-update.1.gz ${_compressed_dir}/CorvanePlusMobileGolf.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_compressed_dir}/corvane-linkd.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

# The handheld on its USB cable: the link service with socket activation and its own
# user, one instance per cable, the udev rule that names the cable's interface and
# starts its instance, and the NetworkManager profile that gives the desktop its
# address on every cable.
install(FILES ${_packaging}/linkd/corvane-linkd@.service ${_packaging}/linkd/corvane-linkd@.socket
  DESTINATION lib/systemd/system)
install(FILES ${_packaging}/linkd/corvane-linkd.sysusers
  DESTINATION lib/sysusers.d RENAME corvane-linkd.conf)
install(FILES ${_packaging}/linkd/85-corvane-ride.rules DESTINATION lib/udev/rules.d)
install(PROGRAMS ${_packaging}/linkd/rndis-from-ipaq DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/corvane-ride)
# NetworkManager reads only profiles that no one but root can read.
install(FILES ${_packaging}/linkd/corvane-ride-handheld.nmconnection
  DESTINATION lib/NetworkManager/system-connections
  PERMISSIONS OWNER_READ OWNER_WRITE)
install(FILES ${_packaging}/linkd/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME corvane-ride)

install(FILES ${_packaging}/copyright ${_compressed_dir}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvane-ride)
install(FILES ${CORVANE_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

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
  "golf.inf. The handheld is the folder named by CORVANE_DEVICE_ROOT, a handheld\n"
  "on its USB cable (through the link service corvane-linkd), or a mounted\n"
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
# The libraries (libcurl among them) come from dpkg-shlibdeps; the fixed layout needs
# the metric-compatible stand-in of "MS Sans Serif", and https the system's CA store,
# which no library pulls in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, ca-certificates, init-system-helpers (>= 1.52)")
# The link service's user, units, udev rule and network profile take effect on install.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${_packaging}/linkd/postinst ${_packaging}/linkd/prerm ${_packaging}/linkd/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
