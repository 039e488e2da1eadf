#include "database/postgres/LibPq.h"

#include <stdexcept>
#include <string>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#endif

#include "database/DatabaseError.h"
#include "common/SharedLibrary.h"
#ifdef _WIN32
#include "database/postgres/LibPqNtdll.h"
#endif

namespace quorvane {
namespace {

// Windows: libpq.dll and the DLLs that it needs lie beside the program.
#ifdef _WIN32
constexpr const char* kLibrary = "libpq.dll";
#else
constexpr const char* kLibrary = "libpq.so.5";
#endif

SharedLibrary OpenLibrary() {
  try {
    return SharedLibrary(kLibrary);
  } catch (const std::runtime_error& error) {
    throw DatabaseError(std::string("Cannot load the PostgreSQL client library: ") + error.what(), 0);
  }
}

void* Find(const SharedLibrary& library, const char* name) {
  try {
    return library.Symbol(name);
  } catch (const std::runtime_error& error) {
    throw DatabaseError(std::string("The PostgreSQL client library ") + error.what(), 0);
  }
}

#ifdef _WIN32
// While libpq connects it may open files (the password file, a service
// file, TLS keys) through PostgreSQL's own open(), which writes
// "unrecognized win32 error code: N" on its C runtime's standard error for
// a Windows error that it has no errno for (as when a function of
// ntdll.dll that it looks up is missing and no stand-in could be lent:
// LibPqNtdll.h). That text is not the program's: while libpq connects,
// descriptor 2 of the universal C runtime, which PostgreSQL's builds use,
// leads to NUL. The program writes through its own C runtime (msvcrt.dll),
// and nothing meanwhile. Both runtimes got the same handle from
// GetStdHandle: it is kept from being closed while the descriptor is moved.
class MutedCrtStandardError {
 public:
  MutedCrtStandardError() {
    const HMODULE crt = ::GetModuleHandleW(L"ucrtbase.dll");
    if (crt == nullptr) return;
    dup_ = Function<int(int)>(crt, "_dup");
    dup2_ = Function<int(int, int)>(crt, "_dup2");
    close_ = Function<int(int)>(crt, "_close");
    flush_ = Function<int(FILE*)>(crt, "fflush");
    const auto open = Function<int(const char*, int, ...)>(crt, "_open");
    const auto os_handle = Function<std::intptr_t(int)>(crt, "_get_osfhandle");
    if (!dup_ || !dup2_ || !close_ || !flush_ || !open || !os_handle) return;
    standard_error_ = ::GetStdHandle(STD_ERROR_HANDLE);
    flush_(nullptr);
    const auto shared = reinterpret_cast<HANDLE>(os_handle(2));
    DWORD flags = 0;
    if (shared == INVALID_HANDLE_VALUE || !::GetHandleInformation(shared, &flags)) return;
    const int nul = open("NUL", _O_WRONLY);
    if (nul < 0) return;
    saved_ = dup_(2);
    if (saved_ >= 0) {
      ::SetHandleInformation(shared, HANDLE_FLAG_PROTECT_FROM_CLOSE, HANDLE_FLAG_PROTECT_FROM_CLOSE);
      if (dup2_(nul, 2) != 0) {
        close_(saved_);
        saved_ = -1;
      }
      ::SetHandleInformation(shared, HANDLE_FLAG_PROTECT_FROM_CLOSE, flags & HANDLE_FLAG_PROTECT_FROM_CLOSE);
    }
    close_(nul);
  }
  ~MutedCrtStandardError() {
    if (saved_ < 0) return;
    flush_(nullptr);  // what is buffered goes to NUL too
    dup2_(saved_, 2);
    close_(saved_);
    // Moving descriptor 2 may have set the process's standard error handle.
    ::SetStdHandle(STD_ERROR_HANDLE, standard_error_);
  }
  MutedCrtStandardError(const MutedCrtStandardError&) = delete;
  MutedCrtStandardError& operator=(const MutedCrtStandardError&) = delete;

 private:
  template <typename Signature>
  static Signature* Function(HMODULE crt, const char* name) {
    return reinterpret_cast<Signature*>(reinterpret_cast<void*>(::GetProcAddress(crt, name)));
  }

  int (*dup_)(int) = nullptr;
  int (*dup2_)(int, int) = nullptr;
  int (*close_)(int) = nullptr;
  int (*flush_)(FILE*) = nullptr;
  HANDLE standard_error_ = nullptr;
  int saved_ = -1;
};

decltype(&::PQconnectdbParams) connect_with_texts = nullptr;

PGconn* ConnectQuietly(const char* const* keywords, const char* const* values, int expand_dbname) {
  const MutedCrtStandardError muted;
  return connect_with_texts(keywords, values, expand_dbname);
}

// libpq for Windows follows the reason of a failed socket call with its
// Windows error code, as in "Connection refused (0x0000274D/10061)"; the
// texts are those of Linux, without it. Each message is used at once, so
// one copy per thread holds it.
char* WithoutSocketErrorCodes(const char* message) {
  thread_local std::string text;
  text = message != nullptr ? message : "";
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t at = 0; (at = text.find(" (0x", at)) != std::string::npos;) {
    std::size_t end = at + 4;
    while (end < text.size() && end - at - 4 < 8 && hex(text[end])) ++end;
    bool code = end - at - 4 == 8 && end < text.size() && text[end] == '/';
    const std::size_t digits = ++end;
    while (code && end < text.size() && digit(text[end])) ++end;
    code = code && end > digits && end < text.size() && text[end] == ')';
    if (code) {
      text.erase(at, end + 1 - at);
    } else {
      ++at;
    }
  }
  return text.data();
}

decltype(&::PQerrorMessage) error_message_with_codes = nullptr;
decltype(&::PQresultErrorMessage) result_error_message_with_codes = nullptr;

char* ErrorMessage(const PGconn* conn) { return WithoutSocketErrorCodes(error_message_with_codes(conn)); }
char* ResultErrorMessage(const PGresult* result) {
  return WithoutSocketErrorCodes(result_error_message_with_codes(result));
}
#endif

LibPq FindAll(const SharedLibrary& library) {
  LibPq functions{};
#define QUORVANE_FIND(name) functions.name = reinterpret_cast<decltype(&::name)>(Find(library, #name));
  QUORVANE_LIBPQ_FUNCTIONS(QUORVANE_FIND)
#undef QUORVANE_FIND
#ifdef _WIN32
  // Before the first connection, the first time libpq may open a file.
  LendLibPqMissingNtdllFunctions(reinterpret_cast<const void*>(functions.PQconnectdbParams));
  connect_with_texts = std::exchange(functions.PQconnectdbParams, ConnectQuietly);
  error_message_with_codes = std::exchange(functions.PQerrorMessage, ErrorMessage);
  result_error_message_with_codes = std::exchange(functions.PQresultErrorMessage, ResultErrorMessage);
#endif
  return functions;
}

// Members are set in order: the library first, then its functions; a
// function that is missing unloads the library again.
struct LoadedLibPq {
  SharedLibrary library = OpenLibrary();
  LibPq functions = FindAll(library);
};

}  // namespace

const LibPq& Pq() {
  // Never unloaded, so that a connection closed while the program ends still
  // finds PQfinish. A failed load is tried again at the next call.
  static const LoadedLibPq* const loaded = new LoadedLibPq();
  return loaded->functions;
}

}  // namespace quorvane
