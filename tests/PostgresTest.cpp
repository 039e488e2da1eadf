// The PostgreSQL engine: URIs and their passwords, a server that is down or
// refuses the login, quorvane-createdb, locks, failed commits and broken
// connections. The cases shared with SQLite are in ProgramTest and
// RecordWritersTest.
#include <arpa/inet.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <functional>
#include <sstream>

#include "PostgresCourseDatabaseSchema.h"
#include "database/CourseDatabaseWriters.h"
#include "database/open/CourseDatabases.h"
#include "database/postgres/PostgresConnection.h"
#include "database/postgres/PostgresUri.h"
#include "support/Await.h"
#include "support/CourseArguments.h"
#include "support/LoadFiles.h"
#include "support/PostgresFixture.h"
#include "support/Recorders.h"
#include "support/RunProgram.h"
#include "support/ScopedVariable.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::CapturingChannel;
using testing::RunProgram;
using testing::TempDir;
using Lines = std::vector<std::string>;

const char* const kTwoBlocks = "#NewOriginalCourse\nOriginalCourseID OC1\n#END\n#NewCourse\nCourseID C1\n#END\n";

// The texts of a run of kTwoBlocks into the database `shown` that cannot
// be opened: `text` says it once, and the second block names the database.
Lines TwoBlocksFailing(const std::string& text, const std::string& shown) {
  return {"Found Original Course definition.", text, "ProcessOriginalCourseDefinition returned FALSE.",
          "Found Course definition.", "The course database " + shown + " cannot be opened, as said above.",
          "ProcessCourseDefinition returned FALSE."};
}

// What the load adds to the text of a server that refused the connection.
constexpr const char* kRefusedAdvice =
    " Check that the server runs, and its host and port. No block is stored until it can be opened.";

// The password of a URI of the form scheme://user:password@...; empty when
// it has none there.
std::string PasswordOf(const std::string& uri) {
  const std::size_t start = uri.find("://") + 3;
  const std::size_t at = uri.find('@', start);
  const std::size_t colon = uri.find(':', start);
  if (at == std::string::npos || colon == std::string::npos || colon > at) return "";
  return uri.substr(colon + 1, at - colon - 1);
}

// A URI of the form scheme://user:password@host:port/dbname as a libpq
// connection string; empty when it has another form.
std::string ConnectionStringOf(const std::string& uri) {
  std::string rest = uri.substr(uri.find("://") + 3);
  const std::size_t at = rest.find('@');
  const std::size_t slash = rest.find('/');
  if (at == std::string::npos || slash == std::string::npos || at > slash || rest.find_first_of("?%[") != std::string::npos) {
    return "";
  }
  const std::string user = rest.substr(0, at);
  const std::string host = rest.substr(at + 1, slash - at - 1);
  const std::size_t colon = user.find(':');
  const std::size_t port = host.rfind(':');
  std::string text = "dbname=" + rest.substr(slash + 1) + " host=" + host.substr(0, port) + " user=" + user.substr(0, colon);
  if (port != std::string::npos) text += " port=" + host.substr(port + 1);
  if (colon != std::string::npos) text += " password = '" + user.substr(colon + 1) + "'";
  return text;
}

// A socket listening on a free port of 127.0.0.1 that never answers; closed
// with the object. Close it at once for a port where nothing listens.
class SilentServer {
 public:
  SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { Close(); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int Port() const { return port_; }
  // True once a client has connected, within `timeout`.
  bool Connected(std::chrono::milliseconds timeout) const {
    pollfd listening{fd_, POLLIN, 0};
    return ::poll(&listening, 1, static_cast<int>(timeout.count())) == 1;
  }
  // Takes the connections made so far and closes them; returns how many.
  int DropConnections() const {
    int dropped = 0;
    while (Connected(std::chrono::milliseconds(0))) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) break;
      ::close(client);
      ++dropped;
    }
    return dropped;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  int port_ = 0;
};

