# What a Windows build installs: paginum.exe, the README for Windows users
# (docs/README-windows.txt), the licence and the Windows manual (docs/paginum-windows.txt, plain
# text: no groff is needed), each with the .txt ending and the CR LF line ends a Windows editor
# expects.
#
# Two layouts of the same files. `cmake --install` (a native build, a packager's) puts the
# program into bin/ and the documents into share/doc/paginum/, as on every host. The zip is
# unpacked anywhere and run from there: its folder holds the program and its documents side
# by side. Its rules belong to a component of their own that a plain install leaves out and
# cpack takes alone (CMakeLists.txt).
set(PAGINUM_DOCUMENTS ${PROJECT_BINARY_DIR}/documents)
set(PAGINUM_ZIP_COMPONENT zip)

# paginum_windows_text(SOURCE NAME [CONFIGURE]): the build folder's documents/NAME, SOURCE with
# CR LF ends; with CONFIGURE, @PROJECT_VERSION@ in it becomes the project's version.
function(paginum_windows_text source name)
  file(READ ${source} text)
  if(ARGN STREQUAL "CONFIGURE")
    string(CONFIGURE "${text}" text @ONLY)
  endif()
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${PAGINUM_DOCUMENTS}/${name} "${text}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
paginum_windows_text(${PROJECT_SOURCE_DIR}/docs/paginum-windows.txt paginum.txt)
paginum_windows_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
paginum_windows_text(${PROJECT_SOURCE_DIR}/docs/README-windows.txt README.txt CONFIGURE)
set(documents ${PAGINUM_DOCUMENTS}/paginum.txt ${PAGINUM_DOCUMENTS}/LICENSE.txt
  ${PAGINUM_DOCUMENTS}/README.txt)

# The version resource: the project's version and description, LICENSE's copyright line.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE PAGINUM_COPYRIGHT_LINE REGEX "^Copyright \\(c\\) "
  LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) [0-9, -]+ " "" PAGINUM_COPYRIGHT_HOLDER
  "${PAGINUM_COPYRIGHT_LINE}")
enable_language(RC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/paginum.rc.in ${PROJECT_BINARY_DIR}/paginum.rc @ONLY)
target_sources(paginum PRIVATE ${PROJECT_BINARY_DIR}/paginum.rc)
# The resource compiler runs the C preprocessor by the name it was built with, which a packager's
# PATH need not have: it runs the project's C++ compiler instead.
set_source_files_properties(${PROJECT_BINARY_DIR}/paginum.rc PROPERTIES COMPILE_OPTIONS
  "--preprocessor=${CMAKE_CXX_COMPILER};--preprocessor-arg=-E;--preprocessor-arg=-xc;--preprocessor-arg=-DRC_INVOKED")

install(TARGETS paginum RUNTIME DESTINATION bin)
install(FILES ${documents} DESTINATION share/doc/paginum)

install(TARGETS paginum RUNTIME DESTINATION . COMPONENT ${PAGINUM_ZIP_COMPONENT} EXCLUDE_FROM_ALL)
install(FILES ${documents} DESTINATION . COMPONENT ${PAGINUM_ZIP_COMPONENT} EXCLUDE_FROM_ALL)
