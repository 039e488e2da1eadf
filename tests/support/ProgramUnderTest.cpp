/*
 * Picks the program a test runs: the built one, or its namesake in the folder that an environment
 * variable names.
 */
#include "support/ProgramUnderTest.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace quorvane::testing {

const char* ProgramUnderTest(const char* built) {
  const char* folder = std::getenv("QUORVANE_TEST_PROGRAMS");
  if (folder == nullptr || *folder == '\0') return built;
  // Tests run programs from several threads at once.
  static std::mutex mutex;
  static std::map<std::string, std::string> programs;
  const std::lock_guard lock(mutex);
  // Map entries never move, so returned pointers stay valid as others are added. With folder "/w",
  // "/build/tool" becomes "/w/tool", worked out once and then kept.
  auto [entry, added] = programs.try_emplace(built);
  if (added) entry->second = (std::filesystem::path(folder) / std::filesystem::path(built).filename()).string();
  return entry->second.c_str();
}

bool WindowsProgramsUnderTest() {
  const char* folder = std::getenv("QUORVANE_TEST_PROGRAMS");
  return folder != nullptr && *folder != '\0';
}

}  // namespace quorvane::testing