TEST(PostgresUriTest, PostgresSchemesInAnyCaseAndConnectionStringsNameAServer) {
  const std::pair<std::string, bool> cases[] = {
      {"postgresql://host/db", true},
      {"postgres://host", true},
      {"postgresql://", true},
      {"PostgreSQL://host/db", true},
      {"POSTGRES://host", true},
      {"host=db dbname=courses", true},
      {" dbname = courses", true},
      {"password='a b' host=db", true},
      {"courses.db", false},
      {"postgresql:/host/db", false},
      {"./postgresql://h/db", false},
      {"/srv/postgres://x.db", false},
      {"./host=x.db", false},  // how a file of such a name is given
      {"run=3.db", false},     // not a libpq keyword
      {"Host=db", false},      // libpq's keywords are in lower case
      {"my host=x.db", false},
      {"host", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(IsPostgresDatabase(text), expected) << text;
}

TEST(PostgresUriTest, PasswordsAreNeverShown) {
  struct Case {
    std::string database;
    std::string shown;
    std::string message;   // a text made from the connection text
    std::string scrubbed;  // that text as it may be shown
  };
  const Case cases[] = {
      {"postgresql://ann:s3cret@db.example:5433/courses", "postgresql://ann@db.example:5433/courses",
       R"(invalid token: "s3cret")", R"(invalid token: "***")"},
      {"postgres://ann:p%40ss@host/db?sslmode=require&password=other", "postgres://ann@host/db?sslmode=require",
       R"("p@ss", "p%40ss", "other")", R"("***", "***", "***")"},
      {"postgresql://host/db?application_name=x&%70assword=hidden&connect_timeout=2",
       "postgresql://host/db?application_name=x&connect_timeout=2", R"(token "hidden")", R"(token "***")"},
      {"postgresql://host/db?password=only", "postgresql://host/db", R"("only")", R"("***")"},
      {"postgresql://ann:pw:with:colons@h1:5432,h2:5433/db", "postgresql://ann@h1:5432,h2:5433/db",
       R"("pw:with:colons")", R"("***")"},
      {"postgresql://:secret@host", "postgresql://@host", R"("secret")", R"("***")"},
      {"postgresql://ann@host/db", "postgresql://ann@host/db", "ann on host", "ann on host"},
      {"postgresql://host/a:b@c", "postgresql://host/a:b@c", "a:b@c", "a:b@c"},  // '@' after '/': no user
      // Only the password's place is masked: a short one garbles nothing.
      {"postgresql://ann:e@host/db", "postgresql://ann@host/db", "connection to server at \"host\" failed",
       "connection to server at \"host\" failed"},
      // libpq quotes the whole URI in some texts, with its scheme in lower case.
      {"postgresql://ann:pw@[::1/db", "postgresql://ann@[::1/db", R"(in URI: "postgresql://ann:pw@[::1/db")",
       R"(in URI: "postgresql://ann@[::1/db")"},
      {"POSTGRESQL://loader:S3cret-pw@db/courses", "POSTGRESQL://loader@db/courses",
       R"(URI: "postgresql://loader:S3cret-pw@db/courses")", R"(URI: "POSTGRESQL://loader@db/courses")"},
      {"Postgres://loader@db/courses?sslmode=require&Password=one&password=two",
       "Postgres://loader@db/courses?sslmode=require", R"("one" "two")", R"("***" "***")"},
      // Connection strings: the pair goes, with the white space before it.
      {"host=db password=S3cret dbname=courses", "host=db dbname=courses", R"("S3cret")", R"("***")"},
      {"password=S3cret  host=db", "host=db", "S3cret", "S3cret"},  // unquoted: not a password's place
      {"host=db password = 'a \\' b'", "host=db", R"("a ' b")", R"("***")"},
      {"host=db password='open quote dbname=x", "host=db", "", ""},
      {"dbname=c password='' port=5", "dbname=c port=5", "", ""},
      {"dbname=c password= port=5", "dbname=c", "", ""},  // as libpq reads it, "port=5" is the password
      {"host=db\tpassword=x\\ y\tport=5", "host=db\tport=5", R"("x y")", R"("***")"},
      {"hostx=db PassWord=p", "hostx=db", "", ""},  // not recognised, still masked
      // SQLite paths are shown as they are.
      {"/srv/my  courses.db", "/srv/my  courses.db", "courses", "courses"},
      {"c.db\nx", "c.db\nx", "", ""},
  };
  for (const auto& [database, shown, message, scrubbed] : cases) {
    const ShownUri shown_uri(database);
    EXPECT_EQ(shown_uri.Text(), shown) << database;
    EXPECT_EQ(shown_uri.Scrub(message), scrubbed) << database;
  }
}

TEST(PostgresUriTest, MessagesAreShownOnOneLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"ERROR:  bad row\nDETAIL:  Failing row contains (x).\n", "ERROR:  bad row DETAIL:  Failing row contains (x)."},
      {"connection failed: refused\n\tIs the server running?\n", "connection failed: refused Is the server running?"},
      {"  \n\n", ""},
      {"one line", "one line"},
  };
  for (const auto& [message, line] : cases) EXPECT_EQ(OneLine(message), line) << message;
}

TEST(PostgresFailureTest, ServerThatIsDownIsExplainedAndTheRunGoesOn) {
  SilentServer nothing;
  nothing.Close();
  const std::string port = std::to_string(nothing.Port());
  TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  const auto result = RunProgram(QUORVANE_BINARY, {dir.Write("defs.txt", kTwoBlocks),
                                                   "postgresql://ann:never-shown@127.0.0.1:" + port + "/courses"});
  // Refused at once: no wait to connect again, which would last the 30 s
  // of a connection that broke. The run itself takes milliseconds, so a
  // third of that wait is room for a machine hundreds of times slower.
  EXPECT_LT(std::chrono::steady_clock::now() - started, DatabaseSettings().reconnect_wait / 3);
  EXPECT_EQ(result.exit_code, 0);
  const std::string error = "Cannot open course database postgresql://ann@127.0.0.1:" + port +
                            "/courses: connection to server at \"127.0.0.1\", port " + port +
                            " failed: Connection refused Is the server running on that host and accepting TCP/IP "
                            "connections?";
  EXPECT_EQ(result.ErrLines(),
            TwoBlocksFailing(error + kRefusedAdvice, "postgresql://ann@127.0.0.1:" + port + "/courses"));
  EXPECT_EQ(result.err.find("never-shown"), std::string::npos);
}

TEST(PostgresFailureTest, SettingThatLibPqRefusesIsExplainedOnce) {
  TempDir dir;
  const std::string uri = "postgresql://ann@127.0.0.1:1/courses?sslmode=bogus";
  const auto result = RunProgram(QUORVANE_BINARY, {dir.Write("defs.txt", kTwoBlocks), uri});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.ErrLines(),
            TwoBlocksFailing("Cannot open course database " + uri +
                                 ": invalid sslmode value: \"bogus\". sslmode is one of disable, allow, prefer, "
                                 "require, verify-ca and verify-full. No block is stored until it can be opened.",
                             uri));
}

TEST(PostgresFailureTest, LoginWithoutAPasswordGivesOnlyTheProgramsOwnTexts) {
  // Without a password in the URI libpq looks for a password file, which on
  // Windows may write a text of its own on standard error (under Wine
  // "unrecognized win32 error code: 127", without a line end).
  SilentServer nothing;
  nothing.Close();
  const std::string port = std::to_string(nothing.Port());
  const std::string uri = "postgresql://ann@127.0.0.1:" + port + "/courses";
  const std::string error = "Cannot open course database " + uri + ": connection to server at \"127.0.0.1\", port " +
                            port +
                            " failed: Connection refused Is the server running on that host and accepting TCP/IP "
                            "connections?";
  TempDir dir;
  const std::string definitions = dir.Write("defs.txt", kTwoBlocks);
  const auto loaded = RunProgram(QUORVANE_BINARY, {definitions, uri});
  EXPECT_EQ(loaded.exit_code, 0);
  EXPECT_EQ(loaded.ErrLines(), TwoBlocksFailing(error + kRefusedAdvice, uri));
  const auto created = RunProgram(QUORVANE_CREATEDB_BINARY, {uri});
  EXPECT_EQ(created.exit_code, 1);
  EXPECT_EQ(created.ErrLines(), Lines{"quorvane-createdb: " + error});
  const auto checked = RunProgram(QUORVANE_CHECK_BINARY, {"--database", uri, definitions});
  EXPECT_EQ(checked.exit_code, 2);
  EXPECT_EQ(checked.ErrLines(), Lines{"quorvane-check: " + error});
}

TEST(PostgresFailureTest, EveryFormOfTheDatabaseIsShownWithoutItsPassword) {
  // Each form reaches the server (nothing listens there); the texts show it
  // without the password, and only there, so a short password garbles none.
  SilentServer nothing;
  nothing.Close();
  const std::string port = std::to_string(nothing.Port());
  const std::string refused = ": connection to server at \"127.0.0.1\", port " + port +
                              " failed: Connection refused Is the server running on that host and accepting TCP/IP "
                              "connections?";
  const std::pair<std::string, std::string> cases[] = {
      {"POSTGRESQL://loader:S3cret-pw@127.0.0.1:" + port + "/courses", "POSTGRESQL://loader@127.0.0.1:" + port + "/courses"},
      {"Postgres://loader@127.0.0.1:" + port + "/courses?password=S3cret-pw",
       "Postgres://loader@127.0.0.1:" + port + "/courses"},
      {"host=127.0.0.1 port=" + port + " password=S3cret-pw dbname=courses",
       "host=127.0.0.1 port=" + port + " dbname=courses"},
      {"password='S3cret pw' host=127.0.0.1 port=" + port, "host=127.0.0.1 port=" + port},
      {"postgresql://loader:e@127.0.0.1:" + port + "/courses", "postgresql://loader@127.0.0.1:" + port + "/courses"},
  };
  TempDir dir;
  const std::string definitions = dir.Write("defs.txt", kTwoBlocks);
  for (const auto& [database, shown] : cases) {
    const auto result = RunProgram(QUORVANE_BINARY, {definitions, database});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.ErrLines(), TwoBlocksFailing("Cannot open course database " + shown + refused + kRefusedAdvice, shown))
        << database;
    EXPECT_EQ(result.err.find("S3cret"), std::string::npos) << result.err;
  }
}

// While the program waits for a server that never answers, its standard
// descriptors: each started closed, each must be /dev/null by then rather
// than the connection to the server, which would get the program's texts.
TEST(PostgresFailureTest, ClosedStandardStreamsNeverBecomeTheServerConnection) {
  SilentServer silent;
  // No connect timeout: each program waits for the server until the test
  // has looked at its descriptors and killed it.
  const std::string uri =
      "postgresql://ann@127.0.0.1:" + std::to_string(silent.Port()) + "/courses?connect_timeout=0";
  TempDir dir;
  const std::string definitions = dir.Write("defs.txt", kTwoBlocks);
  const std::pair<std::string, std::vector<std::string>> programs[] = {
      {QUORVANE_BINARY, {definitions, uri}},
      {QUORVANE_CREATEDB_BINARY, {uri}},
      {QUORVANE_CHECK_BINARY, {"--database", uri, definitions}},
  };
  testing::RunOptions options;
  options.closed_descriptors = {0, 1, 2};
  for (const auto& [program, arguments] : programs) {
    SCOPED_TRACE(program);
    testing::ChildProgram child(program, arguments, options);
    ASSERT_TRUE(silent.Connected(testing::kHangBound));
    const std::string fds = "/proc/" + std::to_string(child.Pid()) + "/fd/";
    for (const int fd : {0, 1, 2}) {
      std::error_code error;
      EXPECT_EQ(std::filesystem::read_symlink(fds + std::to_string(fd), error).string(), "/dev/null") << "fd " << fd;
    }
    child.Kill(SIGKILL);
    child.Wait();
    silent.DropConnections();
  }
}

TEST(PostgresFailureTest, ServerThatNeverAnswersCostsOneTimeoutNotOnePerWriter) {
  SilentServer silent;
  TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  const auto result = RunProgram(QUORVANE_BINARY, {dir.Write("defs.txt", kTwoBlocks),
                                                   "postgresql://ann@127.0.0.1:" + std::to_string(silent.Port()) +
                                                       "/courses"});
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // One attempt to connect, by the first writer; the others take its answer.
  // Each attempt costs a whole timeout, since the server never answers.
  EXPECT_EQ(silent.DropConnections(), 1);
  // It waited out the timeout, which a busy machine only lengthens; libpq
  // counts it in whole seconds of the clock, so it may end a second early.
  EXPECT_GE(elapsed, kPostgresConnectTimeout - std::chrono::seconds(1));
  EXPECT_EQ(result.exit_code, 0);
  const Lines lines = result.ErrLines();
  ASSERT_EQ(lines.size(), 6u) << result.err;
  EXPECT_NE(lines[1].find("timeout expired"), std::string::npos) << result.err;
  EXPECT_EQ(lines, TwoBlocksFailing(lines[1], "postgresql://ann@127.0.0.1:" + std::to_string(silent.Port()) + "/courses"))
      << "the writers after the first take its answer";
}

// Cases that need the test server: each has a database of its own.
class PostgresServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVANE_NEED_POSTGRES();
    database_ = std::make_unique<testing::PostgresDatabase>();
  }
  void CreateTables() const { database_->Exec(kPostgresCourseDatabaseSchema); }
  Lines Rows(const std::string& sql) const { return database_->Query(sql); }

  std::unique_ptr<testing::PostgresDatabase> database_;
  CapturingChannel channel_;
};

