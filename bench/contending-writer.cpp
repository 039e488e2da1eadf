// quorvane-bench-contender DATABASE: another program that writes to a course
// database while a load runs, as a user's neighbours do: it opens the
// database with SQLite's usual five-second busy timeout, adds one row to its
// own table [Contender] in a BEGIN IMMEDIATE transaction, closes it, pauses
// a tenth of a second, and tries again, until SIGTERM. It then prints "TRIES
// GOT-IN LONGEST-WAIT-MS": how many writes it tried, how many went through,
// and the longest time one of them waited for the database.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

std::atomic<bool> stop{false};

void Stop(int) { stop = true; }

bool WriteOnce(const char* path) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_busy_timeout(db, 5000) == SQLITE_OK;
  ok = ok && sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO [Contender] VALUES (1); COMMIT", nullptr, nullptr,
                          nullptr) == SQLITE_OK;
  if (!ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Usage: quorvane-bench-contender DATABASE\n", stderr);
    return 2;
  }
  std::signal(SIGTERM, Stop);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      sqlite3_busy_timeout(db, 5000) != SQLITE_OK ||
      sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS [Contender] ([x] INTEGER)", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "quorvane-bench-contender: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  sqlite3_close(db);
  // The table exists before the caller starts the load.
  std::puts("ready");
  std::fflush(stdout);
  long tries = 0;
  long got_in = 0;
  std::chrono::milliseconds longest{0};
  while (!stop) {
    const auto started = std::chrono::steady_clock::now();
    const bool ok = WriteOnce(argv[1]);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ++tries;
    if (ok) ++got_in;
    longest = std::max(longest, waited);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("%ld %ld %lld\n", tries, got_in, static_cast<long long>(longest.count()));
  return 0;
}
