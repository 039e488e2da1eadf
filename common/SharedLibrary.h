#pragma once

#include <string>

namespace quorvane {

// A shared library, loaded for the life of the object.
//
// POSIX: `name` is found as dlopen finds it (a bare name through the system's
// library path, or a path). Windows: `name` is looked for only in the folder
// of the program's own file, never in the current folder or along PATH, so a
// stray copy elsewhere cannot stand in for it; the DLLs that it needs are
// looked for in that folder first.
class SharedLibrary {
 public:
  // Throws std::runtime_error whose text names the library (on Windows with
  // the full path looked at) and says why it cannot be loaded.
  explicit SharedLibrary(const std::string& name);
  ~SharedLibrary();
  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of `symbol`, never null. Throws std::runtime_error
  // "LIBRARY lacks SYMBOL." when the library does not have it.
  void* Symbol(const char* symbol) const;

 private:
  void* handle_ = nullptr;
  std::string path_;
};

}  // namespace quorvane
