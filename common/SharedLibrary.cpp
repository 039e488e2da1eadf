/*
 * Loads a library at run time and looks up its symbols, through the Windows loader or through
 * dlopen, behind the same members. The constructor either leaves a usable handle_ or throws, so
 * Symbol passes it on without testing it. A move hands the handle on and leaves null behind, which
 * the destructor tests, so a handle is freed once. After a move, Symbol is for the new owner only.
 */
#include "common/SharedLibrary.h"

#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifdef _WIN32
#include "common/WindowsText.h"
#endif

namespace quorvane {

#ifdef _WIN32
namespace {

// The folder of the running program, with its trailing separator.
std::wstring ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // A result equal to the buffer's size means that the path was cut: 260 back from a buffer of
    // 260 doubles it to 520 and asks again. A shorter result is the length without the terminator.
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // cut short: a long path
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::string Reason(DWORD code, const std::wstring& path) {
  // Windows gives this one code both for a missing file and for a missing dependency; whether the
  // path has attributes tells the two apart.
  if (code == ERROR_MOD_NOT_FOUND) {
    return ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES
               ? "no such file"
               : "a DLL that it needs is missing (it is looked for beside it)";
  }
  if (code == ERROR_BAD_EXE_FORMAT) return "not a 64-bit Windows library";
  wchar_t* message = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = n > 0 ? std::wstring(message, n) : L"";
  ::LocalFree(message);
  // System messages usually end in a full stop and a line break, which would split the text before
  // the code in brackets.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  return (text.empty() ? std::string("error") : Utf8FromWide(text)) + " (" + std::to_string(code) + ")";
}

}  // namespace

SharedLibrary::SharedLibrary(const std::string& name) {
  const std::wstring path = ProgramFolder() + WideFromUtf8(name);
  path_ = Utf8FromWide(path);
  // No system dialog about a missing DLL: the caller reports the failure.
  DWORD previous_mode = 0;
  ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
  // The library's own DLLs come from its folder and Windows' system folder
  // only: never from the current folder or PATH, where a DLL of the same
  // name may be another build, or planted.
  HMODULE module =
      ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Read before the error mode is put back, since a later call may overwrite the thread's last
  // error.
  const DWORD error = ::GetLastError();
  ::SetThreadErrorMode(previous_mode, nullptr);
  if (module == nullptr) throw std::runtime_error(path_ + ": " + Reason(error, path));
  handle_ = module;
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* SharedLibrary::Symbol(const char* symbol) const {
  void* address = reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), symbol));
  if (address == nullptr) throw std::runtime_error(path_ + " lacks " + symbol + ".");
  return address;
}

#else

SharedLibrary::SharedLibrary(const std::string& name) : path_(name) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call.
  handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* error = ::dlerror();  // names the library already
    throw std::runtime_error(error != nullptr ? error : name + ": cannot be loaded");
  }
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* SharedLibrary::Symbol(const char* symbol) const {
  void* address = ::dlsym(handle_, symbol);
  if (address == nullptr) throw std::runtime_error(path_ + " lacks " + symbol + ".");
  return address;
}

#endif

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    // Takes over the library held so far and frees it at the end of this block.
    SharedLibrary old(std::move(*this));
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

}  // namespace quorvane
