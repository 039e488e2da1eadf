# What the Windows build takes in place of Debian's libraries.
#
# SQLite: the amalgamation (sqlite3.c, sqlite3.h) in QUORVANE_SQLITE_AMALGAMATION,
# which scripts/build-windows fetches; it is never committed.
# libpq: only its header, for the declarations of the functions that
# database/postgres/LibPq.cpp loads from libpq.dll at run time. The header is the
# same on every platform; the 64-bit integer type in pg_config_ext.h is
# Linux's, but it only appears in the large-object calls, which are not used.

set(QUORVANE_SQLITE_AMALGAMATION "" CACHE PATH "Folder with sqlite3.c and sqlite3.h")
if(NOT EXISTS "${QUORVANE_SQLITE_AMALGAMATION}/sqlite3.c")
  message(FATAL_ERROR "QUORVANE_SQLITE_AMALGAMATION must name a folder with sqlite3.c (scripts/build-windows fetches it)")
endif()
file(STRINGS "${QUORVANE_SQLITE_AMALGAMATION}/sqlite3.h" sqlite_version_line REGEX "^#define SQLITE_VERSION ")
string(REGEX MATCH "[0-9.]+" sqlite_version "${sqlite_version_line}")
message(STATUS "SQLite ${sqlite_version} from ${QUORVANE_SQLITE_AMALGAMATION}")

enable_language(C)
add_library(quorvane_sqlite3 STATIC ${QUORVANE_SQLITE_AMALGAMATION}/sqlite3.c)
target_include_directories(quorvane_sqlite3 SYSTEM PUBLIC ${QUORVANE_SQLITE_AMALGAMATION})
# SQLite's defaults, less what a course database never needs.
target_compile_definitions(quorvane_sqlite3 PRIVATE SQLITE_OMIT_LOAD_EXTENSION SQLITE_DEFAULT_MEMSTATUS=0)
set(QUORVANE_SQLITE_OPTIMIZATION "-O2" CACHE STRING "Optimisation of sqlite3.c")
# Someone else's code: its warnings are not ours to fix.
target_compile_options(quorvane_sqlite3 PRIVATE -w ${QUORVANE_SQLITE_OPTIMIZATION})
set(QUORVANE_SQLITE3_LIBRARY quorvane_sqlite3)

set(QUORVANE_LIBPQ_INCLUDE_DIR /usr/include/postgresql CACHE PATH "Folder with libpq-fe.h (Debian's libpq-dev)")
if(NOT EXISTS "${QUORVANE_LIBPQ_INCLUDE_DIR}/libpq-fe.h")
  message(FATAL_ERROR "libpq-fe.h not found in QUORVANE_LIBPQ_INCLUDE_DIR (${QUORVANE_LIBPQ_INCLUDE_DIR})")
endif()
set(LIBPQ_INCLUDE_DIRS ${QUORVANE_LIBPQ_INCLUDE_DIR})

# Linked into every program (quorvane_add_program): the manifest (UTF-8 as the process code page) and standard
# streams that carry the same bytes as on Linux.
add_library(quorvane_windows_program INTERFACE)
target_sources(quorvane_windows_program INTERFACE ${CMAKE_SOURCE_DIR}/app/windows/Program.rc
                                                  ${CMAKE_SOURCE_DIR}/app/windows/BinaryStandardStreams.cpp)
