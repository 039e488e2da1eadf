/*
 * Starts a program by fork and exec, captures its output in memory files or a pipe, and collects
 * its exit status and memory use. The constructor prepares the descriptors that parent and child
 * share, and the reading methods can follow progress while the child runs. Wait reaps the child
 * once and resets pid_, after which Kill and the destructor signal nothing and Running answers
 * false.
 */
#include "support/RunProgram.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "support/Await.h"

namespace quorvane::testing {
namespace {

std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  for (off_t offset = 0;;) {
    // The child writes through the same file offset, so a plain read would move the place where
    // its next output lands; pread leaves it alone.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  return text;
}

}  // namespace

std::vector<std::string> ProgramResult::ErrLines() const {
  std::vector<std::string> lines;
  std::istringstream stream(err);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

ChildProgram::ChildProgram(const std::string& program, const std::vector<std::string>& arguments,
                           const RunOptions& options) {
  out_ = ::memfd_create("stdout", MFD_CLOEXEC);
  err_ = ::memfd_create("stderr", MFD_CLOEXEC);
  if (out_ < 0 || err_ < 0) throw std::runtime_error("memfd_create");
  int pipe_ends[2] = {-1, -1};
  if (options.output_read_only || options.output_held) {
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    out_pipe_ = pipe_ends[0];
    // With output_held there is no limit, so Wait reads to the end of the output.
    out_pipe_bytes_ = options.output_read_only ? *options.output_read_only : std::numeric_limits<std::size_t>::max();
  }
  // Built before the fork: in a test program with several threads, the child must not allocate
  // memory.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, STDIN_FILENO);
    // A given path wins over the pipe, and the pipe over the memory file.
    const int out = options.output_path ? ::open(options.output_path->c_str(), O_WRONLY)
                    : pipe_ends[1] >= 0 ? pipe_ends[1]
                                        : out_;
    // Exit code 126 reports a failed setup here and below, 127 a failed exec.
    if (out < 0) ::_exit(126);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err_, STDERR_FILENO);
    // Closed only after the redirections, which would otherwise open them again.
    for (const int fd : options.closed_descriptors) ::close(fd);
    // As a shell starts a pipeline, whatever this test program inherited;
    // and a program in the foreground, which SIGINT and SIGTERM reach.
    if (options.output_read_only) ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    if (options.file_size_limit) {
      ::signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.user) {
      // The user changes last, because without root's rights the groups could no longer be set.
      if (::setgroups(0, nullptr) != 0 || ::setgid(options.user->second) != 0 ||
          ::setuid(options.user->first) != 0) {
        ::_exit(126);
      }
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  // The program holds the only write end, so a read ends when it does.
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
}

ChildProgram::~ChildProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(out_);
  ::close(err_);
  if (out_pipe_ >= 0) ::close(out_pipe_);
}

void ChildProgram::Kill(int signal) {
  // After Wait pid_ is -1, which kill would take as every process it may signal.
  if (pid_ > 0) ::kill(pid_, signal);
}

bool ChildProgram::Running() const {
  if (pid_ <= 0) return false;
  // Zeroed because waitid also succeeds when nothing has ended; si_pid still 0 then means the
  // program is running.
  siginfo_t info{};
  // WNOWAIT leaves an ended program to Wait, which reads its status.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

std::string ChildProgram::ErrSoFar() const { return ReadAll(err_); }

std::string ChildProgram::ReadOutput(std::size_t bytes) {
  if (out_pipe_ < 0) throw std::logic_error("standard output is not a pipe that the test reads");
  char buffer[4096];
  // Never reads past the request or the limit: with 4000 bytes held and 10000 wanted, the next
  // read asks for 4096, not more than the 6000 missing. An earlier surplus is returned as well.
  while (piped_.size() < std::min(bytes, out_pipe_bytes_)) {
    const ssize_t n = ::read(out_pipe_, buffer, std::min(sizeof buffer, std::min(bytes, out_pipe_bytes_) - piped_.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    piped_.append(buffer, static_cast<std::size_t>(n));
  }
  return piped_;
}

std::size_t ChildProgram::TextsSoFar() {
  char buffer[65536];
  // Continues where the last count stopped. A final line without its newline is not counted.
  for (ssize_t n; (n = ::pread(err_, buffer, sizeof buffer, static_cast<off_t>(err_counted_))) > 0;) {
    texts_ += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
    err_counted_ += static_cast<std::size_t>(n);
  }
  return texts_;
}

bool ChildProgram::AwaitTexts(std::size_t count) {
  // A millisecond apart: the test acts on the program's progress, not long after it.
  Await([&] { return TextsSoFar() >= count || !Running(); }, std::chrono::milliseconds(1));
  // Counted afresh, since the program may have written its last lines between the count and the
  // check that it still runs.
  return TextsSoFar() >= count;
}

ProgramResult ChildProgram::Wait() {
  ProgramResult result;
  if (pid_ <= 0) throw std::logic_error("the program has been waited for already");
  const bool piped_out = out_pipe_ >= 0;
  if (piped_out) {
    // The pipe is drained and closed before the wait; a program blocked on a full pipe would
    // otherwise never end.
    ReadOutput(out_pipe_bytes_);
    ::close(out_pipe_);
    out_pipe_ = -1;
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the memory use of this child alone, and a signal that interrupts it only repeats
  // the call.
  while (::wait4(pid_, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4");
  }
  pid_ = -1;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.peak_memory_kb = usage.ru_maxrss;
  result.out = piped_out ? piped_ : ReadAll(out_);
  result.err = ReadAll(err_);
  return result;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const RunOptions& options) {
  return ChildProgram(program, arguments, options).Wait();
}

}  // namespace quorvane::testing
