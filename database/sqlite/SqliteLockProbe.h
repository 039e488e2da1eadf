#pragma once

#include <string>

namespace quorvane {

// A descriptor of `path` for looking at other programs' locks on it, opened
// once per file and kept open for the process's life: closing any
// descriptor of a file drops every POSIX lock the process holds on it,
// SQLite's included. -1 where the file cannot be opened, and on Windows.
int LockProbeDescriptor(const std::string& path);

// The process ID of another program that holds a lock on the `length`
// bytes of `fd` from `start` which a write lock would meet; 0 where none
// does or it cannot tell. Takes no lock, and never sees this process's own.
long OtherProgramLocking(int fd, long long start, long long length);

}  // namespace quorvane