// A trigger refuses every 50th course of a batch. The refusal names the
// line of the COPY, so that each refused block costs a few transactions,
// not the dozen or so of halving a batch of 1,000 blocks down to it.
TEST_F(PostgresServerTest, RefusedRowsOfABatchAreFoundInAFewTransactionsEach) {
  CreateTables();
  database_->Exec(R"(CREATE FUNCTION refuse_some() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF substr(NEW."CourseID", 2)::int % 50 = 7 THEN RAISE EXCEPTION 'course % refused', NEW."CourseID"; END IF;
  RETURN NEW;
END $$;
CREATE TRIGGER refuse_some BEFORE INSERT ON "Course" FOR EACH ROW EXECUTE FUNCTION refuse_some();)");
  const std::string transactions =
      "SELECT xact_commit + xact_rollback FROM pg_stat_database WHERE datname = current_database()";
  const long before = std::stol(Rows(transactions).at(0));
  TempDir dir;
  const auto result = RunProgram(QUORVANE_BINARY, {dir.Write("defs.txt", testing::CoursePairs(0, 500, 2)),
                                                   database_->Uri()});
  EXPECT_EQ(result.exit_code, 0) << result.err.substr(0, 3000);
  const Lines lines = result.ErrLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ProcessCourseDefinition returned FALSE."), 10) << result.err;
  EXPECT_EQ(Rows(R"(SELECT count(*) FROM "Course")"), Lines{"490"});
  EXPECT_LT(std::stol(Rows(transactions).at(0)) - before, 10 * 5);
}

