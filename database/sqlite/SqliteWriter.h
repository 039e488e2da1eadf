#pragma once

#include <string>

namespace quorvane {

// Tells which other program holds the write lock of an SQLite database
// file, without taking any lock: a wait for the lock can then tell a lock
// that passes from program to program (loads taking turns) from one that a
// program keeps.
class SqliteWriter {
 public:
  explicit SqliteWriter(const std::string& path);
  // The process ID of the other program that holds the write lock; 0 where
  // none does or it cannot tell (on Windows, or a lock of this process).
  long Holder() const;

 private:
  int fd_;
  std::string wal_index_;
};

}  // namespace quorvane
