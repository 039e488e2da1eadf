// TLS to the test server of scripts/with-postgres --tls: libpq's default
// sslmode and those that insist on TLS, the server's certificate checked
// against a root certificate, and a client certificate and root
// certificate from libpq's own folder, which a user never names. The
// server lets its TLS roles in over TLS only, and one of them by its
// client certificate alone, so a load that stores its rows as that role
// went over TLS with that certificate. The Windows programs run these under
// Wine, whose ntdll.dll lacks a function that libpq's file access looks up
// (database/postgres/LibPqNtdll.h).
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PostgresCourseDatabaseSchema.h"
#include "database/postgres/PostgresUri.h"
#include "support/PostgresFixture.h"
#include "support/RunProgram.h"
#include "support/ScopedVariable.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::RunProgram;
using testing::TempDir;
using Lines = std::vector<std::string>;

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// What a client needs, from scripts/with-postgres --tls: root.crt, and
// postgresql.crt with postgresql.key for the role that logs in by it.
std::filesystem::path TlsFile(const std::string& name) {
  return std::filesystem::path(Variable("QUORVANE_TEST_POSTGRES_TLS")) / name;
}

// The folder where libpq looks for root.crt, postgresql.crt and
// postgresql.key that the connection does not name: ~/.postgresql, and
// %APPDATA%\postgresql for the Windows programs, which under Wine is in the
// user's folder of the prefix that the run made. Empty where that prefix
// is not known.
std::filesystem::path LibPqFolder(const std::string& home) {
  if (!testing::WindowsProgramsUnderTest()) return std::filesystem::path(home) / ".postgresql";
  const passwd* user = ::getpwuid(::geteuid());
  if (Variable("WINEPREFIX").empty() || user == nullptr) return {};
  return std::filesystem::path(Variable("WINEPREFIX")) / "drive_c" / "users" / user->pw_name / "AppData" / "Roaming" /
         "postgresql";
}

// libpq's folder with the named files of TlsFile in it, for as long as the
// object lives; the folder must not exist before.
class LibPqFiles {
 public:
  LibPqFiles(std::filesystem::path folder, const std::vector<std::string>& names) : folder_(std::move(folder)) {
    EXPECT_TRUE(std::filesystem::create_directories(folder_)) << folder_ << " is there already";
    for (const std::string& name : names) {
      std::filesystem::copy_file(TlsFile(name), folder_ / name);
      // libpq refuses a key that others may read.
      std::filesystem::permissions(folder_ / name, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
  }
  ~LibPqFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  LibPqFiles(const LibPqFiles&) = delete;
  LibPqFiles& operator=(const LibPqFiles&) = delete;

 private:
  std::filesystem::path folder_;
};

class PostgresTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVANE_NEED_POSTGRES();
    if (Variable("QUORVANE_TEST_POSTGRES_TLS_URI").empty()) {
      GTEST_SKIP() << "no TLS test server (scripts/with-postgres --tls)";
    }
    database_ = std::make_unique<testing::PostgresDatabase>();
    database_->Exec(kPostgresCourseDatabaseSchema);
    tls_role_ = testing::WithDatabaseName(Variable("QUORVANE_TEST_POSTGRES_TLS_URI"), database_->Name());
    certificate_role_ = testing::WithDatabaseName(Variable("QUORVANE_TEST_POSTGRES_CERT_URI"), database_->Name());
  }

  // Loads the original course OC<number> into `uri`.
  testing::ProgramResult Load(int number, const std::string& uri) const {
    const std::string id = "OC" + std::to_string(number);
    return RunProgram(QUORVANE_BINARY,
                      {home_.Write(id + ".txt", "#NewOriginalCourse\nOriginalCourseID " + id + "\n#END\n"), uri});
  }
  Lines Stored() const { return database_->Query(R"(SELECT "OriginalCourseID" FROM "OriginalCourse" ORDER BY 1)"); }

  // libpq's own folder of the Linux programs is in here: no file of the
  // user's takes part.
  TempDir home_;
  testing::ScopedVariable home_variable_{"HOME", home_.Path("")};
  std::unique_ptr<testing::PostgresDatabase> database_;
  std::string tls_role_;          // over TLS only
  std::string certificate_role_;  // over TLS by its client certificate only
};

TEST_F(PostgresTlsTest, EverySslModeThatTriesTlsLoadsOverTls) {
  const std::string root = TlsFile("root.crt").string();
  const struct {
    const char* mode;
    std::string options;
  } kCases[] = {
      {"prefer, libpq's default", ""},
      {"require", "?sslmode=require"},
      {"verify-ca", "?sslmode=verify-ca&sslrootcert=" + root},
      {"verify-full", "?sslmode=verify-full&sslrootcert=" + root},
  };
  Lines stored;
  for (const auto& [mode, options] : kCases) {
    SCOPED_TRACE(mode);
    const auto result = Load(static_cast<int>(stored.size()) + 1, tls_role_ + options);
    EXPECT_EQ(result.ErrLines(), Lines{"Found Original Course definition."}) << result.err;
    EXPECT_EQ(result.exit_code, 0);
    stored.push_back("OC" + std::to_string(stored.size() + 1));
  }
  EXPECT_EQ(Stored(), stored);
}

TEST_F(PostgresTlsTest, ServerCertificateThatTheRootDidNotSignIsRefused) {
  // The client certificate is no authority's: it signed nothing.
  const std::string uri = database_->Uri() + "?sslmode=verify-full&sslrootcert=" + TlsFile("postgresql.crt").string();
  const auto result = Load(1, uri);
  const Lines lines = result.ErrLines();
  ASSERT_EQ(lines.size(), 3u) << result.err;
  EXPECT_EQ(lines[1].rfind("Cannot open course database " + ShownUri(uri).Text() + ": ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("certificate verify failed"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "ProcessOriginalCourseDefinition returned FALSE.");
  EXPECT_EQ(Stored(), Lines{});
}

TEST_F(PostgresTlsTest, CertificatesInLibPqsOwnFolderAreUsed) {
  const std::filesystem::path folder = LibPqFolder(home_.Path(""));
  if (folder.empty()) GTEST_SKIP() << "the Windows programs' %APPDATA% is not known (set WINEPREFIX)";
  // Without its client certificate the role is refused.
  ASSERT_EQ(Load(1, certificate_role_).ErrLines().size(), 3u);
  const LibPqFiles files(folder, {"root.crt", "postgresql.crt", "postgresql.key"});
  const struct {
    const char* mode;
    const char* options;
  } kCases[] = {
      {"prefer, libpq's default", ""},
      {"require", "?sslmode=require"},
      {"verify-full, with the folder's root certificate", "?sslmode=verify-full"},
  };
  Lines stored;
  for (const auto& [mode, options] : kCases) {
    SCOPED_TRACE(mode);
    const auto result = Load(static_cast<int>(stored.size()) + 1, certificate_role_ + options);
    EXPECT_EQ(result.ErrLines(), Lines{"Found Original Course definition."}) << result.err;
    EXPECT_EQ(result.exit_code, 0);
    stored.push_back("OC" + std::to_string(stored.size() + 1));
  }
  EXPECT_EQ(Stored(), stored);
}

}  // namespace
}  // namespace quorvane
