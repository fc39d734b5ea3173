# The documents installed beside the program: its manual page, the licence as a Debian copyright
# file (machine-readable format), and the changelog (Debian's format: the version is native, so
# the file is changelog.gz). Debian's policy wants manual pages and changelogs compressed with
# gzip at its highest level; -n keeps the file's name and time out of the header, so that every
# build of a version gives the same bytes. gzip is part of every Debian system; where it is
# missing the two files are installed as they are.

set(PAGINUM_DOCUMENTS ${PROJECT_BINARY_DIR}/documents)
file(MAKE_DIRECTORY ${PAGINUM_DOCUMENTS})
find_program(PAGINUM_GZIP gzip)
if(NOT PAGINUM_GZIP)
  message(STATUS "paginum: gzip not found: the manual page and changelog are installed uncompressed")
endif()

# paginum_document(SOURCE NAME RESULT): the build folder's NAME made from SOURCE, compressed
# when gzip is there; RESULT names the file to install.
function(paginum_document source name result)
  set(copy ${PAGINUM_DOCUMENTS}/${name})
  if(PAGINUM_GZIP)
    add_custom_command(OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
      COMMAND ${PAGINUM_GZIP} -9nf ${copy}
      DEPENDS ${source}
      COMMENT "Compressing ${name}"
      VERBATIM)
    set(${result} ${copy}.gz PARENT_SCOPE)
  else()
    set(${result} ${source} PARENT_SCOPE)
  endif()
endfunction()

# The copyright file holds the licence's own words, taken from LICENSE: its copyright line for
# the Copyright field, the text after it as the licence's paragraph, where each line starts with
# a blank and an empty line is a lone ".".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
  message(FATAL_ERROR "LICENSE is not the MIT licence text with one copyright line")
endif()
set(PAGINUM_COPYRIGHT "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" PAGINUM_LICENCE_TEXT "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " PAGINUM_LICENCE_TEXT "${PAGINUM_LICENCE_TEXT}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PAGINUM_DOCUMENTS}/copyright @ONLY)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/changelog)

paginum_document(${PROJECT_SOURCE_DIR}/docs/paginum.1 paginum.1 manual_page)
paginum_document(${PROJECT_SOURCE_DIR}/packaging/changelog changelog changelog)
add_custom_target(paginum_documents ALL DEPENDS ${manual_page} ${changelog})

install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PAGINUM_DOCUMENTS}/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
