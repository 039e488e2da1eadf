#pragma once

#include <string>

namespace quorvane {

// Tells whether another program holds a read lock on an SQLite database
// file, without taking any lock: a commit in rollback-journal mode first
// takes the lock that shuts new readers out and then waits for those in, so
// it is begun only once none are there.
class SqliteReaders {
 public:
  explicit SqliteReaders(const std::string& path);
  // Whether OtherReaderThere can tell: not on Windows, nor for a file it
  // could not open.
  bool CanTell() const { return fd_ >= 0; }
  // False where it cannot tell.
  bool OtherReaderThere() const;

 private:
  int fd_ = -1;
};

}  // namespace quorvane
