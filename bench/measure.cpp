// quorvane-bench-measure [--pipe] ERROR-FILE COMMAND [ARGUMENT...]: runs the
// command with its standard error going to ERROR-FILE and prints "SECONDS
// CPU-SECONDS PEAK-KB" of that one run: wall-clock time, the processor time
// (user and system) and the peak resident memory of the child. With --pipe
// standard error is a pipe that this program reads and copies to the file,
// as a script that reads a program's texts would have it. Exits 1, naming
// the command, when it fails.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  const bool piped = argc > 1 && std::string_view(argv[1]) == "--pipe";
  if (piped) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fputs("Usage: quorvane-bench-measure [--pipe] ERROR-FILE COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }
  const int errors = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int pipe_fds[2] = {-1, -1};
  if (errors < 0 || (piped && ::pipe2(pipe_fds, O_CLOEXEC) != 0)) {
    std::perror("quorvane-bench-measure");
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(piped ? pipe_fds[1] : errors, STDERR_FILENO) < 0) ::_exit(126);
    ::execvp(argv[2], argv + 2);
    ::_exit(127);
  }
  if (piped) {
    ::close(pipe_fds[1]);
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (::write(errors, buffer, static_cast<std::size_t>(n)) != n) break;
    }
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) {
    std::perror("quorvane-bench-measure");
    return 1;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "quorvane-bench-measure: %s failed (see %s)\n", argv[2], argv[1]);
    return 1;
  }
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("%.4f %.4f %ld\n", elapsed.count(), cpu, usage.ru_maxrss);
  return 0;
}
