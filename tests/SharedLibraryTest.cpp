#include "common/SharedLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "support/TempDir.h"

namespace quorvane {
namespace {

// QUORVANE_TEST_LIBRARY: the test library as the program names it, a path on
// POSIX, a bare name (found beside the test program) on Windows.

std::string LoadError(const std::string& name) {
  try {
    SharedLibrary library(name);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "loaded";
}

TEST(SharedLibraryTest, FindsAndCallsAFunctionOfTheLibrary) {
  SharedLibrary library(QUORVANE_TEST_LIBRARY);
  const auto answer = reinterpret_cast<int (*)()>(library.Symbol("quorvane_test_answer"));
  EXPECT_EQ(answer(), 42);
  // Moving hands the loaded library on; the moved-from object unloads nothing.
  SharedLibrary moved(std::move(library));
  EXPECT_EQ(reinterpret_cast<int (*)()>(moved.Symbol("quorvane_test_answer"))(), 42);
}

TEST(SharedLibraryTest, MissingSymbolIsNamed) {
  const SharedLibrary library(QUORVANE_TEST_LIBRARY);
  try {
    library.Symbol("quorvane_no_such_function");
    FAIL() << "found a symbol that is not there";
  } catch (const std::runtime_error& error) {
    // The library as it was loaded: the name given (POSIX) or its full path.
    const std::string text = error.what();
    const std::string name = std::filesystem::path(QUORVANE_TEST_LIBRARY).filename().string();
    EXPECT_NE(text.find(name + " lacks quorvane_no_such_function."), std::string::npos) << text;
  }
}

TEST(SharedLibraryTest, MissingLibraryIsNamedWithTheReason) {
  const std::string error = LoadError("quorvane-no-such-library.dll");
  EXPECT_NE(error.find("quorvane-no-such-library.dll: "), std::string::npos) << error;
#ifdef _WIN32
  // Looked for beside the program, and the user is told where: a full path.
  EXPECT_TRUE(error.ends_with("\\quorvane-no-such-library.dll: no such file")) << error;
  EXPECT_EQ(error.find(":\\"), 1u) << error;
#endif
}

TEST(SharedLibraryTest, ACopyInTheCurrentFolderIsNotLoadedByName) {
  // A bare name never picks up a library from wherever the user happens to
  // be: on Windows only the program's folder counts.
  testing::TempDir dir;
  const std::filesystem::path library(QUORVANE_TEST_LIBRARY_FILE);
  const std::string name = "quorvane-elsewhere" + library.extension().string();
  std::filesystem::copy_file(library, dir.Path(name));
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path(""));
  const std::string error = LoadError(name);
  std::filesystem::current_path(previous);
  EXPECT_NE(error, "loaded");
}

}  // namespace
}  // namespace quorvane
