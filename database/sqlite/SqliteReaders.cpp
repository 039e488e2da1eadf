#include "database/sqlite/SqliteReaders.h"

#include "database/sqlite/SqliteLockProbe.h"

namespace quorvane {
namespace {

// SQLite's locking protocol, part of its file format: a reader holds a read
// lock on these bytes of the database file.
constexpr long long kPendingByte = 0x40000000;
constexpr long long kSharedFirst = kPendingByte + 2;
constexpr long long kSharedSize = 510;

}  // namespace

// On Windows SQLite takes a read lock on one byte of the range chosen at
// random, which a probe from this process cannot tell from its own: the
// descriptor is -1 there, and it cannot tell.
SqliteReaders::SqliteReaders(const std::string& path) : fd_(LockProbeDescriptor(path)) {}

bool SqliteReaders::OtherReaderThere() const { return OtherProgramLocking(fd_, kSharedFirst, kSharedSize) != 0; }

}  // namespace quorvane
