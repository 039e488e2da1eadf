#include "database/sqlite/SqliteWriter.h"

#include "database/sqlite/SqliteLockProbe.h"

namespace quorvane {
namespace {

// SQLite's locking protocol, part of its file format. In rollback-journal
// mode the writer holds a write lock on the byte after the pending byte of
// the database file; in WAL mode, on the first lock byte of the WAL index
// (the -shm file), which follows its 120-byte header.
constexpr long long kReservedByte = 0x40000000 + 1;
constexpr long long kWalWriteLockByte = 120;

}  // namespace

SqliteWriter::SqliteWriter(const std::string& path) : fd_(LockProbeDescriptor(path)), wal_index_(path + "-shm") {}

long SqliteWriter::Holder() const {
  if (fd_ < 0) return 0;
  if (const long holder = OtherProgramLocking(fd_, kReservedByte, 1); holder != 0) return holder;
  // The WAL index comes and goes with the connections in WAL mode; the
  // descriptor is looked up anew, and kept once opened.
  return OtherProgramLocking(LockProbeDescriptor(wal_index_), kWalWriteLockByte, 1);
}

}  // namespace quorvane
