// Legacy Jet (.mdb) course databases, read through libmdb: the fixtures'
// rows exactly (NULL apart from empty texts, long memos whole, numbers at
// the ends of 16 bits), names in any letter case, a clear refusal of every
// other surprise, never a byte written; and the programs on them: a check,
// a load refused, an export that moves them to SQLite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "database/jet/AccessFile.h"
#include "database/open/CourseDatabases.h"
#include "database/DatabaseError.h"
#include "database/jet/JetReader.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::TempDir;
using Rows = std::vector<std::string>;

// The tests compare what the reader and the built programs make of small fixture databases with
// results written out by hand. Some open a database in process through OpenCourseDatabaseToRead or
// JetReader; others start the check, load and export programs and compare exit codes and both
// output streams. Damaged files are made on the spot: Patched, Mutant and Cut read a fixture,
// alter the bytes in memory and write the result into a TempDir, so the fixtures themselves stay
// as they are. The offsets used for this belong to the exact bytes of the present fixtures; a
// fixture that is made anew needs new offsets.
const std::string kJetData = QUORVANE_SOURCE_DIR "/tests/data/jet/";

// The order of the names here is the order of the fields in each joined row of kFixtureRows, so a
// change to one needs the same change to the other.
constexpr std::string_view kOriginalColumns[] = {"[OriginalCourseID]", "[Name]", "[BlankTopicStates]",
                                                 "[BlankActionStates]"};
constexpr SortKey kByOriginalCourse[] = {{"[OriginalCourseID]"}};
constexpr std::string_view kCourseColumns[] = {
    "[CourseID]", "[Name]", "[OriginalCourseID]", "[RecommendedAssistantStatus]", "[RecommendedAudioMode]",
    "[RecommendedFeedbackLevel]", "[RecommendedPrePostStatus]", "[RecommendedQuizStatus]",
    "[RecommendedToolbarDisplay]"};
constexpr SortKey kByCourse[] = {{"[CourseID]"}};
constexpr std::string_view kModuleColumns[] = {"[CourseID]", "[ModuleNumber]", "[Name]"};
// The module number is sorted as a number, which puts -32768, 7 and 32767 in the order
// kFixtureRows expects. Sorted as text, 32767 would come before 7.
constexpr SortKey kByModule[] = {{"[CourseID]"}, {"[ModuleNumber]", /*text=*/false}};
// The empty fourth member gives no filter columns, so each statement selects its whole table.
// AllRows walks the array from first to last, which sets the order of the tables in kFixtureRows.
const Statement kTables[] = {
    {Statement::Kind::kSelect, "[OriginalCourse]", kOriginalColumns, {}, kByOriginalCourse},
    {Statement::Kind::kSelect, "[Course]", kCourseColumns, {}, kByCourse},
    {Statement::Kind::kSelect, "[ModuleNames]", kModuleColumns, {}, kByModule},
};

// Every row of the three tables, columns joined by '|', NULL as "(NULL)".
Rows AllRows(const std::string& path) {
  auto engine = OpenCourseDatabaseToRead(path);
  // One transaction spans the scans of all three tables.
  TransactionGuard transaction(*engine);
  Rows rows;
  std::vector<ColumnText> row;
  for (const Statement& table : kTables) {
    auto cursor = engine->Scan(table, {});
    while (cursor->Next(row)) {
      std::string text(table.table);
      // An empty text adds only its '|', while NULL adds "|(NULL)". The row EMPTY-STATES, with two
      // empty texts and then a NULL, so becomes "|EMPTY-STATES|||(NULL)". A value that held a '|'
      // or the text "(NULL)" itself could not be told apart; the fixtures have none.
      for (const ColumnText& value : row) text += "|" + value.value_or("(NULL)");
      rows.push_back(text);
    }
  }
  return rows;
}

// Binary mode keeps every byte as it is on each platform, which the comparisons before and after a
// run depend on. A file that cannot be opened gives an empty string, not an error.
std::string Bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A copy of a fixture with `bytes` written at `offset`, where `was` stood.
std::string Patched(const TempDir& dir, const std::string& fixture, std::size_t offset, std::string_view was,
                    std::string_view bytes) {
  std::string data = Bytes(kJetData + fixture);
  // An EXPECT is used because the fatal ASSERT macros work only in functions that return void. The
  // patch is therefore still written after a mismatch, but the test is already marked as failed.
  EXPECT_EQ(data.substr(offset, was.size()), was) << "the fixture is not the one the patch was made for";
  // As many bytes are replaced as are written, so the file keeps its length and the other offsets
  // stay valid.
  data.replace(offset, bytes.size(), bytes);
  return dir.Write("patched.mdb", data);
}