TEST_F(PostgresServerTest, WrongPasswordIsExplainedWithoutAPassword) {
  CreateTables();
  TempDir dir;
  const std::string wrong = testing::WithPassword(database_->Uri(), "Wrong-Pa55word");
  const auto result = RunProgram(QUORVANE_BINARY, {dir.Write("defs.txt", kTwoBlocks), wrong});
  const Lines lines = result.ErrLines();
  if (lines.size() == 2 && !testing::PostgresRequired()) {
    GTEST_SKIP() << "the test server lets this role in without a password";
  }
  ASSERT_EQ(lines.size(), 6u) << result.err;
  EXPECT_EQ(lines, TwoBlocksFailing(lines[1], ShownUri(wrong).Text()));
  EXPECT_EQ(lines[1].rfind("Cannot open course database " + ShownUri(wrong).Text() + ": ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("password authentication failed"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("Check the user and the password"), std::string::npos) << lines[1];
  EXPECT_EQ(result.err.find("Wrong-Pa55word"), std::string::npos) << result.err;
  EXPECT_EQ(result.exit_code, 0);
}

TEST_F(PostgresServerTest, ErrorTextsOfTheServerNameNoPassword) {
  // No tables: every writer meets the server's error, on a URI that holds
  // the password of the test server (when it has one).
  TempDir dir;
  const auto result = RunProgram(QUORVANE_BINARY, {dir.Write("defs.txt", kTwoBlocks), database_->Uri()});
  ASSERT_EQ(result.ErrLines().size(), 6u) << result.err;
  EXPECT_NE(result.ErrLines()[1].find(R"(relation "OriginalCourse" does not exist)"), std::string::npos)
      << result.err;
  EXPECT_NE(result.ErrLines()[1].find("quorvane-createdb " + ShownUri(database_->Uri()).Text()), std::string::npos)
      << result.err;
  EXPECT_EQ(result.ErrLines()[4],
            "The course database " + ShownUri(database_->Uri()).Text() + " lacks a course table, as said above.");
  const std::string password = PasswordOf(database_->Uri());
  if (!password.empty()) {
    EXPECT_EQ(result.err.find(password), std::string::npos);
  }
}

TEST_F(PostgresServerTest, ReadOnlyDatabaseIsExplainedOnceAndEveryBlockNamesIt) {
  CreateTables();
  database_->Exec("ALTER DATABASE \"" + database_->Name() + "\" SET default_transaction_read_only = on");
  TempDir dir;
  const auto result = RunProgram(QUORVANE_BINARY, {dir.Write("defs.txt", std::string(kTwoBlocks) + kTwoBlocks), database_->Uri()});
  EXPECT_EQ(result.exit_code, 0);
  const std::string shown = ShownUri(database_->Uri()).Text();
  const Lines lines = result.ErrLines();
  ASSERT_EQ(lines.size(), 12u) << result.err;
  EXPECT_EQ(lines[1].rfind("The course database " + shown + " refuses to write: ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("target_session_attrs=read-write"), std::string::npos) << lines[1];
  for (const std::size_t later : {4u, 7u, 10u}) {
    EXPECT_EQ(lines[later], "The course database " + shown + " refuses to write, as said above.");
  }
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& t) { return t.ends_with("returned FALSE."); }),
            4);
}

TEST_F(PostgresServerTest, CreateDbMakesTheTablesOnceAndNeverTouchesExistingOnes) {
  const auto created = RunProgram(QUORVANE_CREATEDB_BINARY, {database_->Uri()});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  EXPECT_EQ(Rows("SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() ORDER BY 1"),
            (Lines{"Course", "ModuleNames", "OriginalCourse"}));
  const std::string keys =
      "SELECT tc.table_name, k.column_name FROM information_schema.table_constraints tc"
      " JOIN information_schema.key_column_usage k USING (constraint_schema, constraint_name)"
      " WHERE tc.constraint_type = '%' ORDER BY 1, k.ordinal_position";
  EXPECT_EQ(Rows(std::string(keys).replace(keys.find('%'), 1, "PRIMARY KEY")),
            (Lines{"Course|CourseID", "ModuleNames|CourseID", "ModuleNames|ModuleNumber",
                   "OriginalCourse|OriginalCourseID"}));
  EXPECT_EQ(Rows(std::string(keys).replace(keys.find('%'), 1, "FOREIGN KEY")),
            (Lines{"Course|OriginalCourseID", "ModuleNames|CourseID"}));
  EXPECT_EQ(Rows("SELECT data_type, is_nullable FROM information_schema.columns"
                 " WHERE table_name = 'ModuleNames' AND column_name = 'ModuleNumber'"),
            Lines{"smallint|NO"});

  database_->Exec(R"(INSERT INTO "OriginalCourse" VALUES ('OC1', 'kept', NULL, NULL))");
  const auto again = RunProgram(QUORVANE_CREATEDB_BINARY, {database_->Uri()});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  EXPECT_EQ(Rows(R"(SELECT "Name" FROM "OriginalCourse")"), Lines{"kept"});
  const std::string password = PasswordOf(database_->Uri());
  if (!password.empty()) {
    EXPECT_EQ(again.err.find(password), std::string::npos);
  }
}

TEST_F(PostgresServerTest, CreateDbMakesNoTableWhereOneExists) {
  database_->Exec(R"(CREATE TABLE "ModuleNames" ("Other" int))");
  const auto result = RunProgram(QUORVANE_CREATEDB_BINARY, {database_->Uri()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find(R"(relation "ModuleNames" already exists)"), std::string::npos) << result.err;
  EXPECT_EQ(Rows("SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema()"),
            Lines{"ModuleNames"});
}

// Tables made in a schema that the search path reaches first would hide the
// course tables from every load and export.
TEST_F(PostgresServerTest, CreateDbMakesNoTablesThatWouldHideOnesOnTheSearchPath) {
  database_->Exec("DROP SCHEMA IF EXISTS other CASCADE; DROP SCHEMA IF EXISTS courses CASCADE;"
                  " CREATE SCHEMA other; CREATE SCHEMA courses;");
  const std::string& uri = database_->Uri();
  const auto on_path = [&](const std::string& path) {
    return uri + (uri.find('?') == std::string::npos ? "?" : "&") + "options=-c%20search_path%3D" + path;
  };
  ASSERT_EQ(RunProgram(QUORVANE_CREATEDB_BINARY, {on_path("courses")}).exit_code, 0);
  const auto result = RunProgram(QUORVANE_CREATEDB_BINARY, {on_path("other%2Ccourses")});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find(R"(a table exists already ("courses"."OriginalCourse", which the search path reaches)"
                            R"( after "other", where new tables would hide it); the database is left unchanged.)"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(Rows("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'other'"), Lines{"0"});
  database_->Exec("DROP SCHEMA other CASCADE; DROP SCHEMA courses CASCADE;");
}

// A search path that names pg_temp first would make the tables temporary:
// gone when createdb ends, and no load would find them.
TEST_F(PostgresServerTest, CreateDbMakesNoTemporaryTables) {
  const std::string& uri = database_->Uri();
  const auto on_path = [&](const std::string& path) {
    return uri + (uri.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + path;
  };
  const std::string tables =
      "SELECT count(*) FROM pg_catalog.pg_class WHERE relname IN ('OriginalCourse', 'Course', 'ModuleNames')";
  for (const std::string path : {"pg_temp", "nosuch%2Cpg_temp%2Cpublic"}) {
    SCOPED_TRACE(path);
    const auto result = RunProgram(QUORVANE_CREATEDB_BINARY, {on_path(path)});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(": its search_path makes new tables temporary (pg_temp comes first in it), and they "
                              "would be gone when quorvane-createdb ends, where no load finds them; nothing was "
                              "created. Name the schema to create them in first in search_path.\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(Rows(tables), Lines{"0"});
  }
  // After the schema of the database, pg_temp is only searched.
  const auto created = RunProgram(QUORVANE_CREATEDB_BINARY, {on_path("public%2Cpg_temp")});
  EXPECT_EQ(created.exit_code, 0) << created.err;
  EXPECT_EQ(Rows("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'"), Lines{"3"});
}

TEST_F(PostgresServerTest, CreateDbRunsAtOnceAgreeThatTheTablesExist) {
  // Several runs race to create the same tables: one makes them, the others
  // find them made, never a catalog's duplicate key.
  constexpr int kRuns = 6;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    database_->Exec(R"(DROP TABLE IF EXISTS "ModuleNames", "Course", "OriginalCourse")");
    std::vector<std::unique_ptr<testing::ChildProgram>> runs;
    for (int i = 0; i < kRuns; ++i) {
      runs.push_back(std::make_unique<testing::ChildProgram>(QUORVANE_CREATEDB_BINARY, Lines{database_->Uri()}));
    }
    int created = 0;
    for (auto& run : runs) {
      const auto result = run->Wait();
      if (result.exit_code == 0) {
        ++created;
        continue;
      }
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_NE(result.err.find("a table exists already"), std::string::npos) << result.err;
      EXPECT_EQ(result.err.find("duplicate key"), std::string::npos) << result.err;
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(Rows("SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema()"),
              Lines{"3"});
  }
}

TEST_F(PostgresServerTest, SchemeInCapitalsAndConnectionStringLoad) {
  CreateTables();
  const std::string& uri = database_->Uri();
  const std::string capitals = "POSTGRESQL" + uri.substr(uri.find("://"));
  const std::string connection_string = ConnectionStringOf(uri);
  ASSERT_FALSE(connection_string.empty()) << "a test server URI of an unexpected form: " << ShownUri(uri).Text();
  TempDir dir;
  int number = 0;
  for (const std::string& database : {capitals, connection_string}) {
    const std::string id = "OC" + std::to_string(++number);
    const auto result = RunProgram(
        QUORVANE_BINARY, {dir.Write("defs.txt", "#NewOriginalCourse\nOriginalCourseID " + id + "\n#END\n"), database});
    EXPECT_EQ(result.ErrLines(), Lines{"Found Original Course definition."}) << ShownUri(database).Text();
  }
  EXPECT_EQ(Rows(R"(SELECT "OriginalCourseID" FROM "OriginalCourse" ORDER BY 1)"), (Lines{"OC1", "OC2"}));
}

TEST_F(PostgresServerTest, LoadWithClosedStandardStreamsStoresEveryBlock) {
  // Every other block fails with a text. Standard output and error closed
  // (quorvane defs.txt URI </dev/null >&- 2>&-): the texts must go nowhere
  // rather than into the connection to the server, which would drop it.
  CreateTables();
  std::string definitions;
  for (int i = 0; i < 50; ++i) {
    const std::string n = std::to_string(i);
    definitions += "#NewOriginalCourse\nOriginalCourseID OC" + n + "\n#END\n#NewCourse\nCourseID C" + n +
                   "\nParentCourseID missing\n#END\n";
  }
  TempDir dir;
  testing::RunOptions options;
  options.closed_descriptors = {1, 2};
  const auto result = RunProgram(QUORVANE_BINARY, {dir.Write("defs.txt", definitions), database_->Uri()}, options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(Rows(R"(SELECT count(*) FROM "OriginalCourse")"), Lines{"50"});
}

TEST_F(PostgresServerTest, PasswordFileThatOthersMayReadGivesNoStrayLine) {
  // libpq ignores such a file with a warning of its own on standard error;
  // the load's texts stay its own, and the file is named only when the
  // login then fails.
  CreateTables();
  TempDir dir;
  const std::string password_file = dir.Write("pgpass", "*:*:*:*:wrong\n");
  ::chmod(password_file.c_str(), 0644);
  ::setenv("PGPASSFILE", password_file.c_str(), 1);
  const auto loaded = RunProgram(QUORVANE_BINARY, {dir.Write("defs.txt", "#NewOriginalCourse\nOriginalCourseID OC1\n#END\n"),
                                                   database_->Uri()});
  const auto refused = RunProgram(QUORVANE_BINARY, {dir.Write("defs2.txt", "#NewOriginalCourse\nOriginalCourseID OC2\n#END\n"),
                                                    "postgresql://nobody@127.0.0.1:1/none"});
  ::unsetenv("PGPASSFILE");
  EXPECT_EQ(loaded.ErrLines(), Lines{"Found Original Course definition."});
  EXPECT_EQ(loaded.exit_code, 0);
  EXPECT_EQ(refused.err.find("WARNING"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("the password file " + password_file + " was not read"), std::string::npos) << refused.err;
  EXPECT_EQ(Rows(R"(SELECT count(*) FROM "OriginalCourse")"), Lines{"1"});
}

TEST_F(PostgresServerTest, PasswordFileGivesThePasswordThatTheUriLeavesOut) {
  // The Windows programs too: libpq reads the file through PostgreSQL's own
  // file access, which under Wine needs a function that ntdll.dll lacks.
  CreateTables();
  const std::string password = PasswordOf(database_->Uri());
  if (password.empty()) GTEST_SKIP() << "the test server's URI has no password";
  std::string uri = database_->Uri();
  uri.erase(uri.find(":" + password + "@"), password.size() + 1);
  TempDir dir;
  const std::string given = dir.Write("given", "*:*:*:*:" + password + "\n");
  const std::string other = dir.Write("other", "*:*:*:somebody-else:" + password + "\n");
  for (const std::string& file : {given, other}) ::chmod(file.c_str(), 0600);
  Lines loaded;
  Lines refused;
  {
    const testing::ScopedVariable password_file("PGPASSFILE", given);
    loaded = RunProgram(QUORVANE_BINARY, {dir.Write("defs.txt", "#NewOriginalCourse\nOriginalCourseID OC1\n#END\n"), uri})
                 .ErrLines();
  }
  {
    const testing::ScopedVariable password_file("PGPASSFILE", other);
    refused = RunProgram(QUORVANE_BINARY, {dir.Write("defs2.txt", "#NewOriginalCourse\nOriginalCourseID OC2\n#END\n"), uri})
                  .ErrLines();
  }
  EXPECT_EQ(loaded, Lines{"Found Original Course definition."});
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_NE(refused[1].find("no password supplied"), std::string::npos) << refused[1];
  EXPECT_EQ(Rows(R"(SELECT "OriginalCourseID" FROM "OriginalCourse")"), Lines{"OC1"});
}

TEST_F(PostgresServerTest, LockedTableFailsAfterTheTimeoutThenRecovers) {
  CreateTables();
  // Another program holds the table from before the writer asks until the
  // test lets it go, so the writer's wait ends by its own timeout however
  // slowly either side runs.
  const PgConnHandle holder = testing::ConnectTestServer(database_->Uri());
  const PgResultHandle locked(
      Pq().PQexec(holder.get(), R"(BEGIN; LOCK TABLE "OriginalCourse" IN ACCESS EXCLUSIVE MODE)"));
  ASSERT_EQ(Pq().PQresultStatus(locked.get()), PGRES_COMMAND_OK) << Pq().PQerrorMessage(holder.get());
  DatabaseSettings settings;
  settings.busy_timeout = std::chrono::milliseconds(100);
  CourseDatabases databases(settings);
  CourseDatabaseWriters writers(databases, channel_);
  EXPECT_FALSE(testing::AddOriginal(writers, database_->Uri(), "OC1", "n", 0, 0));
  const PgResultHandle committed(Pq().PQexec(holder.get(), "COMMIT"));
  EXPECT_TRUE(testing::AddOriginal(writers, database_->Uri(), "OC1", "n", 0, 0));
  databases.EndOfRun();
  ASSERT_EQ(channel_.texts.size(), 1u);
  EXPECT_NE(channel_.texts[0].find("canceling statement due to lock timeout"), std::string::npos)
      << channel_.texts[0];
  EXPECT_EQ(Rows(R"(SELECT "OriginalCourseID" FROM "OriginalCourse")"), Lines{"OC1"});
}

TEST_F(PostgresServerTest, StatementMeetingADeadlockIsRunAgain) {
  CreateTables();
  // A trigger that fails the first `failures` module rows with `state`
  // (a sequence counts them: it is not taken back with the statement).
  struct Case {
    const char* state;
    int failures;
    bool stored;
  };
  const Case cases[] = {{"40P01", 1, true}, {"40001", 2, true}, {"40P01", 3, false}};
  int number = 0;
  for (const auto& [state, failures, stored] : cases) {
    database_->Exec("DROP TRIGGER IF EXISTS flaky ON \"ModuleNames\"; DROP SEQUENCE IF EXISTS calls;"
                    "CREATE SEQUENCE calls;"
                    "CREATE OR REPLACE FUNCTION flaky() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                    " IF nextval('calls') <= " + std::to_string(failures) + " THEN"
                    " RAISE EXCEPTION 'made up' USING ERRCODE = '" + state + "'; END IF; RETURN NEW; END $$;"
                    "CREATE TRIGGER flaky BEFORE INSERT ON \"ModuleNames\" FOR EACH ROW EXECUTE FUNCTION flaky();");
    channel_.texts.clear();
    CourseDatabases databases;
    CourseDatabaseWriters writers(databases, channel_);
    const std::string id = "C" + std::to_string(++number);
    EXPECT_TRUE(testing::AddOriginal(writers, database_->Uri(), "OC", "n", 0, 0));
    EXPECT_TRUE(testing::AddSubCourse(writers, database_->Uri(), {.id = id, .parent = "OC"}));
    EXPECT_EQ(writers.AddModuleNameRecord(database_->Uri(), id, {"m"}), stored) << state << " " << failures;
    databases.EndOfRun();
    EXPECT_EQ(channel_.texts, stored ? Lines{} : Lines{"ERROR:  made up"}) << state << " " << failures;
    EXPECT_EQ(Rows(R"(SELECT count(*) FROM "ModuleNames" WHERE "CourseID" = ')" + id + "'"),
              Lines{stored ? "1" : "0"});
    EXPECT_EQ(Rows(R"(SELECT count(*) FROM "Course" WHERE "CourseID" = ')" + id + "'"), Lines{"1"});
  }
}

// Whether the end of a run is durable shows only in a crash (ServerStoppedTest).
TEST_F(PostgresServerTest, BlocksAreCommittedAtTheirEndWhateverTheBatchDuration) {
  CreateTables();
  const std::chrono::milliseconds batch_durations[] = {std::chrono::hours(1), std::chrono::milliseconds(0)};
  int number = 0;
  for (const std::chrono::milliseconds batch_duration : batch_durations) {
    DatabaseSettings settings;
    settings.session.batch_duration = batch_duration;
    CourseDatabases databases(settings);
    CourseDatabaseWriters writers(databases, channel_);
    const std::string id = "OC" + std::to_string(++number);
    EXPECT_TRUE(testing::AddOriginal(writers, database_->Uri(), id, "n", 0, 0));
    databases.EndOfBlock({});
    // Committed either way: another connection sees the row at once.
    EXPECT_EQ(Rows(R"(SELECT count(*) FROM "OriginalCourse" WHERE "OriginalCourseID" = ')" + id + "'"), Lines{"1"});
    databases.EndOfBlock({});
    databases.EndOfRun();
  }
  EXPECT_TRUE(channel_.texts.empty());
}

TEST_F(PostgresServerTest, FailedCommitIsReportedAsLostAndEarlierBlocksStay) {
  CreateTables();
  // Checked only at commit: the block's two courses of one name fail there.
  database_->Exec(R"(ALTER TABLE "Course" ADD CONSTRAINT one_name UNIQUE ("Name") DEFERRABLE INITIALLY DEFERRED)");
  Lines losses;
  CourseDatabases databases({}, [&](const std::string& database, const Loss& loss) {
    losses.push_back(database + ": " + loss.reason);
  });
  CourseDatabaseWriters writers(databases, channel_);
  const std::string& uri = database_->Uri();
  EXPECT_TRUE(testing::AddOriginal(writers, uri, "OC1", "n", 0, 0));
  databases.EndOfBlock({});
  EXPECT_TRUE(testing::AddSubCourse(writers, uri, {.id = "C1", .parent = "OC1", .name = "same"}));
  EXPECT_TRUE(testing::AddSubCourse(writers, uri, {.id = "C2", .parent = "OC1", .name = "same"}));
  databases.EndOfBlock({});
  EXPECT_TRUE(testing::AddOriginal(writers, uri, "OC2", "n", 0, 0));
  databases.EndOfRun();
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0].rfind(ShownUri(uri).Text() + ": ", 0), 0u) << "named without a password: " << losses[0];
  EXPECT_NE(losses[0].find(R"(duplicate key value violates unique constraint "one_name")"), std::string::npos)
      << losses[0];
  EXPECT_TRUE(channel_.texts.empty());
  EXPECT_EQ(Rows(R"(SELECT "OriginalCourseID" FROM "OriginalCourse" ORDER BY 1)"), (Lines{"OC1", "OC2"}));
  EXPECT_EQ(Rows(R"(SELECT count(*) FROM "Course")"), Lines{"0"});
}

TEST_F(PostgresServerTest, ConnectionTheServerClosedBetweenBlocksIsOpenedAgainForTheNextBlock) {
  CreateTables();
  // Ended by another program, or by the server for being idle: nothing of
  // the next block had reached it, so the block is stored on a new
  // connection, without a text. Either way the next block comes once the
  // server has ended the connection, however late.
  const auto ended = [&] {
    return Rows("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                " AND pid <> pg_backend_pid()") == Lines{"0"};
  };
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"terminated",
       [&] {
         database_->Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                         " WHERE datname = current_database() AND pid <> pg_backend_pid()");
         ASSERT_TRUE(testing::Await(ended));
       }},
      {"idle", [&] { ASSERT_TRUE(testing::Await(ended)); }},
  };
  database_->Exec("DO $$ BEGIN EXECUTE format('ALTER DATABASE %I SET idle_session_timeout = 300', current_database()); END $$");
  int number = 0;
  for (const auto& [name, close] : cases) {
    SCOPED_TRACE(name);
    DatabaseSettings settings;
    settings.session.batch_duration = std::chrono::milliseconds(0);  // every block durable at its end
    Lines losses;
    CourseDatabases databases(settings, [&](const std::string&, const Loss& loss) { losses.push_back(loss.reason); });
    CourseDatabaseWriters writers(databases, channel_);
    const std::string& uri = database_->Uri();
    const std::string first = "A" + std::to_string(++number);
    const std::string second = "B" + std::to_string(number);
    EXPECT_TRUE(testing::AddOriginal(writers, uri, first, "n", 0, 0));
    databases.EndOfBlock({true, 1, first});
    close();
    EXPECT_TRUE(testing::AddOriginal(writers, uri, second, "n", 0, 0));
    databases.EndOfBlock({true, 4, second});
    databases.EndOfRun();
    EXPECT_EQ(channel_.texts, Lines{});
    EXPECT_TRUE(losses.empty());
    EXPECT_EQ(Rows(R"(SELECT count(*) FROM "OriginalCourse" WHERE "OriginalCourseID" IN (')" + first + "', '" +
                   second + "')"),
              Lines{"2"});
  }
}

// Without unique keys, only the writers' own lookups keep rows single, and
// loads that run at the same time can each add the same row: the check says
// so for each table whose key no unique index covers.
TEST_F(PostgresServerTest, CheckWarnsOfTablesWhoseKeysNothingKeepsUnique) {
  const std::string plain =
      R"(CREATE TABLE "OriginalCourse" ("OriginalCourseID" text, "Name" text, "BlankTopicStates" text,)"
      R"( "BlankActionStates" text);)"
      R"(CREATE TABLE "Course" ("CourseID" text, "Name" text, "OriginalCourseID" text,)"
      R"( "RecommendedAssistantStatus" text, "RecommendedAudioMode" text, "RecommendedFeedbackLevel" text,)"
      R"( "RecommendedPrePostStatus" text, "RecommendedQuizStatus" text, "RecommendedToolbarDisplay" text);)"
      R"(CREATE TABLE "ModuleNames" ("CourseID" text, "ModuleNumber" smallint, "Name" text);)";
  const std::string warning = "; loads that run at the same time may each add the same row";
  const std::string original = "no unique key on [OriginalCourse] [OriginalCourseID]" + warning;
  const std::string course = "no unique key on [Course] [CourseID]" + warning;
  const std::string modules = "no unique key on [ModuleNames] [CourseID], [ModuleNumber]" + warning;
  const struct {
    const char* name;
    std::string schema;
    Lines warned;
  } cases[] = {
      {"the shipped keys", kPostgresCourseDatabaseSchema, {}},
      {"no keys", plain, {original, course, modules}},
      {"unique indexes: on the key, wider than it, partial, on an expression, including a column",
       plain + R"(CREATE UNIQUE INDEX ON "OriginalCourse" ("OriginalCourseID") INCLUDE ("Name");)"
               R"(CREATE UNIQUE INDEX ON "Course" ("CourseID", "Name");)"
               R"(CREATE UNIQUE INDEX ON "Course" ("CourseID") WHERE "Name" IS NOT NULL;)"
               R"(CREATE UNIQUE INDEX ON "Course" (lower("CourseID"));)"
               R"(ALTER TABLE "ModuleNames" ADD UNIQUE ("ModuleNumber", "CourseID");)",
       {course}},
      {"a narrower key guards too", plain + R"(CREATE UNIQUE INDEX ON "ModuleNames" ("CourseID");)",
       {original, course}},
  };
  TempDir dir;
  const std::string file = dir.Write("defs.txt", "#NewOriginalCourse\nOriginalCourseID OC1\n#END\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    database_->Exec(R"(DROP TABLE IF EXISTS "ModuleNames", "Course", "OriginalCourse";)" + c.schema);
    const auto check = RunProgram(QUORVANE_CHECK_BINARY, {"--database", database_->Uri(), file});
    Lines warned;
    std::istringstream out(check.out);
    const std::string prefix = ShownUri(database_->Uri()).Text() + ": warning: ";
    for (std::string line; std::getline(out, line);) {
      if (line.rfind(prefix, 0) == 0) warned.push_back(line.substr(prefix.size()));
    }
    EXPECT_EQ(warned, c.warned) << check.out << check.err;
    EXPECT_EQ(check.exit_code, 0) << check.err;
  }
}

}  // namespace
}  // namespace quorvane
