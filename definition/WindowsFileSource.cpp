// OpenFileSource on Windows.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "definition/FileSources.h"
#include "common/WindowsText.h"

namespace quorvane {
namespace {

// Callers learn why a file cannot be opened or read from errno, as on POSIX.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:  // open for writing in another program
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

class FileSource final : public ByteSource {
 public:
  FileSource(HANDLE file, DWORD type) : file_(file), type_(type) {}
  ~FileSource() override { ::CloseHandle(file_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::size_t Read(char* buffer, std::size_t capacity) override {
    DWORD n = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
    if (!::ReadFile(file_, buffer, wanted, &n, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
      throw std::system_error(ErrnoOf(error), std::generic_category(), "reading the definition file");
    }
    return n;
  }

  bool WouldWait() override {
    if (type_ == FILE_TYPE_PIPE) {
      // A pipe whose writer has gone fails here; reading it then ends at once.
      DWORD available = 0;
      return ::PeekNamedPipe(file_, nullptr, 0, nullptr, &available, nullptr) && available == 0;
    }
    // A console waits for its user; a disk file and NUL never wait.
    DWORD mode = 0;
    return type_ == FILE_TYPE_CHAR && ::GetConsoleMode(file_, &mode);
  }

 private:
  HANDLE file_;
  DWORD type_;  // FILE_TYPE_DISK, _PIPE or _CHAR
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path) {
  // An embedded NUL would silently shorten the path the system sees.
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return nullptr;
  }
  // Sharing reads only: others may read the file meanwhile but not write
  // it, and a file that is open for writing elsewhere is refused. Without
  // FILE_FLAG_BACKUP_SEMANTICS a directory is refused as well.
  const HANDLE file = ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(::GetLastError());
    return nullptr;
  }
  return std::make_unique<FileSource>(file, ::GetFileType(file));
}

}  // namespace quorvane