// Offsets in course-V2000.mdb: the catalog's name of [ModuleNames], the
// type of [ModuleNames].[ModuleNumber] and the name of [ModuleNames].[Name]
// in the table's definition (Jet 4 keeps names as UTF-16).
constexpr std::size_t kModuleNamesCatalogName = 0xE7C2;
// The definitions of neighbouring columns lie 25 bytes apart here: the type of
// [ModuleNames].[CourseID], the column before, is patched at this offset less 25.
constexpr std::size_t kModuleNumberType = 0x1E070;
constexpr std::size_t kModuleNameColumnName = 0x1E0D0;
// The page (bits 8 and up of a 32-bit number) where the memo
// [OriginalCourse].[BlankTopicStates] of LONG-STATES begins, in
// course-V2000.mdb: page 38 of its 45.
constexpr std::size_t kLongStatesMemoPage = 151299 + 5;

// Each character is followed by a zero byte, low byte first, so "Name" becomes 8 bytes. This holds
// for ASCII only. The braces matter: std::string(c, '\0') would instead make a string of c zero
// bytes.
std::string Utf16(std::string_view ascii) {
  std::string text;
  for (const char c : ascii) text += std::string{c, '\0'};
  return text;
}

// The rows stand in the order of kTables and, within a table, of its sort keys. Both course
// fixtures are held to this one list, and other tests count on its details: the gap after module
// 2, the course without a module 1, and the empty texts beside NULLs.
const Rows kFixtureRows = {
    "[OriginalCourse]|EMPTY-STATES|||(NULL)",
    "[OriginalCourse]|LONG-STATES|Five thousand topic states|" + std::string(5000, '0') + "|(NULL)",
    "[OriginalCourse]|O'REILLY-Ü|Überblick: „Zitate“, 'quotes' and \"double\" — Мир 漢字|0|(NULL)",
    "[OriginalCourse]|WORD-BASICS|Word Processing Basics|000|00",
    "[Course]|COURSE-NULLS|Only some settings|O'REILLY-Ü|(NULL)|OFF|(NULL)|(NULL)|(NULL)|ICONS",
    "[Course]|WORD-BASICS-FAST|Word Processing Basics (fast track)|WORD-BASICS|ON|AUTO|FULL|OFF|ON|TEXTICONS",
    "[ModuleNames]|COURSE-NULLS|-32768|Lowest number",
    "[ModuleNames]|COURSE-NULLS|7|(NULL)",
    "[ModuleNames]|COURSE-NULLS|32767|Highest number",
    "[ModuleNames]|WORD-BASICS-FAST|1|Getting started",
    "[ModuleNames]|WORD-BASICS-FAST|2|Typing and editing",
    "[ModuleNames]|WORD-BASICS-FAST|5|A gap before me (3 and 4 missing)",
};

TEST(JetDatabaseTest, EachFormatGivesTheFixturesRowsExactly) {
  for (const char* fixture : {"course-V2000.mdb", "course-V2003.mdb"}) {
    SCOPED_TRACE(fixture);
    EXPECT_EQ(AccessFormatOf(kJetData + fixture), AccessFormat::kJet);
    EXPECT_EQ(AllRows(kJetData + fixture), kFixtureRows);
  }
}

