# The Debian package: what `scripts/package` builds with CPack. Dependencies
# come from the binaries (dpkg-shlibdeps), never from a hand-written list, so
# they follow whatever Qt and zlib the build machine links.
include(GNUInstallDirs)

set(CORVANE_PACKAGE_NAME corvane-alerts)
set(CORVANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${CORVANE_PACKAGE_NAME})

# Debian wants man pages and the changelog compressed, reproducibly (-n: no
# time stamp or name in the header).
find_program(CORVANE_GZIP gzip REQUIRED)
set(CORVANE_PACKAGE_FILES)
function(corvane_gzip_file source target)
  add_custom_command(
    OUTPUT ${target}
    COMMAND ${CORVANE_GZIP} -9n -c ${source} > ${target}
    DEPENDS ${source}
    VERBATIM)
  list(APPEND CORVANE_PACKAGE_FILES ${target})
  set(CORVANE_PACKAGE_FILES ${CORVANE_PACKAGE_FILES} PARENT_SCOPE)
endfunction()

foreach(page corvane-alerts corvane-demo-server corvane-follow)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/data/man/${page}.1 ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1 @ONLY)
  corvane_gzip_file(${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1 ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/data/com.corvane.TradingAlerts.metainfo.xml.in
               ${CMAKE_CURRENT_BINARY_DIR}/com.corvane.TradingAlerts.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/com.corvane.TradingAlerts.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/data/debian/changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog @ONLY)
corvane_gzip_file(${CMAKE_CURRENT_BINARY_DIR}/debian/changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz DESTINATION ${CORVANE_DOC_DIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/data/debian/copyright DESTINATION ${CORVANE_DOC_DIR})
# A short session of the simulated market, for `corvane-demo-server --replay`.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/data/demo-recording.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/corvane-alerts)

add_custom_target(corvane_package_files ALL DEPENDS ${CORVANE_PACKAGE_FILES})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${CORVANE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_CONTACT "Corvane Trading Alerts developers <developers@corvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for real-time trading alerts")
# CPack puts the summary above this as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Corvane Trading Alerts keeps one session with a trading-alert server and\n"
    "shows the alerts it pushes in eight alert windows: two quick-strike lists,\n"
    "four Bollinger lists and two break boards. A click on a symbol hands it to\n"
    "other trading programs over the desktop session bus.\n"
    "\n"
    "The package also holds corvane-demo-server, a demo alert server with a\n"
    "simulated market, and corvane-follow, which prints linked symbols.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://corvane.example/trading-alerts")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
