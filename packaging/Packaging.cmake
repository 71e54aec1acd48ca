# What a system install holds beside the programs, the desktop entry and the
# icons: the manual pages, the bash completion, the AppStream metainfo and
# the package's copyright and changelog; then CPack's Debian package
# (`make package`, scripts/build-package). Included from the top CMakeLists.

# The project's addresses. example.org is reserved for examples (RFC 2606):
# there is no public home yet; the validators run without the network.
set(BRINDLEWOK_HOMEPAGE "https://brindlewok.example.org/")
set(BRINDLEWOK_MAINTAINER "The Brindlewok developers <brindlewok@example.org>")
set(BRINDLEWOK_APPSTREAM_ID "org.example.brindlewok")

set(PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
execute_process(COMMAND date -u -R -d "${BRINDLEWOK_RELEASE_DATE} 00:00"
  OUTPUT_VARIABLE BRINDLEWOK_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)

# The MIME types' one home is the desktop entry; the metainfo lists the same.
file(STRINGS ${CMAKE_SOURCE_DIR}/res/brindlewok.desktop mime_line REGEX "^MimeType=")
string(REGEX MATCHALL "[A-Za-z0-9.+-]+/[A-Za-z0-9.+-]+" mime_list "${mime_line}")
set(BRINDLEWOK_METAINFO_MEDIATYPES "")
foreach(type ${mime_list})
  string(APPEND BRINDLEWOK_METAINFO_MEDIATYPES "    <mediatype>${type}</mediatype>\n")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/res/brindlewok.desktop)

set(BRINDLEWOK_METAINFO ${PACKAGING_OUT}/${BRINDLEWOK_APPSTREAM_ID}.metainfo.xml)
configure_file(${CMAKE_SOURCE_DIR}/res/brindlewok.metainfo.xml.in ${BRINDLEWOK_METAINFO} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${PACKAGING_OUT}/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${PACKAGING_OUT}/changelog @ONLY)

# Manual pages and the changelog, compressed as Debian keeps them (-n: no
# name or time in the header, so the bytes repeat).
set(compressed "")
foreach(page brindlewok brindlewok-cli)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1.in ${PACKAGING_OUT}/${page}.1 @ONLY)
  list(APPEND compressed ${PACKAGING_OUT}/${page}.1)
endforeach()
list(APPEND compressed ${PACKAGING_OUT}/changelog)
set(compressed_outputs "")
foreach(file ${compressed})
  add_custom_command(OUTPUT ${file}.gz
    COMMAND gzip -9 -n -k -f ${file}
    DEPENDS ${file} VERBATIM)
  list(APPEND compressed_outputs ${file}.gz)
endforeach()
add_custom_target(brindlewok_packaging_files ALL DEPENDS ${compressed_outputs})

# bash-completion's own folder, relative to its prefix so that any install
# prefix (a package's /usr, ~/.local) gets the folder bash-completion reads.
set(BRINDLEWOK_COMPLETIONS_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
if(PKG_CONFIG_EXECUTABLE)
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --variable=completionsdir bash-completion
    OUTPUT_VARIABLE completions_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE completions_status)
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --variable=prefix bash-completion
    OUTPUT_VARIABLE completions_prefix OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(completions_status EQUAL 0 AND completions_prefix AND completions_dir MATCHES "^${completions_prefix}/(.+)$")
    set(BRINDLEWOK_COMPLETIONS_DIR ${CMAKE_MATCH_1})
  endif()
endif()

install(FILES ${PACKAGING_OUT}/brindlewok.1.gz ${PACKAGING_OUT}/brindlewok-cli.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
foreach(command brindlewok brindlewok-cli)
  install(FILES ${CMAKE_SOURCE_DIR}/res/brindlewok-completion.bash
    DESTINATION ${BRINDLEWOK_COMPLETIONS_DIR} RENAME ${command})
endforeach()
install(FILES ${BRINDLEWOK_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PACKAGING_OUT}/copyright ${PACKAGING_OUT}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The libav libraries are opened at run time (see the top CMakeLists), so
# dpkg-shlibdeps cannot see them: their packages are named here, found from
# the SONAMEs the programs open, never typed by hand. libavformat brings
# libavcodec and libavutil with it. A Depends, not a Recommends: without
# them no MP4 file and no dithered format can be decoded.
set(BRINDLEWOK_DLOPEN_DEPENDS "")
foreach(soname ${AVFORMAT_SONAME} ${SWRESAMPLE_SONAME})
  set(owner "")
  foreach(dir ${AV_LIBRARY_DIRS} ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES})
    if(NOT owner AND EXISTS ${dir}/${soname})
      execute_process(COMMAND dpkg-query -S ${dir}/${soname}
        OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endforeach()
  # "libavformat59:amd64: /usr/lib/x86_64-linux-gnu/libavformat.so.59"
  if(owner MATCHES "^([a-z0-9.+-]+)(:[a-z0-9-]+)?: ")
    list(APPEND BRINDLEWOK_DLOPEN_DEPENDS ${CMAKE_MATCH_1})
  else()
    message(STATUS "no Debian package owns ${soname}: the package will not depend on it")
  endif()
endforeach()
list(JOIN BRINDLEWOK_DLOPEN_DEPENDS ", " BRINDLEWOK_DLOPEN_DEPENDS)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brindlewok)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Brindlewok developers")
set(CPACK_PACKAGE_CONTACT "${BRINDLEWOK_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BRINDLEWOK_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRINDLEWOK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${BRINDLEWOK_DLOPEN_DEPENDS}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "AAC and MP4 audio decoder with a small window and a command line
Brindlewok decodes AAC audio: raw ADTS or ADIF streams (.aac) and AAC in
MP4 files (.mp4, .m4a, .m4b). It plays them on the sound device or writes
WAV files (16-, 24- or 32-bit integer, 32-bit float or dithered 16-bit
samples), AIFF, Sun/NeXT AU or DEC AU files beside them.

The package holds the desktop program brindlewok, a small window that
decodes the files dropped on it, and brindlewok-cli, the same decoder for
terminals, scripts and pipelines, several files at once.")
include(CPack)