TEST(JetDatabaseTest, MemosLongerThanLibmdbsValueBufferComeWhole) {
  // The file holds [OriginalCourse] alone: read by the reader itself.
  static constexpr JetColumn kColumns[] = {{"OriginalCourseID"}, {"Name"}, {"BlankTopicStates"}, {"BlankActionStates"}};
  // JetReader takes names without the brackets that a Statement carries. The 0 given to ReadRows
  // is the position of the table in this array.
  static constexpr JetTable kOriginalCourse[] = {{"OriginalCourse", kColumns}};
  JetReader reader(kJetData + "long-memo-V2000.mdb", kOriginalCourse);
  std::vector<std::vector<ColumnText>> rows;
  // Each row is copied out of the span, so that nothing below depends on the span once the
  // callback has returned.
  reader.ReadRows(0, [&](std::span<const ColumnText> row) { rows.emplace_back(row.begin(), row.end()); });
  std::string twenty_thousand_u_umlauts;
  // Each "Ü" takes two bytes in UTF-8, so the expected text is 40000 bytes long, as long as the
  // memo of zeros beside it.
  for (int i = 0; i < 20000; ++i) twenty_thousand_u_umlauts += "Ü";
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<ColumnText>{"LONG-40000", "forty thousand zeros", std::string(40000, '0'),
                                              twenty_thousand_u_umlauts}));
}

TEST(JetDatabaseTest, TableAndColumnNamesAreFoundInAnyLetterCase) {
  TempDir dir;
  std::string path = Patched(dir, "course-V2000.mdb", kModuleNamesCatalogName, Utf16("ModuleNames"),
                             Utf16("MODULENAMES"));
  // The second change is made by hand because Patched starts from the untouched fixture each time
  // and would undo the first. It covers 8 bytes, four letters of two bytes each, and goes to the
  // same path.
  std::string data = Bytes(path);
  data.replace(kModuleNameColumnName, 8, Utf16("nAME"));
  dir.Write("patched.mdb", data);
  // The rows can match unchanged because AllRows takes the table's name from its Statement, not
  // from the spelling in the file.
  EXPECT_EQ(AllRows(path), kFixtureRows);
}

// The file is made by a function, not ahead of time, so that each case writes into a directory of
// its own, which lives as long as the case runs.
struct Surprise {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // the path
  std::string text;                                 // the error, after "Cannot read Jet database PATH: "
};

TEST(JetDatabaseTest, EverySurpriseIsRefusedWithAClearText) {
  // The length is given because the text holds zero bytes; without it the string would end at the
  // first one and be empty. These 20 bytes and the 4076 zeros added below make exactly one page of
  // 4096 bytes.
  const std::string jet_header("\0\1\0\0Standard Jet DB\0", 20);
  const Surprise cases[] = {
      {"a table missing", [](const TempDir&) { return kJetData + "long-memo-V2000.mdb"; }, "it has no table [Course]"},
      {"a column missing",
       [](const TempDir& d) { return Patched(d, "course-V2000.mdb", kModuleNameColumnName, Utf16("Name"), Utf16("Nome")); },
       "it has no column [ModuleNames].[Name]"},
      {"a module number of 32 bits",
       [](const TempDir& d) { return Patched(d, "course-V2000.mdb", kModuleNumberType, "\3", "\4"); },
       "column [ModuleNames].[ModuleNumber] is of type Long Integer, where an Integer or a Byte (16 bits at most) is "
       "read"},
      {"a text column of numbers",
       [](const TempDir& d) { return Patched(d, "course-V2000.mdb", kModuleNumberType - 25, "\x0A", "\x07"); },
       "column [ModuleNames].[CourseID] is of type Double, where a Text or a Memo is read"},
      {"a Jet header and nothing else",
       [&](const TempDir& d) { return d.Write("header.mdb", jet_header + std::string(4076, '\0')); },
       "libmdb cannot read its list of tables"},
      {"the first five pages of a database",
       [](const TempDir& d) { return d.Write("cut.mdb", Bytes(kJetData + "course-V2000.mdb").substr(0, 5 * 4096)); },
       "libmdb cannot read its list of tables"},
      {"a memo whose pages lie past the end",
       [](const TempDir& d) { return Patched(d, "course-V2000.mdb", kLongStatesMemoPage, "\x26", "\xC8"); },
       "a value of [OriginalCourse].[BlankTopicStates] lies past the end of the file; the file is cut short or "
       "damaged"},
      {"an Access 2007 database",
       [](const TempDir& d) {
         // The 21 bytes of the header and 4075 more again fill one page of 4096.
         return d.Write("new.accdb", std::string("\0\1\0\0Standard ACE DB\0\2", 21) + std::string(4075, '\1'));
       },
       "it is an Access 2007 or later database (.accdb); only Jet 3 and Jet 4 (.mdb) databases are read"},
  };
  for (const auto& [name, make, text] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    // The file is made outside the try block, so an error in making it cannot pass for the refusal
    // under test.
    const std::string path = make(dir);
    try {
      // Opening alone must throw. Even the memo whose page number is changed from 38 to 200, in a
      // file of 45 pages, has to be found here, with no Scan called.
      OpenCourseDatabaseToRead(path);
      ADD_FAILURE() << "opened";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.Description(), "Cannot read Jet database " + path + ": " + text);
    }
  }
}

