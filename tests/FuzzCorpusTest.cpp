// Replays the fuzzer's seed corpus and every input that once broke it
// through the fuzz target itself, so that a fixed fault stays fixed in every
// build, also without clang. A broken rule aborts the test program.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace quorvane {
namespace {

TEST(FuzzCorpusTest, EveryKeptInputLoadsAndKeepsTheRules) {
  LLVMFuzzerInitialize(nullptr, nullptr);
  int replayed = 0;
  for (const char* folder : {"corpus", "crashes"}) {
    const std::filesystem::path path = std::filesystem::path(QUORVANE_SOURCE_DIR) / "fuzz" / folder;
    if (!std::filesystem::exists(path)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      const std::string bytes(std::istreambuf_iterator<char>(file), {});
      std::fprintf(stderr, "replaying %s\n", entry.path().filename().string().c_str());
      EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace quorvane
