// The round trip as a property: for generated course databases of rows that
// the definition file can carry, loading quorvane-export's output into an
// empty database made by quorvane-createdb gives the same rows byte for
// byte, and exporting that database gives the same file.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <span>

#include "common/TextEncoding.h"
#include "support/RunProgram.h"
#include "support/TestDatabases.h"

namespace quorvane {
namespace {

using testing::RunProgram;
using Lines = std::vector<std::string>;
using Value = std::optional<std::string>;

// What texts are made of: ASCII with the file format's own characters
// (quotes, semicolons, '#', tabs, backslashes, a carriage return, which
// ends no line on its own), what a load stores for Windows-1252 bytes
// (filled in below), and other scripts. Those from kFirstOfKey on are not
// white space.
constexpr int kFirstOfKey = 14;
std::vector<std::string> Pieces() {
  std::vector<std::string> pieces = {"a", "Z", "7", " ", "-", ".", "\"", "'", ";", "#", "\\", "\t", "\r",
                                     "ModuleName", "#END", "Мир", "漢字", "😀", "عربي", "ñ"};
  for (int byte = 0x80; byte <= 0xFF; byte += 7) {
    pieces.push_back(Windows1252ToUtf8(std::string(1, static_cast<char>(byte))));
  }
  return pieces;
}

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool Chance(int percent) { return Between(1, 100) <= percent; }

  std::string Text(int pieces) {
    std::string text;
    for (int i = 0; i < pieces; ++i) text += pieces_[static_cast<std::size_t>(Between(0, static_cast<int>(pieces_.size()) - 1))];
    return text;
  }

  // A key: its ends are not white space, which a load would trim.
  std::string Id(std::set<std::string>& taken) {
    for (;;) {
      std::string id = Text(Between(0, 6));
      id = pieces_[static_cast<std::size_t>(Between(kFirstOfKey, static_cast<int>(pieces_.size()) - 1))] + id + "x";
      if (taken.insert(id).second) return id;
    }
  }

  // A name: none, or a text that may begin or end with white space.
  Value Name() {
    if (Chance(15)) return std::nullopt;
    std::string name = Text(Between(1, 12));
    if (Chance(20)) name = "  " + name;
    if (Chance(20)) name += " \t";
    return name;
  }

  Value States() { return Chance(30) ? std::nullopt : Value(std::string(static_cast<std::size_t>(Between(1, 40)), '0')); }

  Value Setting(std::span<const std::string_view> allowed) {
    if (Chance(30)) return std::nullopt;
    return std::string(allowed[static_cast<std::size_t>(Between(0, static_cast<int>(allowed.size()) - 1))]);
  }

 private:
  std::mt19937 random_;
  std::vector<std::string> pieces_ = Pieces();
};

constexpr std::string_view kOnOff[] = {"ON", "OFF"};
constexpr std::string_view kAudio[] = {"ON", "OFF", "AUTO"};
constexpr std::string_view kFeedback[] = {"FULL", "NONE", "PARTIAL"};
constexpr std::string_view kToolbar[] = {"TEXTICONS", "TEXT", "ICONS"};

class ExportRoundTripTest : public testing::BothEnginesTest {
 protected:
  // A text as an SQL literal that both engines read byte for byte.
  std::string Literal(const Value& value) const {
    if (!value) return "NULL";
    std::string hex;
    for (const unsigned char c : *value) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      hex += kDigits[c >> 4];
      hex += kDigits[c & 15];
    }
    return IsPostgres() ? "convert_from('\\x" + hex + "'::bytea, 'UTF8')" : "CAST(X'" + hex + "' AS TEXT)";
  }