TEST(JetDatabaseTest, RowsAddedLastUntilTheTransactionEndsAndCommitStoresNothing) {
  TempDir dir;
  const std::string path = dir.Write("old.mdb", Bytes(kJetData + "course-V2000.mdb"));
  const std::string before = Bytes(path);
  auto engine = OpenCourseDatabaseToRead(path);
  constexpr std::string_view kId[] = {"[OriginalCourseID]"};
  const Statement insert{Statement::Kind::kInsert, "[OriginalCourse]", kId, {}};
  // The same column is both what is selected and what is filtered on, so `id` serves the insert as
  // its value and the select as its condition.
  const Statement select{Statement::Kind::kSelect, "[OriginalCourse]", kId, kId};
  const Parameter id[] = {std::string_view("NEW")};
  std::vector<ColumnText> rows;

  engine->Begin();
  engine->Insert(insert, id);
  EXPECT_EQ(engine->Select(select, id, rows), 1u) << "a dry run sees its own rows";
  // The refusal to store comes back as an outcome with a reason, not as an exception. The second
  // transaction below then shows that the added row is gone from the engine too, not only absent
  // from the file.
  const CommitOutcome outcome = engine->Commit(true);
  EXPECT_EQ(outcome.kind, CommitOutcome::Kind::kRolledBack);
  EXPECT_EQ(outcome.reason, JetReadOnlyText(path));
  engine->Begin();
  EXPECT_EQ(engine->Select(select, id, rows), 0u);
  engine->Rollback();
  EXPECT_EQ(Bytes(path), before);
}

