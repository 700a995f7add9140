# Install rules and the Debian package: the two programs and their manual pages.
include(GNUInstallDirs)

install(TARGETS mevrak mevrak-find ths-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/mevrak.1 man/mevrak-find.1 man/ths-sim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mevrak)
set(CPACK_PACKAGE_VERSION 0.96)
set(CPACK_PACKAGE_CONTACT "mevrak developers <mevrak@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Data logger for the multimeter of a Tektronix THS 7xx on RS-232")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The run-time libraries linked (libstdc++, libpng, libmosquitto) are found
# from the binaries; SDL, loaded only for a window, is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "man-db")
include(CPack)
