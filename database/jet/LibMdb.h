#pragma once

// mdbtools.h includes <glib.h> inside extern "C", where glib's C++ parts do
// not compile; included first, it is not included there again.
#include <glib.h>
#include <mdbtools.h>

namespace quorvane {

// The libmdb functions that the Jet reader uses. libmdb brings glib, whose
// start-up made every program about 6 ms slower, also the loads that never
// see a Jet file; so, as libpq, it is loaded at the first Jet database.
#define QUORVANE_LIBMDB_FUNCTIONS(X)                                                                          \
  X(mdb_close) X(mdb_col_to_string) X(mdb_crack_row) X(mdb_fetch_row) X(mdb_find_row) X(mdb_free_tabledef)    \
  X(mdb_get_byte) X(mdb_get_int16) X(mdb_get_int32) X(mdb_open) X(mdb_read_catalog) X(mdb_read_columns)      \
  X(mdb_read_table) X(mdb_rewind_table) X(mdb_set_bind_size) X(g_free)

struct LibMdb {
#define QUORVANE_LIBMDB_MEMBER(name) decltype(&::name) name;
  QUORVANE_LIBMDB_FUNCTIONS(QUORVANE_LIBMDB_MEMBER)
#undef QUORVANE_LIBMDB_MEMBER
};

// The table, loaded at the first call: all functions or none. Throws
// DatabaseError when libmdb cannot be loaded.
const LibMdb& Mdb();

}  // namespace quorvane
