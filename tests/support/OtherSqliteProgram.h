#pragma once

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace quorvane::testing {

// Another program that opens an SQLite database, runs `sql` there (a read
// transaction it leaves open, say, or BEGIN IMMEDIATE) and keeps what that
// took until the object ends it. A process of its own: POSIX locks of one
// process never meet each other, and the load's probe for readers looks
// only for other processes' locks.
class OtherSqliteProgram {
 public:
  OtherSqliteProgram(const std::string& database, const std::string& sql) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(end_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(end_[1]);
      sqlite3* db = nullptr;
      if (sqlite3_open(database.c_str(), &db) != SQLITE_OK ||
          sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        ::_exit(1);
      }
      [[maybe_unused]] const ssize_t told = ::write(ready[1], "r", 1);
      char byte;
      [[maybe_unused]] const ssize_t ended = ::read(end_[0], &byte, 1);  // until the test closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(end_[0]);
    char byte = 0;
    started_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~OtherSqliteProgram() { End(); }
  OtherSqliteProgram(const OtherSqliteProgram&) = delete;
  OtherSqliteProgram& operator=(const OtherSqliteProgram&) = delete;

  // Whether it holds what its statements took.
  bool Started() const { return started_; }
  // Ends it, and with it what it held; returns once it is gone.
  void End() {
    if (pid_ <= 0) return;
    ::close(end_[1]);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int end_[2] = {-1, -1};
  bool started_ = false;
};

}  // namespace quorvane::testing
