// The ODBC engine: its connection strings, texts, and loads through the
// SQLite and PostgreSQL drivers that agree with the native engines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/odbc/OdbcConnectionString.h"
#include "common/Utf16Text.h"
#include "support/OdbcFixture.h"
#include "support/PostgresFixture.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/TestDatabases.h"

namespace quorvane {
namespace {

using testing::EngineKind;
using testing::RunProgram;
using Lines = std::vector<std::string>;

// The prefix counts only at the very start and only with its colon, so "odbc" alone and
// "./odbc:DSN=x" are not ODBC names.
TEST(OdbcConnectionStringTest, OdbcPrefixInAnyCaseSelectsTheEngine) {
  const std::pair<const char*, bool> cases[] = {
      {"odbc:DSN=courses", true}, {"ODBC:DSN=courses", true}, {"Odbc:", true},
      {"odbc", false},           {"./odbc:DSN=x", false},    {"courses.db", false},
      {"postgresql://h/db", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(IsOdbcDatabase(name), expected) << name;
  // Only the prefix is cut off, in whichever case it was written; the rest goes on unchanged.
  EXPECT_EQ(OdbcConnectionString("ODBC:DSN=a;UID=b"), "DSN=a;UID=b");
}

// Each pair holds a name as given and as it is shown. Key spelling and the other pairs stay, while
// the value gives way to ***, along with any space after it. A key must match whole, so OldPWD
// keeps its value. Inside braces }} stands for one literal brace, so {se;c}}ret} is a single value
// and its semicolon ends nothing. An empty password shows *** too.
TEST(OdbcConnectionStringTest, PasswordsAreMaskedAndNothingElse) {
  const std::pair<const char*, const char*> cases[] = {
      {"odbc:DSN=courses", "odbc:DSN=courses"},
      {"odbc:DSN=c;UID=u;PWD=secret", "odbc:DSN=c;UID=u;PWD=***"},
      {"odbc:DSN=c;pwd=secret;UID=u", "odbc:DSN=c;pwd=***;UID=u"},
      {"odbc:DSN=c; Password = secret ;UID=u", "odbc:DSN=c; Password = ***;UID=u"},
      {"odbc:DSN=c;PWD={se;c}}ret};UID=u", "odbc:DSN=c;PWD=***;UID=u"},
      {"odbc:PWD=", "odbc:PWD=***"},
      {"odbc:DSN=c;OldPWD=kept", "odbc:DSN=c;OldPWD=kept"},
      // A conninfo in braces that psqlodbc hands to libpq.
      {"odbc:DSN=c;pqopt={password=s3cret sslmode=require}", "odbc:DSN=c;pqopt={password=*** sslmode=require}"},
      {"odbc:DSN=c;pqopt={sslmode=require  PASSWORD = 'a b\\' c'};UID=u",
       "odbc:DSN=c;pqopt={sslmode=require  PASSWORD = ***};UID=u"},
      {"odbc:DSN=c;pqopt={password={x}}y}}", "odbc:DSN=c;pqopt={password=***}"},
      {R"(odbc:Driver={Microsoft Access Driver (*.mdb)};Dbq=C:\courses\player.mdb)",
       R"(odbc:Driver={Microsoft Access Driver (*.mdb)};Dbq=C:\courses\player.mdb)"},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(ShownOdbc(name).Text(), shown) << name;
}

// A file's path as a Dbq value: braced where it would otherwise end the pair
// or start another, and read back as one value (a ";PWD=" inside it is not
// a password pair).
TEST(OdbcConnectionStringTest, PathsBecomeOneValue) {
  // Left is the path, right its Dbq value. A space or a tab is enough to bring on the braces, and
  // a closing brace inside them is doubled: C:\{old}\p.mdb becomes {C:\{old}}\p.mdb}. An empty
  // path stays empty, without braces.
  const std::pair<const char*, const char*> cases[] = {
      {R"(C:\courses\player.mdb)", R"(C:\courses\player.mdb)"},
      {R"(C:\Course files\player.mdb)", R"({C:\Course files\player.mdb})"},
      {R"(C:\a;PWD=x\p.mdb)", R"({C:\a;PWD=x\p.mdb})"},
      {R"(C:\{old}\p.mdb)", R"({C:\{old}}\p.mdb})"},
      {"C:\\a}b=c.mdb", "{C:\\a}}b=c.mdb}"},
      {"tab\there.mdb", "{tab\there.mdb}"},
      {"", ""},
  };
  for (const auto& [path, value] : cases) {
    EXPECT_EQ(OdbcValue(path), value) << path;
    // A real password pair follows the path. If the value ended too early or too late, part of the
    // path would be masked or the last PWD=s would stay readable.
    const std::string name = "odbc:Dbq=" + OdbcValue(path) + ";PWD=s";
    EXPECT_EQ(ShownOdbc(name).Text(), "odbc:Dbq=" + OdbcValue(path) + ";PWD=***") << path;
  }
}

TEST(OdbcConnectionStringTest, MessagesLoseThePasswordsTheyQuote) {
  // Scrub belongs to an object made from the name because it has to know that name's passwords: a
  // message may quote the bare word s3cret with no PWD= in front of it.
  const ShownOdbc shown("odbc:DSN=c;UID=u;PWD={s3cret}");
  // The name gives the password in braces, but a driver may quote it with or without them, and
  // both forms come out as ***. A message that quotes no password returns unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"[Driver]login failed for DSN=c;UID=u;PWD={s3cret}", "[Driver]login failed for DSN=c;UID=u;PWD=***"},
      {"connect string 'DSN=c;PWD=s3cret' refused", "connect string 'DSN=c;PWD=***' refused"},
      {"password \"s3cret\" is wrong", "password \"***\" is wrong"},
      {"[unixODBC]Data source name not found", "[unixODBC]Data source name not found"},
  };
  for (const auto& [message, scrubbed] : cases) EXPECT_EQ(shown.Scrub(message), scrubbed) << message;
  // The conninfo writes the password in single quotes and the message does not, so the value to
  // look for is p w without its quotes.
  const ShownOdbc braced("odbc:DSN=c;pqopt={host=h password='p w'}");
  EXPECT_EQ(braced.Scrub("password \"p w\" is wrong"), "password \"***\" is wrong");
}

TEST(Utf16TextTest, RoundTripsAndRepairsWhatIsMalformed) {
  // The last pair lies beyond U+FFFF: four bytes in UTF-8 and a surrogate pair in UTF-16, so pairs
  // must be split on the way in and joined on the way back.
  const std::pair<std::string, std::u16string> cases[] = {
      {"", u""}, {"Word", u"Word"}, {"Ü€", u"Ü€"}, {"\xF0\x9F\x93\x9A", u"\U0001F4DA"},
  };
  for (const auto& [utf8, utf16] : cases) {
    EXPECT_EQ(Utf8ToUtf16(utf8), utf16) << utf8;
    EXPECT_EQ(Utf16ToUtf8(utf16), utf8) << utf8;
  }
  // A lead byte that the text ends on becomes one U+FFFD, and the letter before it is kept.
  EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD");  // an encoded surrogate
  // The high surrogate is followed by x instead of a low one. It alone is replaced, by the three
  // UTF-8 bytes of U+FFFD, and the x is not swallowed with it.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xD800}) + u"x"), "\xEF\xBF\xBDx");
}

// Blocks of every kind that a load meets: Unicode and Windows-1252 texts,
// a memo-long value sent in several pieces, rows there already, a missing
// parent and a module list.
std::string VariedDefinitions() {
  // A load stores OC1, OC2 and C1 with three modules. The second OC1 block is a repeat, C2 names a
  // parent that does not exist, and the last block offers C1 one module when it has three. The
  // literal breaks off after \x9C because the hex escape would otherwise take in the "be" of
  // "ber".
  return "#NewOriginalCourse\nOriginalCourseID OC1\nOriginalCourseName \"Grundkurs \xC3\x9C" "ber \xE2\x82\xAC\"\n"
         "NoOfBlankTopicsStates 3\nNoOfBlankActionStates 2\n#END\n"
         "#NewOriginalCourse\nOriginalCourseID OC2\nOriginalCourseName \"Caf\xE9 \x93quoted\x94\"\n"
         "NoOfBlankTopicsStates 9000\n#END\n"
         "#NewOriginalCourse\nOriginalCourseID OC1\n#END\n"
         "#NewCourse\nCourseID C1\nCourseName \"Course \xF0\x9F\x93\x9A\"\nParentCourseID OC1\nAudioMode ON\n"
         "ToolbarDisplay TEXT\nModuleName \"One\"\nModuleName \"Two\"\nModuleName \"\xC3\xA9t\xC3\xA9\"\n#END\n"
         "#NewCourse\nCourseID C2\nParentCourseID NOPE\nModuleName \"Lost\"\n#END\n"
         "#NewCourse\nCourseID C1\nParentCourseID OC1\nModuleName \"One\"\n#END\n";
}

// Puts the table's name before each row and sorts by the first two columns, so that the contents
// of two databases compare as plain lists, whatever order the engines would return rows in.
Lines AllRows(const testing::TestDatabase& database) {
  Lines rows;
  for (const char* table : {"OriginalCourse", "Course", "ModuleNames"}) {
    for (const std::string& row : database.Query(std::string(R"(SELECT * FROM ")") + table + R"(" ORDER BY 1, 2)")) {
      rows.push_back(std::string(table) + ":" + row);
    }
  }
  return rows;
}

// Each backend twice: natively and through its ODBC driver.
class OdbcAgreesTest : public ::testing::TestWithParam<std::pair<EngineKind, EngineKind>> {
 protected:
  void SetUp() override {
    // Both kinds of a pair use the same backend, so the first one tells for both whether
    // PostgreSQL is needed.
    if (testing::OnPostgres(GetParam().first)) QUORVANE_NEED_POSTGRES();
  }
  testing::TempDir dir_;
};
// The lambda names the instances after their backend. GoogleTest needs these names to be unique,
// so a further pair on the same backend would need a name of its own.
INSTANTIATE_TEST_SUITE_P(Backends, OdbcAgreesTest,
                         ::testing::Values(std::pair{EngineKind::kSqlite, EngineKind::kOdbcSqlite},
                                           std::pair{EngineKind::kPostgres, EngineKind::kOdbcPostgres}),
                         [](const auto& info) { return testing::OnPostgres(info.param.first) ? "Postgres" : "Sqlite"; });

TEST_P(OdbcAgreesTest, ARunThroughOdbcStoresTheSameRowsWithTheSameTexts) {
  const auto native = testing::MakeTestDatabase(GetParam().first, dir_, "native.db");
  const auto odbc = testing::MakeTestDatabase(GetParam().second, dir_, "odbc.db");
  const std::string defs = dir_.Write("varied.txt", VariedDefinitions());
  for (const auto* database : {native.get(), odbc.get()}) {
    // Both databases get their tables under their native names, so only the load itself differs
    // between the two.
    ASSERT_EQ(RunProgram(QUORVANE_CREATEDB_BINARY, {database->NativeName()}).exit_code, 0);
  }
  // The second run meets the rows of the first, so the texts for rows that are there already are
  // compared as well.
  for (int run = 0; run < 2; ++run) {
    const auto native_run = RunProgram(QUORVANE_BINARY, {defs, native->Name()});
    const auto odbc_run = RunProgram(QUORVANE_BINARY, {defs, odbc->Name()});
    EXPECT_EQ(odbc_run.ErrLines(), native_run.ErrLines()) << "run " << run;
    EXPECT_EQ(odbc_run.exit_code, 0);
  }
  const Lines rows = AllRows(*native);
  // Two original courses, one course and its three modules; repeats and the second run add
  // nothing. Without this count two empty databases would pass as agreeing.
  EXPECT_EQ(rows.size(), 2u + 1u + 3u) << ::testing::PrintToString(rows);
  EXPECT_EQ(AllRows(*odbc), rows);
}

// A data source that cannot be reached is one line per writer, the
// password masked, and the run goes on.
TEST(OdbcErrorsTest, UnreachableDataSourcesAreOneLineWithoutThePassword) {
  testing::UseTestOdbcSetup();
  testing::TempDir dir;
  const std::string defs = dir.Write("defs.txt", "#NewOriginalCourse\nOriginalCourseID OC1\n#END\n");
  // Each pair holds a name and a part of the reason that must be reported for it. The last one
  // names a database file that was not created.
  const std::pair<std::string, std::string> cases[] = {
      {"odbc:DSN=no-such-source;UID=u;PWD=hunter2", "Data source name not found"},
      {"odbc:Driver={No Such Driver};PWD={hunter2}", "Can't open lib 'No Such Driver'"},
      {"odbc:", "Data source name not found"},
      {testing::OdbcSqliteName(dir.Path("missing.db")) + ";PWD=hunter2", "[SQLite]connect failed"},
  };
  for (const auto& [name, reason] : cases) {
    const auto result = RunProgram(QUORVANE_BINARY, {defs, name});
    EXPECT_EQ(result.exit_code, 0);
    const Lines lines = result.ErrLines();
    // The file holds a single block, so there is one writer and one line of cause, between the
    // line that finds the block and the line that reports its failure.
    ASSERT_EQ(lines.size(), 3u) << result.err;
    EXPECT_EQ(lines[0], "Found Original Course definition.");
    // Searching backwards from position 0 finds the text only at the start of the line, so the
    // masked name must stand right there.
    EXPECT_EQ(lines[1].rfind("Cannot open course database " + ShownOdbc(name).Text() + ": ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(reason), std::string::npos) << lines[1];
    // The whole output is searched, since the driver's own reason could quote the password too.
    EXPECT_EQ(result.err.find("hunter2"), std::string::npos) << result.err;
    EXPECT_EQ(lines[2], "ProcessOriginalCourseDefinition returned FALSE.");
  }
}

// ODBC passes a connection string's length in 16 bits: a longer one is
// refused whole rather than cut to a string that opens some other file.
TEST(OdbcErrorsTest, AConnectionStringLongerThanOdbcCarriesIsRefused) {
  testing::UseTestOdbcSetup();
  testing::TempDir dir;
  const auto database = testing::MakeTestDatabase(EngineKind::kSqlite, dir, "courses.db");
  // The tables exist and are empty. If a shortened string did open this database, the load would
  // store OC1 and the count at the end would be 1.
  database->CreateTables();
  const std::string defs = dir.Write("defs.txt", "#NewOriginalCourse\nOriginalCourseID OC1\n#END\n");
  // Wrapped so that 65,536 more characters leave a short head and the
  // database's name in the part past 16 bits.
  const std::string name = testing::OdbcSqliteName(dir.Path("courses.db")) + ";Timeout=" +
                           std::string(65'536, '1') + ";PWD=hunter2";
  const auto load = RunProgram(QUORVANE_BINARY, {defs, name});
  const Lines lines = load.ErrLines();
  // A failure shows only the first 400 characters, as a message that quoted the name would run
  // past 65,000.
  ASSERT_EQ(lines.size(), 3u) << load.err.substr(0, 400);
  // 32767 is the largest signed 16-bit number; the row of digits alone goes past it.
  EXPECT_NE(lines[1].find(" UTF-16 units long, and ODBC passes at most 32767 to a driver"), std::string::npos);
  EXPECT_EQ(load.err.find("hunter2"), std::string::npos);
  // The export reads where the load writes, and it must refuse the same name instead of reading
  // whatever a shortened one opens.
  const auto exported = RunProgram(QUORVANE_EXPORT_BINARY, {name});
  EXPECT_EQ(exported.exit_code, 2);
  EXPECT_NE(exported.err.find("ODBC passes at most 32767"), std::string::npos) << exported.err.substr(0, 400);
  EXPECT_EQ(database->Query(R"(SELECT count(*) FROM "OriginalCourse")"), Lines{"0"});
}

TEST(OdbcErrorsTest, CheckTriesTheLoadOnAnOdbcDatabaseAndChangesNothing) {
  testing::TempDir dir;
  const auto database = testing::MakeTestDatabase(EngineKind::kOdbcSqlite, dir);
  database->CreateTables();
  const std::string defs = dir.Write("defs.txt", VariedDefinitions());
  const auto result = RunProgram(QUORVANE_CHECK_BINARY, {"--database", database->Name(), defs});
  EXPECT_EQ(result.exit_code, 1) << result.err;  // the course without its original course
  // OC1 stands in the file twice, yet the line says 2 to add and 0 there already: the repeated
  // block does not count as a row found in the database.
  EXPECT_NE(result.out.find("[OriginalCourse] 2 to add, 0 there already; [Course] 1 to add"), std::string::npos)
      << result.out;
  // The rows announced above must not remain after the check.
  EXPECT_EQ(database->Query(R"(SELECT count(*) FROM "OriginalCourse")"), Lines{"0"});
  const auto bad = RunProgram(QUORVANE_CHECK_BINARY, {"--database", "odbc:DSN=no-such-source;PWD=hunter2", defs});
  // A database that cannot be opened gives 2, apart from the 1 for definitions that have a
  // problem.
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.err.find("hunter2"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace quorvane
