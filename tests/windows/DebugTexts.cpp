// The texts that a program sends to the debugger output (OutputDebugStringA),
// whole, as lines on standard error, for the end-to-end cases of quorvanew.exe
// (tests/windows/wine-program). Wine's own debug channel cuts long texts, so
// they are taken as a debug monitor takes them: through the shared buffer
// that OutputDebugStringA fills when a monitor has made it (up to 4 KB a
// text). One monitor serves every program of the run, as the buffer is one
// for the whole system; it writes each program's texts to a file of its own,
// which the program's runner passes on as they come.
//
//   quorvane_test_debug_texts --monitor       (one, in the background)
//   quorvane_test_debug_texts PROGRAM.exe [ARGUMENT...]
//
// QUORVANE_TEST_DEBUG_TEXTS names the folder of the files. The monitor makes
// "ready" there once it listens. The runner ends with the program's exit
// code; the program gets the arguments as the runner's command line holds
// them, unchanged, so that it parses them itself.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr DWORD kBufferSize = 4096;
// What a runner sends once its program has ended: every text of the program
// was taken before it, as the buffer takes one text at a time.
constexpr char kEndOf[] = "quorvane_test_debug_texts: end of ";

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "quorvane_test_debug_texts: %s (error %lu)\n", what, ::GetLastError());
  std::exit(2);
}

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                         static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(size));
  return wide;
}

// The folder as Windows names it: a Linux path is on drive Z:.
std::wstring Folder() {
  const char* folder = std::getenv("QUORVANE_TEST_DEBUG_TEXTS");
  if (folder == nullptr || *folder == '\0') {
    std::fputs("quorvane_test_debug_texts: QUORVANE_TEST_DEBUG_TEXTS names no folder\n", stderr);
    std::exit(2);
  }
  std::wstring path = Wide(folder);
  if (path.front() == L'/') path = L"Z:" + path;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path + L"\\";
}

std::wstring TextsOf(DWORD pid) { return Folder() + std::to_wstring(pid) + L".txt"; }
std::wstring EndOf(DWORD pid) { return Folder() + std::to_wstring(pid) + L".end"; }

void Touch(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("cannot make a file");
  ::CloseHandle(file);
}

int Monitor() {
  const HANDLE buffer_ready = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
  const HANDLE data_ready = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
  const HANDLE mapping =
      ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize, L"DBWIN_BUFFER");
  if (!buffer_ready || !data_ready || !mapping) Fail("cannot make the debug buffer");
  if (::GetLastError() == ERROR_ALREADY_EXISTS) Fail("another debug monitor runs");
  const auto* view = static_cast<const char*>(::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kBufferSize));
  if (view == nullptr) Fail("cannot map the debug buffer");
  Touch(Folder() + L"ready");
  std::map<DWORD, HANDLE> files;
  for (;;) {
    ::SetEvent(buffer_ready);
    if (::WaitForSingleObject(data_ready, INFINITE) != WAIT_OBJECT_0) Fail("lost the debug buffer");
    DWORD pid = 0;
    std::memcpy(&pid, view, sizeof pid);
    const char* text = view + sizeof pid;
    const std::string line(text, strnlen(text, kBufferSize - sizeof pid));
    if (line.starts_with(kEndOf)) {
      const DWORD ended = std::strtoul(line.c_str() + sizeof kEndOf - 1, nullptr, 10);
      if (const auto at = files.find(ended); at != files.end()) {
        ::CloseHandle(at->second);
        files.erase(at);
      }
      Touch(EndOf(ended));
      continue;
    }
    HANDLE& file = files[pid];
    if (file == nullptr) {
      file = ::CreateFileW(TextsOf(pid).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) Fail("cannot make a file of texts");
    }
    const std::string written = line + "\n";
    DWORD done = 0;
    ::WriteFile(file, written.data(), static_cast<DWORD>(written.size()), &done, nullptr);
  }
}

// The raw command line after its first argument, skipped as the C runtime
// does: up to the closing quote, or to the first blank.
const wchar_t* AfterFirstArgument(const wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line && *line != L'"') ++line;
    if (*line) ++line;
  } else {
    while (*line && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

// Passes on what the file of texts holds past `*offset`.
void PassOn(HANDLE& file, const std::wstring& path, LONGLONG* offset) {
  if (file == INVALID_HANDLE_VALUE) {
    file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;  // no text yet
  }
  char chunk[kBufferSize];
  DWORD read = 0;
  LARGE_INTEGER at;
  at.QuadPart = *offset;
  ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
  while (::ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) {
    std::fwrite(chunk, 1, read, stderr);
    *offset += read;
  }
  std::fflush(stderr);
}

int Run(const wchar_t* program) {
  std::wstring command = L"\"" + std::wstring(program) + L"\"";
  const wchar_t* rest = AfterFirstArgument(AfterFirstArgument(::GetCommandLineW()));
  if (*rest) command += L" " + std::wstring(rest);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
    Fail("cannot start the program");
  }
  ::CloseHandle(started.hThread);
  const std::wstring texts = TextsOf(started.dwProcessId);
  const std::wstring end = EndOf(started.dwProcessId);
  HANDLE file = INVALID_HANDLE_VALUE;
  LONGLONG offset = 0;
  while (::WaitForSingleObject(started.hProcess, 20) == WAIT_TIMEOUT) PassOn(file, texts, &offset);
  DWORD exit_code = 0;
  ::GetExitCodeProcess(started.hProcess, &exit_code);
  ::OutputDebugStringA((kEndOf + std::to_string(started.dwProcessId)).c_str());
  while (::GetFileAttributesW(end.c_str()) == INVALID_FILE_ATTRIBUTES) ::Sleep(5);
  PassOn(file, texts, &offset);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  // Gone before the process handle is let go, so that a process given the
  // same ID afterwards starts with no texts.
  ::DeleteFileW(texts.c_str());
  ::DeleteFileW(end.c_str());
  ::CloseHandle(started.hProcess);
  return static_cast<int>(exit_code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The texts go on as they are: a line ends at "\n", as quorvane.exe's do.
  _setmode(_fileno(stderr), _O_BINARY);
  if (argc == 2 && std::wstring(argv[1]) == L"--monitor") return Monitor();
  if (argc < 2) {
    std::fputs("usage: quorvane_test_debug_texts --monitor | PROGRAM.exe [ARGUMENT...]\n", stderr);
    return 2;
  }
  return Run(argv[1]);
}