TEST(JetDatabaseTest, CheckReadsTheDatabaseAndLoadRefusesIt) {
  TempDir dir;
  const std::string database = dir.Write("old.mdb", Bytes(kJetData + "course-V2003.mdb"));
  const std::string before = Bytes(database);
  // Against the fixture, WORD-BASICS and WORD-BASICS-FAST are there already, while NEW and NEW-C
  // are to be added. Of the four modules, 1 and 2 of WORD-BASICS-FAST are there; its "third" falls
  // into the gap at 3, and with "m" of NEW-C that makes 2 to add. "Typing" differs from the stored
  // name of module 2, which calls for the remark but not for a failing exit code.
  const std::string definitions = dir.Write("defs.txt",
                                            "#NewOriginalCourse\nOriginalCourseID WORD-BASICS\n#END\n"
                                            "#NewOriginalCourse\nOriginalCourseID NEW\n#END\n"
                                            "#NewCourse\nCourseID NEW-C\nParentCourseID NEW\nModuleName \"m\"\n#END\n"
                                            "#NewCourse\nCourseID WORD-BASICS-FAST\nParentCourseID WORD-BASICS\n"
                                            "ModuleName \"Getting started\"\nModuleName \"Typing\"\n"
                                            "ModuleName \"third\"\n#END\n");
  const auto check = testing::RunProgram(QUORVANE_CHECK_BINARY, {"--database", database, definitions});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_NE(check.out.find(definitions + ": [OriginalCourse] 1 to add, 1 there already; [Course] 1 to add, 1 there "
                           "already; [ModuleNames] 2 to add, 2 there already"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("module 2 of \"WORD-BASICS-FAST\" is in the database already named \"Typing and editing\""),
            std::string::npos)
      << check.out;

  const auto load = testing::RunProgram(QUORVANE_BINARY, {definitions, database});
  // A load that cannot open its database still exits with 0, so the refusal has to be read from
  // standard error, where it is the second line.
  EXPECT_EQ(load.exit_code, 0);
  if (testing::WindowsProgramsUnderTest()) {
    // The Windows program opens it through ODBC, and Wine has no Access driver.
    EXPECT_EQ(load.ErrLines().at(1),
              AccessDriverMissingText(database, AccessFormat::kJet) + ". No block is stored until it can be opened.");
  } else {
    EXPECT_EQ(load.ErrLines().at(1), JetReadOnlyText(database) + " No block is stored until it can be opened.");
    EXPECT_NE(load.ErrLines().at(1).find("quorvane-export"), std::string::npos);
  }
  EXPECT_EQ(Bytes(database), before);
}

// Standard error as the rows it names, without the program's name.
Rows Named(const testing::ProgramResult& result) {
  Rows lines;
  // The cut is made at the first ": ", so later colons in the message stay. Each line must contain
  // one: without it, find gives npos, npos + 2 wraps round to 1, and only the first character
  // would go.
  for (const std::string& line : result.ErrLines()) lines.push_back(line.substr(line.find(": ") + 2));
  return lines;
}

TEST(JetDatabaseTest, ExportWritesItOutAsFarAsTheFormatCarriesItAndItMovesToSqlite) {
  TempDir dir;
  const std::string jet = dir.Write("old.mdb", Bytes(kJetData + "course-V2000.mdb"));
  const auto result = testing::RunProgram(QUORVANE_EXPORT_BINARY, {jet});
  // Exit code 1 goes with an export that was written but had to change or leave out something; the
  // second export below, with nothing to remark on, gives 0.
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(Named(result),
            (Rows{"[OriginalCourse] OriginalCourseID \"EMPTY-STATES\": [Name] is an empty text, which a load never "
                   "writes; written without a value, as NULL",
                   "[OriginalCourse] OriginalCourseID \"EMPTY-STATES\": [BlankTopicStates] is an empty text, which a "
                   "load never writes; written as 0 states, which a load stores as NULL",
                   "[ModuleNames] CourseID \"COURSE-NULLS\", ModuleNumber -32768: [ModuleNumber] is below 1, and a "
                   "load numbers modules from 1; left out",
                   "[ModuleNames] CourseID \"COURSE-NULLS\", ModuleNumber 7: the course has no module 1, and a load "
                   "numbers modules from 1 without gaps; left out",
                   "[ModuleNames] CourseID \"COURSE-NULLS\", ModuleNumber 32767: the course has no module 1, and a "
                   "load numbers modules from 1 without gaps; left out",
                   "[ModuleNames] CourseID \"WORD-BASICS-FAST\", ModuleNumber 5: the course's modules stop at 2 "
                   "before it, and a load numbers modules from 1 without gaps; left out"}));
  // Each course follows the original course it belongs to. The state memos are written as their
  // lengths, so "000" becomes 3 and NULL becomes 0, and a setting that is NULL gets no line at
  // all.
  EXPECT_EQ(result.out,
            "; quorvane-export of " + jet + "\n\n" +
                "#NewOriginalCourse\nOriginalCourseID EMPTY-STATES\nNoOfBlankTopicsStates 0\nNoOfBlankActionStates 0\n"
                "#END\n\n"
                "#NewOriginalCourse\nOriginalCourseID LONG-STATES\nOriginalCourseName \"Five thousand topic states\"\n"
                "NoOfBlankTopicsStates 5000\nNoOfBlankActionStates 0\n#END\n\n"
                "#NewOriginalCourse\nOriginalCourseID O'REILLY-Ü\n"
                "OriginalCourseName \"Überblick: „Zitate“, 'quotes' and \"double\" — Мир 漢字\"\n"
                "NoOfBlankTopicsStates 1\nNoOfBlankActionStates 0\n#END\n\n"
                "#NewCourse\nCourseID COURSE-NULLS\nCourseName \"Only some settings\"\nParentCourseID O'REILLY-Ü\n"
                "AudioMode OFF\nToolbarDisplay ICONS\n#END\n\n"
                "#NewOriginalCourse\nOriginalCourseID WORD-BASICS\nOriginalCourseName \"Word Processing Basics\"\n"
                "NoOfBlankTopicsStates 3\nNoOfBlankActionStates 2\n#END\n\n"
                "#NewCourse\nCourseID WORD-BASICS-FAST\nCourseName \"Word Processing Basics (fast track)\"\n"
                "ParentCourseID WORD-BASICS\nAudioMode AUTO\nToolbarDisplay TEXTICONS\nAssistant ON\nQuizStatus ON\n"
                "PrePostStatus OFF\nFeedbackLevel FULL\nModuleName \"Getting started\"\n"
                "ModuleName \"Typing and editing\"\n#END\n\n");

  // The migration: load the file into a new SQLite database, which then
  // exports exactly so, without a word.
  const std::string sqlite = dir.Path("new.db");
  ASSERT_EQ(testing::RunProgram(QUORVANE_CREATEDB_BINARY, {sqlite}).exit_code, 0);
  const auto load = testing::RunProgram(QUORVANE_BINARY, {dir.Write("courses.txt", result.out), sqlite});
  // The exit code would say little here, since a load can exit with 0 without storing a block; its
  // messages are searched instead.
  EXPECT_EQ(load.err.find("FALSE"), std::string::npos) << load.err;
  const auto again = testing::RunProgram(QUORVANE_EXPORT_BINARY, {sqlite});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  // The first line names the database exported, which differs between the two, so the comparison
  // starts at the first line end.
  EXPECT_EQ(again.out.substr(again.out.find('\n')), result.out.substr(result.out.find('\n')));
  EXPECT_EQ(Bytes(jet), Bytes(kJetData + "course-V2000.mdb"));
}

// The mutants that once took the programs down or passed for data: made
// from the fixtures here, by offset.
std::string Mutant(const TempDir& dir, const std::string& fixture, std::size_t offset, char byte) {
  std::string data = Bytes(kJetData + fixture);
  // One byte is replaced and the length kept. Unlike Patched, this does not check what stood
  // there; an offset past the end throws.
  data.at(offset) = byte;
  return dir.Write("mutant.mdb", data);
}

// course-V2000.mdb without all but `kept` bytes of its last page.
std::string Cut(const TempDir& dir, std::size_t kept) {
  const std::string data = Bytes(kJetData + "course-V2000.mdb");
  // The fixture is 184320 bytes long, so `kept` = 100 leaves 180324 bytes, and 0 leaves 180224,
  // exactly 44 pages.
  return dir.Write("cut.mdb", data.substr(0, data.size() - 4096 + kept));
}

// The course NEW is in none of the fixtures, and the block is valid, so that what the check
// reports against depends on the database alone.
constexpr char kDefinitions[] = "#NewOriginalCourse\nOriginalCourseID NEW\n#END\n";

struct Damage {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // the path
  std::string text;  // the error after "Cannot read Jet database PATH: ", or its end
};

// quorvane-export and quorvane-check --database (run at once) each end with
// exit 2 and one text that names the file, write nothing else, and leave it
// as it was.
void ExpectBothProgramsRefuse(const Damage& damage) {
  SCOPED_TRACE(damage.name);
  TempDir dir;
  const std::string path = damage.make(dir);
  const std::string before = Bytes(path);
  const std::string definitions = dir.Write("defs.txt", kDefinitions);
  // Both programs are started before either is waited for, so they read the file at the same time,
  // and a case that runs into a time limit is waited out once, not twice.
  testing::ChildProgram export_program(QUORVANE_EXPORT_BINARY, {path});
  testing::ChildProgram check_program(QUORVANE_CHECK_BINARY, {"--database", path, definitions});
  for (testing::ChildProgram* program : {&export_program, &check_program}) {
    SCOPED_TRACE(program == &export_program ? "quorvane-export" : "quorvane-check");
    const auto result = program->Wait();
    EXPECT_EQ(result.exit_code, 2) << result.err;
    EXPECT_EQ(result.out, "");
    // This one is fatal because at(0) below needs the line.
    ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
    const std::string line = Named(result).at(0);
    const std::string start = "Cannot read Jet database " + path + ": ";
    // Start and end are tested apart, so a case may give only the end of its text and leave open
    // what stands between.
    EXPECT_EQ(line.substr(0, start.size()), start);
    EXPECT_TRUE(line.ends_with(damage.text)) << line;
  }
  EXPECT_EQ(Bytes(path), before);
}

TEST(JetDatabaseTest, AFileThatMakesLibmdbAllocateWithoutEndEndsWithinItsLimits) {
  // On the page of table properties: libmdb copies one property after
  // another for as long as memory lasts. Its reader is stopped by its quiet
  // time (10 seconds) or its memory limit, whichever comes first.
#if defined(__SANITIZE_ADDRESS__)
  // libmdb runs away only while the heap bytes it reads uninitialized there
  // are zeros, as fresh memory from the C library is; the sanitizer fills
  // them, and libmdb then reads the file.
  GTEST_SKIP() << "libmdb's runaway needs an unfilled heap";
#endif
  // Only the end of the text is given, so that it holds whichever limit stops the reader first.
  ExpectBothProgramsRefuse({"byte 0x66 at 59544 of course-V2003.mdb",
                            [](const TempDir& d) { return Mutant(d, "course-V2003.mdb", 59544, 0x66); },
                            "; the file is damaged"});
}

TEST(JetDatabaseTest, AFileCutShortIsDamaged) {
  // The first three lengths are not multiples of 4096 and are refused for that. The last file is
  // made of whole pages, so the damage shows only when the rows read, 0, are compared with the 6
  // that are expected.
  const Damage cases[] = {
      {"100 bytes of the last page", [](const TempDir& d) { return Cut(d, 100); },
       "it is 180324 bytes long, not whole pages of 4096 bytes; the file is cut short or damaged"},
      {"2000 bytes of the last page", [](const TempDir& d) { return Cut(d, 2000); },
       "it is 182224 bytes long, not whole pages of 4096 bytes; the file is cut short or damaged"},
      {"4000 bytes of the last page", [](const TempDir& d) { return Cut(d, 4000); },
       "it is 184224 bytes long, not whole pages of 4096 bytes; the file is cut short or damaged"},
      // The rows of [ModuleNames] were on it.
      {"the last page missing", [](const TempDir& d) { return Cut(d, 0); },
       "libmdb read 0 of the 6 rows of [ModuleNames]; the file may be damaged"},
  };
  for (const Damage& damage : cases) ExpectBothProgramsRefuse(damage);
}

TEST(JetDatabaseTest, NothingLibmdbPrintsReachesTheProgramsOutput) {
  // libmdb takes the changed byte for an unknown property and dumps the
  // page in hex to standard output; the rows themselves are whole, so both
  // programs say exactly what they say of the fixture.
  TempDir dir;
  const std::string fixture = dir.Write("mutant.mdb", Bytes(kJetData + "course-V2000.mdb"));
  TempDir mutant_dir;
  // Mutant uses a fixed file name, so in the directory of the plain copy it would overwrite that
  // copy; hence the second TempDir.
  const std::string mutant = Mutant(mutant_dir, "course-V2000.mdb", 96955, '\xFF');
  const std::string definitions = dir.Write("defs.txt", kDefinitions);
  const auto without_paths = [&](std::string text, const std::string& path) {
    // The search goes on from where the replacement was put in, so each occurrence is replaced.
    // The path must not be empty, or the loop would not end.
    for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at)) {
      text.replace(at, path.size(), "DATABASE");
    }
    return text;
  };
  const auto export_fixture = testing::RunProgram(QUORVANE_EXPORT_BINARY, {fixture});
  const auto export_mutant = testing::RunProgram(QUORVANE_EXPORT_BINARY, {mutant});
  EXPECT_EQ(export_mutant.exit_code, export_fixture.exit_code);
  EXPECT_EQ(without_paths(export_mutant.out, mutant), without_paths(export_fixture.out, fixture));
  // The remarks of an export name tables and keys, not the database, so they are compared without
  // replacing paths.
  EXPECT_EQ(export_mutant.err, export_fixture.err);
  const auto check_fixture = testing::RunProgram(QUORVANE_CHECK_BINARY, {"--database", fixture, definitions});
  const auto check_mutant = testing::RunProgram(QUORVANE_CHECK_BINARY, {"--database", mutant, definitions});
  EXPECT_EQ(check_mutant.exit_code, check_fixture.exit_code);
  EXPECT_EQ(without_paths(check_mutant.out, mutant), without_paths(check_fixture.out, fixture));
  EXPECT_EQ(without_paths(check_mutant.err, mutant), without_paths(check_fixture.err, fixture));
  // The dump is looked for directly as well, because the comparisons above would also hold if both
  // runs printed one.
  EXPECT_EQ(check_mutant.out.find("0000x"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
