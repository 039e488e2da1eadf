#include "database/jet/JetReadApart.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <vector>

#include "database/DatabaseError.h"
#include "database/jet/LibMdb.h"

namespace quorvane {
namespace {

// The pipe carries messages: kRow, the table's index (u32), then per column
// a length (u32; kNull for NULL) and its bytes; kError and a length-counted
// text; kDone. Numbers in the machine's own order: both ends are one program.
constexpr char kRow = 'R';
constexpr char kError = 'E';
constexpr char kDone = 'D';
constexpr std::uint32_t kNull = 0xFFFFFFFF;
constexpr std::size_t kSendAt = std::size_t{64} << 10;

DatabaseError Damaged(const std::string& path, const std::string& what) {
  return DatabaseError("Cannot read Jet database " + path + ": " + what + "; the file is damaged", 0);
}

// ---- The child ----

class Sender {
 public:
  explicit Sender(int fd) : fd_(fd) {}

  void Row(std::size_t table, std::span<const ColumnText> columns) {
    buffer_ += kRow;
    Number(static_cast<std::uint32_t>(table));
    for (const ColumnText& column : columns) {
      if (!column) {
        Number(kNull);
        continue;
      }
      Number(static_cast<std::uint32_t>(column->size()));
      buffer_ += *column;
    }
    if (buffer_.size() >= kSendAt) Send();
  }
  void Error(const std::string& text) {
    buffer_ += kError;
    Number(static_cast<std::uint32_t>(text.size()));
    buffer_ += text;
    Send();
  }
  void Done() {
    buffer_ += kDone;
    Send();
  }

 private:
  void Number(std::uint32_t number) { buffer_.append(reinterpret_cast<const char*>(&number), sizeof number); }
  void Send() {
    for (std::size_t sent = 0; sent < buffer_.size();) {
      const ssize_t written = ::write(fd_, buffer_.data() + sent, buffer_.size() - sent);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) ::_exit(1);  // the parent has gone
      sent += static_cast<std::size_t>(written);
    }
    buffer_.clear();
  }

  int fd_;
  std::string buffer_;
};

// In a build with a sanitizer: where its reports go.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

// The address space that the process holds now, or nullopt.
std::optional<std::size_t> AddressSpace() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  if (!(statm >> pages)) return std::nullopt;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

[[noreturn]] void ReadInChild(const std::string& path, std::span<const JetTable> tables, int fd,
                              const JetReadLimits& limits) {
  // Whatever libmdb prints goes nowhere; the parent says what went wrong.
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
  }
  // libmdb's faults on a damaged file are what the child is for; a
  // sanitizer's report of one goes where libmdb's own output goes.
  if (__sanitizer_set_report_fd != nullptr) __sanitizer_set_report_fd(reinterpret_cast<void*>(STDERR_FILENO));
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // Relative to what the child holds already: a sanitizer's reserved
  // shadow memory alone is terabytes.
  if (const std::optional<std::size_t> now = AddressSpace()) {
    const rlimit memory{*now + limits.memory, *now + limits.memory};
    ::setrlimit(RLIMIT_AS, &memory);
  }
  Sender sender(fd);
  try {
    JetReader reader(path, tables);
    for (std::size_t t = 0; t < tables.size(); ++t) {
      reader.ReadRows(t, [&](std::span<const ColumnText> columns) { sender.Row(t, columns); });
    }
    sender.Done();
  } catch (const DatabaseError& error) {
    sender.Error(error.Description());
  } catch (const std::bad_alloc&) {
    sender.Error(Damaged(path, "reading it needed more than " + std::to_string(limits.memory >> 20) +
                                   " MiB of memory").Description());
  } catch (const std::exception& error) {
    sender.Error(Damaged(path, std::string("reading it failed: ") + error.what()).Description());
  }
  ::_exit(0);
}

// ---- The parent ----

// The child's bytes, each read within the quiet time of the one before.
class Receiver {
 public:
  Receiver(int fd, std::chrono::milliseconds quiet) : fd_(fd), quiet_(quiet) {}

  // False at the end of the pipe; throws Quiet when the child says nothing
  // for the quiet time.
  struct Quiet {};
  bool Take(void* into, std::size_t size) {
    while (buffer_.size() - taken_ < size) {
      if (!Fill()) return false;
    }
    std::memcpy(into, buffer_.data() + taken_, size);
    taken_ += size;
    return true;
  }
  bool Take(std::string& into, std::size_t size) {
    into.resize(size);
    return Take(into.data(), size);
  }

 private:
  bool Fill() {
    buffer_.erase(0, taken_);
    taken_ = 0;
    pollfd ready{fd_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(quiet_.count()));
    if (polled < 0 && errno == EINTR) return true;
    if (polled == 0) throw Quiet{};
    char chunk[kSendAt];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int fd_;
  std::chrono::milliseconds quiet_;
  std::string buffer_;
  std::size_t taken_ = 0;
};

// The child until it is reaped; killed first when it has not ended.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    Wait();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
    return status;
  }

 private:
  pid_t pid_;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

void ReadJetApart(const std::string& path, std::span<const JetTable> tables,
                  FunctionRef<void(std::size_t, std::span<const ColumnText>)> row, const JetReadLimits& limits) {
  // Loaded here, not in the child: a missing library is said as itself.
  Mdb();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw DatabaseError("Cannot read Jet database " + path + ": no pipe to its reader: " + std::strerror(errno), 0);
  }
  Fd from_child(ends[0]);
  Fd to_parent(ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw DatabaseError("Cannot read Jet database " + path + ": cannot start its reader: " + std::strerror(errno), 0);
  }
  if (pid == 0) {
    from_child.Close();
    ReadInChild(path, tables, to_parent.Get(), limits);
  }
  Child child(pid);
  to_parent.Close();

  Receiver receiver(from_child.Get(), limits.quiet);
  std::vector<ColumnText> columns;
  try {
    for (char kind = 0; receiver.Take(&kind, 1);) {
      std::uint32_t number = 0;
      if (kind == kDone) {
        child.Wait();
        return;
      }
      if (kind == kError && receiver.Take(&number, sizeof number)) {
        std::string text;
        if (receiver.Take(text, number)) throw DatabaseError(text, 0);
        break;
      }
      if (kind != kRow || !receiver.Take(&number, sizeof number) || number >= tables.size()) break;
      const std::size_t table = number;
      columns.resize(tables[table].columns.size());
      bool whole = true;
      for (ColumnText& column : columns) {
        whole = receiver.Take(&number, sizeof number);
        if (whole && number == kNull) {
          column.reset();
        } else if (whole) {
          whole = receiver.Take(column.emplace(), number);
        }
        if (!whole) break;
      }
      if (!whole) break;
      row(table, columns);
    }
  } catch (const Receiver::Quiet&) {
    throw Damaged(path, "libmdb went " + std::to_string(limits.quiet.count() / 1000) +
                            " seconds without giving a row of it");
  }
  // The pipe ended before the rows did: the child died.
  const int status = child.Wait();
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = ::strsignal(signal);
    throw Damaged(path, "libmdb broke down reading it (signal " + std::to_string(signal) + ", " +
                            (name != nullptr ? name : "unknown") + "; its limit is " +
                            std::to_string(limits.memory >> 20) + " MiB of memory)");
  }
  throw Damaged(path, "its reader ended without a word (exit status " +
                          std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
}

}  // namespace quorvane
