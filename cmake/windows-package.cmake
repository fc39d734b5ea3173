# What the Windows zip holds beside paginum.exe, all in its top folder: the README, the licence
# and the manual page set as text, the last two with the .txt ending a Windows user can open.
find_program(PAGINUM_GROFF groff REQUIRED)
set(PAGINUM_DOCUMENTS ${PROJECT_BINARY_DIR}/documents)
set(text_manual ${PAGINUM_DOCUMENTS}/paginum.txt)
add_custom_command(OUTPUT ${text_manual}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/docs/paginum.1 -DGROFF=${PAGINUM_GROFF}
    -DOUTPUT=${text_manual} -P ${PROJECT_SOURCE_DIR}/cmake/text-manual.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/paginum.1 ${PROJECT_SOURCE_DIR}/cmake/text-manual.cmake
  COMMENT "Setting the manual page as text"
  VERBATIM)
add_custom_target(paginum_documents ALL DEPENDS ${text_manual})

install(FILES ${text_manual} ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
