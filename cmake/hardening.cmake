# The protections every build has by default, users' and packagers' alike, each where the compiler
# and linker have it (a configure check for each): the stack protector, stack clash protection,
# _FORTIFY_SOURCE, control-flow protection, a position-independent program, and relocations read
# only with every symbol bound at start-up. Debian's `dpkg-buildflags` gives a package the same,
# and a plain `cmake` build gets them too. -DPAGINUM_HARDENING=OFF builds without them.
option(PAGINUM_HARDENING "Build with the compiler's and linker's protections" ON)
if(NOT PAGINUM_HARDENING)
  message(STATUS "paginum: hardening: off")
  return()
endif()

include(CheckCXXSourceCompiles)
include(CheckPIESupported)

set(paginum_hardening "")
# paginum_harden(NAME WHAT COMPILE_OPTIONS LINK_OPTIONS [OPTIMISED]): the options are taken where
# a program compiled and linked with them builds without a warning; OPTIMISED ones only go to the
# optimised builds (_FORTIFY_SOURCE warns, or does nothing, without optimisation), and are checked
# with -O2. PAGINUM_HARDENING_NAME holds the answer.
function(paginum_harden name what compile_options link_options)
  set(optimised_only "${ARGN}")
  set(probe_options ${compile_options})
  if(optimised_only)
    set(probe_options -O2 ${probe_options})
  endif()
  set(CMAKE_REQUIRED_QUIET ON)
  list(JOIN probe_options " " CMAKE_REQUIRED_FLAGS)
  string(PREPEND CMAKE_REQUIRED_FLAGS "-Werror ")
  set(CMAKE_REQUIRED_LINK_OPTIONS ${compile_options} ${link_options})
  check_cxx_source_compiles("
    #include <cstdio>
    #include <cstring>
    int main(int count, char** words) {
      char text[16];
      std::snprintf(text, sizeof text, \"%s\", words[0]);
      return static_cast<int>(std::strlen(text)) + count;
    }" PAGINUM_HARDENING_${name})
  if(NOT PAGINUM_HARDENING_${name})
    return()
  endif()
  if(optimised_only)
    list(TRANSFORM compile_options PREPEND "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:")
    list(TRANSFORM compile_options APPEND ">")
  endif()
  add_compile_options(${compile_options})
  add_link_options(${compile_options} ${link_options})
  set(paginum_hardening ${paginum_hardening} "${what}" PARENT_SCOPE)
endfunction()

paginum_harden(STACK_PROTECTOR "stack protector" -fstack-protector-strong "")
# Windows probes every large stack frame page by page already; and mingw-w64's g++ 12 stops with
# an internal error on some functions when asked for the protection on top.
if(NOT WIN32)
  paginum_harden(STACK_CLASH "stack clash protection" -fstack-clash-protection "")
endif()
# Never over the level that a packager's own flags chose.
if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_RELEASE}" MATCHES "_FORTIFY_SOURCE")
  paginum_harden(FORTIFY "_FORTIFY_SOURCE" "-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2" "" OPTIMISED)
endif()
# x86's control-flow enforcement, or Arm's branch protection: whichever the target has.
paginum_harden(CONTROL_FLOW "control-flow protection" -fcf-protection=full "")
if(NOT PAGINUM_HARDENING_CONTROL_FLOW)
  paginum_harden(BRANCH_PROTECTION "control-flow protection" -mbranch-protection=standard "")
endif()
# ELF's alone: other linkers may take the options and do nothing.
if(NOT APPLE AND NOT WIN32)
  paginum_harden(RELRO "full RELRO and immediate binding" "" "-Wl,-z,relro;-Wl,-z,now")
endif()

check_pie_supported(LANGUAGES CXX)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  list(APPEND paginum_hardening "position-independent program")
endif()

if(paginum_hardening)
  list(JOIN paginum_hardening ", " paginum_hardening)
else()
  set(paginum_hardening "none")
endif()
message(STATUS "paginum: hardening: ${paginum_hardening}")