  // Fills `database` with rows that the format can carry.
  void Generate(unsigned seed, const testing::TestDatabase& database) const {
    Generator generate(seed);
    std::set<std::string> original_ids;
    std::set<std::string> course_ids;
    std::string sql = "BEGIN;";  // one commit, not one per row
    const int originals = generate.Between(1, 20);
    for (int o = 0; o < originals; ++o) {
      const std::string original = generate.Id(original_ids);
      sql += R"(INSERT INTO "OriginalCourse" VALUES ()" + Literal(original) + "," + Literal(generate.Name()) + "," +
             Literal(generate.States()) + "," + Literal(generate.States()) + ");";
      for (int c = generate.Between(0, 3); c > 0; --c) {
        const std::string course = generate.Id(course_ids);
        sql += R"(INSERT INTO "Course" VALUES ()" + Literal(course) + "," + Literal(generate.Name()) + "," +
               Literal(original) + "," + Literal(generate.Setting(kOnOff)) + "," + Literal(generate.Setting(kAudio)) +
               "," + Literal(generate.Setting(kFeedback)) + "," + Literal(generate.Setting(kOnOff)) + "," +
               Literal(generate.Setting(kOnOff)) + "," + Literal(generate.Setting(kToolbar)) + ");";
        for (int m = 1, modules = generate.Between(0, 6); m <= modules; ++m) {
          sql += R"(INSERT INTO "ModuleNames" VALUES ()" + Literal(course) + "," + std::to_string(m) + "," +
                 Literal(generate.Name()) + ");";
        }
      }
    }
    database.Exec(sql + "COMMIT;");
  }

  // Every row of the three tables, each value as the hex of its bytes.
  Lines Rows(const testing::TestDatabase& database) const {
    const auto hex = [&](const std::string& column) {
      const std::string quoted = "\"" + column + "\"";
      return "CASE WHEN " + quoted + " IS NULL THEN 'NULL' ELSE " +
             (IsPostgres() ? "upper(encode(convert_to(" + quoted + "::text, 'UTF8'), 'hex'))" : "hex(" + quoted + ")") +
             " END";
    };
    const std::pair<const char*, std::vector<std::string>> tables[] = {
        {"OriginalCourse", {"OriginalCourseID", "Name", "BlankTopicStates", "BlankActionStates"}},
        {"Course",
         {"CourseID", "Name", "OriginalCourseID", "RecommendedAssistantStatus", "RecommendedAudioMode",
          "RecommendedFeedbackLevel", "RecommendedPrePostStatus", "RecommendedQuizStatus",
          "RecommendedToolbarDisplay"}},
        {"ModuleNames", {"CourseID", "ModuleNumber", "Name"}},
    };
    Lines rows;
    for (const auto& [table, columns] : tables) {
      std::string select;
      for (const std::string& column : columns) select += (select.empty() ? "" : ", ") + hex(column);
      for (const std::string& row : database.Query("SELECT " + select + " FROM \"" + table + "\" ORDER BY 1, 2")) {
        rows.push_back(std::string(table) + ":" + row);
      }
    }
    return rows;
  }
};

TEST_P(ExportRoundTripTest, LoadingTheExportGivesTheSameRowsByteForByte) {
  const unsigned rounds = IsPostgres() ? 3 : 10;
  for (unsigned seed = 1; seed <= rounds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    testing::TempDir dir;
    const auto source = testing::MakeTestDatabase(GetParam(), dir, "source.db");
    source->CreateTables();
    Generate(seed, *source);
    const auto exported = RunProgram(QUORVANE_EXPORT_BINARY, {source->Name()});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    ASSERT_EQ(exported.err, "");

    const auto target = testing::MakeTestDatabase(GetParam(), dir, "target.db");
    ASSERT_EQ(RunProgram(QUORVANE_CREATEDB_BINARY, {target->Name()}).exit_code, 0);
    const auto load = RunProgram(QUORVANE_BINARY, {dir.Write("courses.txt", exported.out), target->Name()});
    ASSERT_EQ(load.exit_code, 0) << load.err.substr(0, 3000);
    EXPECT_EQ(load.err.find("FALSE"), std::string::npos) << load.err;
    EXPECT_EQ(Rows(*target), Rows(*source));

    const auto again = RunProgram(QUORVANE_EXPORT_BINARY, {target->Name()});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out.substr(again.out.find('\n')), exported.out.substr(exported.out.find('\n')));
    if (HasFailure()) break;
  }
}

QUORVANE_ON_BOTH_ENGINES(ExportRoundTripTest);

}  // namespace
}  // namespace quorvane
