# The Debian package. In a Release build directory
#   cpack -G DEB
# makes tarvix_VERSION_ARCH.deb: the program in /usr/bin, the manual page and
# its Japanese translation (gzipped, as Debian keeps them), the bash
# completion of the host options, and the README, copyright and changelog in
# /usr/share/doc/tarvix. `cmake --install` is not changed by any of it: the
# package's files are a component of their own that only cpack installs.
#
# The packaged program is linked against the shared C and C++ libraries, so
# that the distribution's security updates of them reach it; dpkg-shlibdeps
# finds the Depends from it. The statically linked build of `tarvix` stays
# what a build directory and `cmake --install` give.
add_executable(tarvix-deb src/frame/main.cpp)
target_link_libraries(tarvix-deb PRIVATE tarvix_core)
target_link_options(tarvix-deb PRIVATE LINKER:-z,relro LINKER:-z,now)
set_target_properties(tarvix-deb PROPERTIES OUTPUT_NAME tarvix RUNTIME_OUTPUT_DIRECTORY
                                            ${CMAKE_BINARY_DIR}/packaging)

# Whoever builds the package for others names themselves here.
set(TARVIX_DEB_MAINTAINER "Tarvix developers <tarvix@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

# gzip -n leaves the name and time out of the header: the same page gives the
# same bytes in every build.
set(TARVIX_DEB_STAGE ${CMAKE_BINARY_DIR}/packaging)
set(TARVIX_DEB_GZIPPED "")
foreach(pair "tarvix.1;man.1.gz" "packaging/tarvix.ja.1;man.ja.1.gz")
  list(GET pair 0 source)
  list(GET pair 1 gzipped)
  add_custom_command(OUTPUT ${TARVIX_DEB_STAGE}/${gzipped}
    COMMAND sh -c "gzip -9n <'${CMAKE_SOURCE_DIR}/${source}' >'${TARVIX_DEB_STAGE}/${gzipped}'"
    DEPENDS ${CMAKE_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND TARVIX_DEB_GZIPPED ${TARVIX_DEB_STAGE}/${gzipped})
endforeach()
configure_file(packaging/changelog.in ${TARVIX_DEB_STAGE}/changelog @ONLY)
add_custom_command(OUTPUT ${TARVIX_DEB_STAGE}/changelog.gz
  COMMAND sh -c "gzip -9n <'${TARVIX_DEB_STAGE}/changelog' >'${TARVIX_DEB_STAGE}/changelog.gz'"
  DEPENDS ${TARVIX_DEB_STAGE}/changelog VERBATIM)
add_custom_target(tarvix-deb-files ALL DEPENDS ${TARVIX_DEB_GZIPPED} ${TARVIX_DEB_STAGE}/changelog.gz)

install(TARGETS tarvix-deb RUNTIME DESTINATION bin COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${TARVIX_DEB_STAGE}/man.1.gz DESTINATION share/man/man1 RENAME tarvix.1.gz
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${TARVIX_DEB_STAGE}/man.ja.1.gz DESTINATION share/man/ja/man1 RENAME tarvix.1.gz
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES packaging/tarvix.bash-completion DESTINATION share/bash-completion/completions
        RENAME tarvix COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES README.md packaging/copyright ${TARVIX_DEB_STAGE}/changelog.gz DESTINATION share/doc/tarvix
        COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};tarvix;deb;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${TARVIX_DEB_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bring deleted files back on FAT12, FAT16 and FAT32 disks, in place")
# The summary above is the first line of the Description; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tarvix lists the deleted entries of a directory of a FAT12, FAT16 or FAT32
volume held in a disk image or on a block device, and brings a file back
where it was: it re-links free clusters into a new FAT chain, gives the name
back its lost first character and writes every FAT copy and the directory
sector. It reads raw images, HDI, NHD, FDI and D88 images and MBR and PC-98
partition tables. Its console is Japanese, in code page 932, shown on a
UTF-8 terminal when the locale is UTF-8, or English under a locale of
another language; every writing run keeps an undo journal.")
include(CPack)
