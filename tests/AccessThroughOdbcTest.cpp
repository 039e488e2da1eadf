// The Windows programs open a Jet or ACE file through ODBC's Access drivers:
// Jet's own first, the Access Database Engine's when that is not installed
// (an ACE file only through the latter), and one text naming them when none
// is. Under Wine no Access driver exists, so each case registers stand-ins
// in a private odbcinst.ini whose libraries are missing: which library the
// driver manager could not load tells which driver was tried. The Linux
// programs read Access files through libmdb (JetDatabaseTest).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "database/jet/AccessFile.h"
#include "support/RunProgram.h"
#include "support/ScopedVariable.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::RunProgram;
using testing::ScopedVariable;
using testing::TempDir;

constexpr char kJetDriver[] = "Microsoft Access Driver (*.mdb)";
constexpr char kAceDriver[] = "Microsoft Access Driver (*.mdb, *.accdb)";

// The first line that each program writes for a database it cannot open.
struct Program {
  const char* name;
  std::function<std::string(const std::string& definitions, const std::string& database)> text;
};

const Program kPrograms[] = {
    {"quorvane",
     [](const std::string& definitions, const std::string& database) {
       const auto result = RunProgram(QUORVANE_BINARY, {definitions, database});
       EXPECT_EQ(result.exit_code, 0);
       const auto lines = result.ErrLines();
       EXPECT_EQ(lines.size(), 3u) << result.err;
       EXPECT_EQ(lines.back(), "ProcessOriginalCourseDefinition returned FALSE.");
       // The load says it once, as a sentence that ends with what it means for the blocks.
       constexpr std::string_view kNoBlock = ". No block is stored until it can be opened.";
       std::string text = lines.size() > 1 ? lines[1] : result.err;
       EXPECT_TRUE(text.ends_with(kNoBlock)) << text;
       if (text.ends_with(kNoBlock)) text.resize(text.size() - kNoBlock.size());
       return text;
     }},
    {"quorvane-check --database",
     [](const std::string& definitions, const std::string& database) {
       const auto result = RunProgram(QUORVANE_CHECK_BINARY, {"--database", database, definitions});
       EXPECT_EQ(result.exit_code, 2);
       const std::string prefix = "quorvane-check: ";
       EXPECT_TRUE(result.err.starts_with(prefix) && result.err.ends_with("\n")) << result.err;
       return result.err.substr(std::min(prefix.size(), result.err.size()), result.err.find('\n') - prefix.size());
     }},
    {"quorvane-export",
     [](const std::string&, const std::string& database) {
       const auto result = RunProgram(QUORVANE_EXPORT_BINARY, {database});
       EXPECT_EQ(result.exit_code, 2);
       EXPECT_EQ(result.out, "");
       const std::string prefix = "quorvane-export: ";
       EXPECT_TRUE(result.err.starts_with(prefix) && result.err.ends_with("\n")) << result.err;
       return result.err.substr(std::min(prefix.size(), result.err.size()), result.err.find('\n') - prefix.size());
     }},
};

struct Case {
  const char* name;
  const char* file;                 // its extension tells nothing: the header does
  AccessFormat format;
  std::vector<const char*> drivers;  // registered, each with a library of its own that is missing
  const char* tried;                 // the library that the text names, or nullptr: no driver installed
};

TEST(AccessThroughOdbcTest, AccessFilesGoToTheFirstInstalledAccessDriverAndTextsNameTheFile) {
  if (!testing::WindowsProgramsUnderTest()) GTEST_SKIP() << "the Windows programs' route (scripts/test-windows)";
  const Case cases[] = {
      {"Jet file, no Access driver", "courses.mdb", AccessFormat::kJet, {}, nullptr},
      {"Jet file, Jet's driver", "courses.mdb", AccessFormat::kJet, {kJetDriver, kAceDriver}, "jet-driver.so"},
      {"Jet file, only the engine's driver", "courses.mdb", AccessFormat::kJet, {kAceDriver}, "ace-driver.so"},
      {"ACE file, only Jet's driver", "courses.accdb", AccessFormat::kAce, {kJetDriver}, nullptr},
      {"ACE file, both drivers", "courses.accdb", AccessFormat::kAce, {kJetDriver, kAceDriver}, "ace-driver.so"},
      // A path that a connection string must brace, with a Jet header.
      {"Jet file named with ;, = and spaces", "my courses;PWD=x.db", AccessFormat::kJet, {kAceDriver},
       "ace-driver.so"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string drivers;
    for (const char* driver : c.drivers) {
      drivers += std::string("[") + driver + "]\nDriver=" + dir.Path(driver == kJetDriver ? "jet-driver.so" : "ace-driver.so") +
                 "\n\n";
    }
    dir.Write("odbcinst.ini", drivers);
    const ScopedVariable system_setup("ODBCSYSINI", dir.Path(""));
    const ScopedVariable data_sources("ODBCINI", dir.Write("odbc.ini", ""));
    const std::string header = c.format == AccessFormat::kAce ? "Standard ACE DB" : "Standard Jet DB";
    const std::string database = dir.Write(c.file, std::string("\0\1\0\0", 4) + header + '\0' + std::string(4076, '\0'));
    const std::string definitions = dir.Write("defs.txt", "#NewOriginalCourse\nOriginalCourseID OC1\n#END\n");
    for (const Program& program : kPrograms) {
      SCOPED_TRACE(std::string(c.name) + ", " + program.name);
      const std::string text = program.text(definitions, database);
      if (c.tried == nullptr) {
        EXPECT_EQ(text, AccessDriverMissingText(database, c.format));
      } else {
        // The driver manager's own words: it could not load the library.
        EXPECT_TRUE(text.starts_with("Cannot open course database " + database + ": ")) << text;
        EXPECT_NE(text.find(dir.Path(c.tried)), std::string::npos) << text;
      }
    }
  }
}

// The text when no driver could be tried, word for word: the drivers that
// were, and what a 64-bit program needs.
TEST(AccessThroughOdbcTest, MissingDriverTextNamesTheDriversTried) {
  const std::string note = "; a 64-bit program needs the 64-bit Access Database Engine (Jet's driver is 32-bit only)";
  EXPECT_EQ(AccessDriverMissingText(R"(C:\courses\player.mdb)", AccessFormat::kJet),
            R"x(Cannot open course database C:\courses\player.mdb: neither ODBC driver "Microsoft Access Driver )x"
            R"x((*.mdb)" nor "Microsoft Access Driver (*.mdb, *.accdb)" is installed)x" + note);
  EXPECT_EQ(AccessDriverMissingText(R"(C:\courses\player.accdb)", AccessFormat::kAce),
            R"x(Cannot open course database C:\courses\player.accdb: ODBC driver "Microsoft Access Driver )x"
            R"x((*.mdb, *.accdb)" is not installed)x" + note);
}

}  // namespace
}  // namespace quorvane
