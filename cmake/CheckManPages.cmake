# Checks the manual pages: each formats without a warning, and
# `cmake --install` puts each where `man` looks for it.
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DGROFF=... -P CheckManPages.cmake
set(pages man1/quorvane.1 man1/quorvane-createdb.1 man1/quorvane-check.1 man1/quorvane-export.1 man5/quorvane.5)

if(GROFF)
  foreach(page IN LISTS pages)
    get_filename_component(name ${page} NAME)
    execute_process(COMMAND ${GROFF} -man -ww -z ${SOURCE_DIR}/man/${name}
                    RESULT_VARIABLE result ERROR_VARIABLE warnings)
    if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
      message(FATAL_ERROR "${name} does not format cleanly:\n${warnings}")
    endif()
  endforeach()
endif()

set(prefix ${BINARY_DIR}/man-install-check)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(page IN LISTS pages)
  if(NOT EXISTS ${prefix}/share/man/${page})
    message(FATAL_ERROR "share/man/${page} is not installed")
  endif()
endforeach()
file(REMOVE_RECURSE ${prefix})
