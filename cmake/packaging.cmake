# Install rules and the Debian package: the three programs, their manual pages, the
# service unit and the documents Debian policy asks of every package.
include(GNUInstallDirs)

install(TARGETS mevrak mevrak-find ths-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages and the changelog go out compressed as Debian policy asks (gzip -9n: no name,
# no time stamp); the copyright file beside the changelog in the package's doc folder.
set(MEVRAK_COMPRESSED)
foreach(source man/mevrak.1 man/mevrak-find.1 man/ths-sim.1 cmake/debian/changelog)
  get_filename_component(name ${source} NAME)
  set(compressed ${CMAKE_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/compressed
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" gzip ${CMAKE_SOURCE_DIR}/${source} ${compressed}
    DEPENDS ${source}
    VERBATIM)
  list(APPEND MEVRAK_COMPRESSED ${compressed})
endforeach()
add_custom_target(mevrak_compressed_documents ALL DEPENDS ${MEVRAK_COMPRESSED})
list(FILTER MEVRAK_COMPRESSED INCLUDE REGEX "\\.1\\.gz$")
install(FILES ${MEVRAK_COMPRESSED} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES cmake/debian/copyright ${CMAKE_BINARY_DIR}/compressed/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/mevrak)

# The service unit of one bench and its example settings: under the prefix, so the package
# puts it in /usr/lib/systemd/system and an install in /usr/local where systemd looks there.
set(MEVRAK_UNIT_DIR lib/systemd/system CACHE STRING "Where the service unit goes, below the prefix")
install(FILES service/mevrak@.service DESTINATION ${MEVRAK_UNIT_DIR})
install(FILES service/bench.conf DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/mevrak/examples)
# The README and every file of docs/, where the messages and the manual page point.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/mevrak)
file(GLOB MEVRAK_DOCUMENTS ${CMAKE_SOURCE_DIR}/docs/*)
install(FILES ${MEVRAK_DOCUMENTS} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/mevrak/docs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mevrak)
set(CPACK_PACKAGE_VERSION 0.96)
set(CPACK_PACKAGE_CONTACT "mevrak developers <mevrak@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Data logger for the multimeter of a Tektronix THS 7xx on RS-232")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "mevrak takes a reading of the digital multimeter of a Tektronix THS 7xx\n"
       "handheld every few seconds, writes the readings to a results file and draws\n"
       "them as a line graph, in a window or as a PNG image. mevrak-find names the\n"
       "serial device the instrument is on; ths-sim stands in for the instrument on\n"
       "a pseudo-terminal.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The run-time libraries linked (libstdc++, zlib) are found from the
# binaries; SDL, loaded only for a window, libmosquitto, loaded only
# when a broker is named, and libchafa, loaded only for the graph in the
# terminal, are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0, libmosquitto1, libchafa0, passwd")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "man-db, systemd")
# setcap, for the capability the package grants (cmake/debian/postinst).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
                                       ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
