# A host's own file takes the place of the POSIX one of the same name: on Windows X_windows.cc
# is built instead of X.cc (and a test X_windows_test.cc instead of X_test.cc); everywhere else
# the Windows file is left out. Applied to the list named `list_name`, in place.
function(paginum_take_host_sources list_name)
  set(sources ${${list_name}})
  set(windows_sources ${sources})
  list(FILTER windows_sources INCLUDE REGEX "_windows(_test|)\\.cc$")
  list(FILTER sources EXCLUDE REGEX "_windows(_test|)\\.cc$")
  if(WIN32)
    foreach(windows_source IN LISTS windows_sources)
      string(REGEX REPLACE "_windows(_test|)\\.cc$" "\\1.cc" posix_source ${windows_source})
      list(REMOVE_ITEM sources ${posix_source})
    endforeach()
    list(APPEND sources ${windows_sources})
  endif()
  set(${list_name} ${sources} PARENT_SCOPE)
endfunction()
