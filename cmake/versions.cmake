# The version is the project's (CMakeLists.txt) alone; the documents that also give it must say
# the same, so that a release that forgets one fails here rather than shipping the last
# version's: the changelog's newest entry, the manual page's footer and the Windows manual's.
# (The program's title, "Paginumerator v1.00f", is its screen's text, not this version.)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
# paginum_check_version(FILE PATTERN WHERE): FILE has a line that PATTERN matches with the
# project's version where it has @VERSION@.
function(paginum_check_version file pattern where)
  string(REPLACE "@VERSION@" "${version_pattern}" pattern "${pattern}")
  file(STRINGS ${PROJECT_SOURCE_DIR}/${file} found REGEX "${pattern}")
  if(NOT found)
    message(FATAL_ERROR "${file}: ${where} must be version ${PROJECT_VERSION}")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/${file})
endfunction()

file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^${PROJECT_NAME} \\(${version_pattern}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with \"${newest}\": its newest entry must be "
    "version ${PROJECT_VERSION}")
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/packaging/changelog)
paginum_check_version(docs/paginum.1 "^\\.TH PAGINUM 1 \"[^\"]*\" \"paginum @VERSION@\""
  "the footer of .TH")
paginum_check_version(docs/paginum-windows.txt "^paginum @VERSION@ +PAGINUM$" "the last line")
