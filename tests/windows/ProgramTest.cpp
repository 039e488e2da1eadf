// The Windows programs started as Windows starts them: with an exact command
// line, which the programs split themselves, and with UTF-8 paths.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/VersionText.h"
#include "common/WindowsText.h"
#include "support/Await.h"
#include "support/LoadFiles.h"
#include "support/ProgramUnderTest.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::TempDir;
using Lines = std::vector<std::string>;

struct Outcome {
  DWORD exit_code = 0;
  std::string out;
  Lines err;
};

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

Lines SplitLines(const std::string& text) {
  Lines lines;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// Runs `program` with exactly `command_line` (UTF-8) in the folder `folder`,
// standard input empty, and waits for it.
Outcome RunWithCommandLine(const std::string& program, const std::string& command_line, const std::string& folder) {
  const TempDir outputs;
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const auto open = [&](const wchar_t* name, DWORD access, DWORD disposition) {
    return ::CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, disposition, 0, nullptr);
  };
  const std::wstring out_path = WideFromUtf8(outputs.Path("out"));
  const std::wstring err_path = WideFromUtf8(outputs.Path("err"));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = open(L"NUL", GENERIC_READ, OPEN_EXISTING);
  startup.hStdOutput = open(out_path.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  startup.hStdError = open(err_path.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  std::wstring line = WideFromUtf8(command_line);
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(WideFromUtf8(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, WideFromUtf8(folder).c_str(), &startup, &process);
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) ::CloseHandle(handle);
  Outcome run;
  if (!started) {
    ADD_FAILURE() << "cannot start " << program << ": error " << ::GetLastError();
    return run;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::GetExitCodeProcess(process.hProcess, &run.exit_code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  run.out = Contents(outputs.Path("out"));
  run.err = SplitLines(Contents(outputs.Path("err")));
  return run;
}

// A folder with a copy of quorvane.exe named q.exe, a definition file and a
// course database: a run there names them as a user at a prompt would.
class WindowsProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(QUORVANE_BINARY, dir_.Path("q.exe"));
    dir_.Write("defs.txt", testing::kOneCourse);
    testing::CreateCourseDatabase(dir_.Path("courses.db"));
  }

  Outcome Quorvane(const std::string& command_line) const {
    return RunWithCommandLine(dir_.Path("q.exe"), command_line, dir_.Path(""));
  }

  TempDir dir_;
};

const Lines kLoaded{"Found Original Course definition.", "Found Course definition."};
const Lines kNoParameters{"InitInstance - Could not get parameters."};

TEST_F(WindowsProgramTest, TheRawCommandLineIsSplitByGetParameters) {
  std::filesystem::create_directory(dir_.Path("sub dir"));
  const std::pair<std::string, Lines> cases[] = {
      {"q.exe defs.txt courses.db", kLoaded},
      {"\"q.exe\"defs.txt courses.db", kLoaded},
      {"\"C:\\Program Files\\Quorvane\\q.exe\" defs.txt courses.db", kLoaded},
      {"q.exe\t\t defs.txt\t\"courses.db\"", kLoaded},
      {"q.exe de\"fs.t\"xt courses.db 3 4 5 6 7 8 9 10", kLoaded},
      // The C runtime would make one argument of `sub dir" courses.db`.
      {"q.exe \"sub dir\\\" courses.db",
       {"Quorvane: Cannot open file:sub dir\\", "InitInstance - Failed to process file."}},
      {"q.exe\"x defs.txt\" courses.db", kNoParameters},  // the name runs to the space
      {"\"q.exe defs.txt courses.db", kNoParameters},     // the name runs to the end
      {"q.exe", kNoParameters},
      {"q.exe \"\" defs.txt", kNoParameters},
      {"q.exe 1 2 3 4 5 6 7 8 9 10 11", {}},
  };
  for (const auto& [command_line, texts] : cases) {
    const Outcome run = Quorvane(command_line);
    EXPECT_EQ(run.exit_code, 0u) << command_line;
    EXPECT_EQ(run.err, texts) << command_line;
    EXPECT_EQ(run.out, "") << command_line;
  }
  EXPECT_EQ(testing::QueryRows(dir_.Path("courses.db"), "SELECT count(*) FROM [ModuleNames]"), Lines{"1"});
}

TEST_F(WindowsProgramTest, HelpAndVersionAreAnsweredAsTheWholeParameterText) {
  const std::string version = VersionText("quorvane");
  const std::pair<std::string, std::string> answered[] = {
      {"q.exe --version", version},
      {"\"q.exe\"--version \t ", version},
      {"q.exe --help", "Usage: quorvane DEFINITION-FILE COURSE-DATABASE\n"},
  };
  for (const auto& [command_line, start] : answered) {
    const Outcome run = Quorvane(command_line);
    EXPECT_EQ(run.exit_code, 0u) << command_line;
    EXPECT_EQ(run.out.substr(0, start.size()), start) << command_line << ": line feeds only, as on Linux";
    EXPECT_EQ(run.err, Lines{}) << command_line;
  }
  // A parameter that only looks like the word is a file name.
  const std::pair<std::string, Lines> parameters[] = {
      {"q.exe \"--help\"", kNoParameters},
      {"q.exe --help courses.db", {"Quorvane: Cannot open file:--help", "InitInstance - Failed to process file."}},
  };
  for (const auto& [command_line, texts] : parameters) {
    const Outcome run = Quorvane(command_line);
    EXPECT_EQ(run.out, "") << command_line;
    EXPECT_EQ(run.err, texts) << command_line;
  }
}

TEST_F(WindowsProgramTest, Utf8PathsLoadAndAreShownInUtf8) {
  const std::string definitions = "d\xC3\xA9" "fs \xE6\x97\xA5\xE6\x9C\xAC.txt";
  const std::string database = "c\xC3\xB6urses \xF0\x9F\x98\x80.db";
  {
    std::ofstream(std::filesystem::path(WideFromUtf8(dir_.Path("") + definitions)), std::ios::binary)
        << testing::kOneCourse;
  }
  // quorvane-createdb.exe takes the C runtime's arguments: through the
  // manifest's UTF-8 code page they are UTF-8 as well.
  const std::string createdb = std::filesystem::absolute(QUORVANE_CREATEDB_BINARY).string();
  EXPECT_EQ(RunWithCommandLine(createdb, "createdb \"" + database + "\"", dir_.Path("")).exit_code, 0u);
  const Outcome loaded = Quorvane("q.exe \"" + definitions + "\" \"" + database + "\"");
  EXPECT_EQ(loaded.err, kLoaded);
  EXPECT_EQ(testing::QueryRows(dir_.Path("") + database, "SELECT [CourseID] FROM [Course]"), Lines{"C1"});
  const std::string missing = "n\xC3\xB6 \xE6\x97\xA5.txt";
  EXPECT_EQ(Quorvane("q.exe \"" + missing + "\" courses.db").err,
            (Lines{"Quorvane: Cannot open file:" + missing, "InitInstance - Failed to process file."}));
}

TEST_F(WindowsProgramTest, DefinitionFileThatAnotherProgramWritesIsNotOpened) {
  const HANDLE writer = ::CreateFileW(WideFromUtf8(dir_.Path("defs.txt")).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const Outcome run = Quorvane("q.exe defs.txt courses.db");
  ::CloseHandle(writer);
  EXPECT_EQ(run.err, (Lines{"Quorvane: Cannot open file:defs.txt", "InitInstance - Failed to process file."}));
  EXPECT_EQ(Quorvane("q.exe defs.txt courses.db").err, kLoaded) << "once the writer is gone";
}

// A server that is never reached: each writer of a load fails before it.
const std::string kUnreachedUri = "postgresql://loader@127.0.0.1:1/courses";

// The texts of a load of defs.txt into a database that cannot be opened
// for `reason`: said once, and each block fails.
Lines EveryBlockFails(const std::string& reason) {
  return Lines{"Found Original Course definition.",
               "Cannot open course database " + kUnreachedUri + ": " + reason +
                   ". No block is stored until it can be opened.",
               "ProcessOriginalCourseDefinition returned FALSE.", "Found Course definition.",
               "The course database " + kUnreachedUri + " cannot be opened, as said above.",
               "ProcessCourseDefinition returned FALSE."};
}

TEST_F(WindowsProgramTest, LibpqIsLoadedFromBesideTheProgramOrClearlyMissed) {
  const std::string library = dir_.Path("libpq.dll");
  EXPECT_EQ(Quorvane("q.exe defs.txt " + kUnreachedUri).err,
            EveryBlockFails("Cannot load the PostgreSQL client library: " + library + ": no such file"));
  // Some other DLL under that name is found beside the program, and refused.
  std::filesystem::copy_file(QUORVANE_TEST_LIBRARY_FILE, library);
  EXPECT_EQ(Quorvane("q.exe defs.txt " + kUnreachedUri).err,
            EveryBlockFails("The PostgreSQL client library " + library + " lacks PQclear"));
}

TEST_F(WindowsProgramTest, LibpqsOwnDllsComeFromBesideItNeverFromTheCurrentFolderOrPath) {
  // This libpq.dll needs the test library, which lies in the current folder
  // of the run and in a folder on its PATH, but not beside it.
  const std::string library = dir_.Path("libpq.dll");
  const std::string needed = std::filesystem::path(QUORVANE_TEST_LIBRARY_FILE).filename().string();
  std::filesystem::copy_file(QUORVANE_TEST_DEPENDENT_LIBRARY_FILE, library);
  const TempDir elsewhere;
  std::filesystem::copy_file(QUORVANE_TEST_LIBRARY_FILE, elsewhere.Path(needed));
  const std::wstring previous_path = _wgetenv(L"PATH");
  ::SetEnvironmentVariableW(L"PATH", (WideFromUtf8(elsewhere.Path("")) + L";" + previous_path).c_str());
  const Outcome run = RunWithCommandLine(
      dir_.Path("q.exe"), "q.exe \"" + dir_.Path("defs.txt") + "\" " + kUnreachedUri, elsewhere.Path(""));
  ::SetEnvironmentVariableW(L"PATH", previous_path.c_str());
  EXPECT_EQ(run.err, EveryBlockFails("Cannot load the PostgreSQL client library: " + library +
                                     ": a DLL that it needs is missing (it is looked for beside it)"));
  // Beside it, it is found: libpq.dll loads, and is refused for what it lacks.
  std::filesystem::copy_file(QUORVANE_TEST_LIBRARY_FILE, dir_.Path(needed));
  EXPECT_EQ(Quorvane("q.exe defs.txt " + kUnreachedUri).err,
            EveryBlockFails("The PostgreSQL client library " + library + " lacks PQclear"));
}

// A load stopped at its console while the reading thread waits for more of
// a pipe and the storing one waits for the reader. Ctrl+C, as closing the
// console window or Ctrl+Break, ends the program in the system's default
// handler, which calls ExitProcess on a thread of its own: the program is
// gone at once, and what it committed before the wait stays.
TEST_F(WindowsProgramTest, LoadStoppedAtItsConsoleEndsAtOnce) {
  const std::wstring pipe_name = L"\\\\.\\pipe\\quorvane-test-" + std::to_wstring(::GetCurrentProcessId());
  const HANDLE pipe = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                         1 << 16, 1 << 16, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << ::GetLastError();
  const TempDir outputs;
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inherited, OPEN_EXISTING, 0, nullptr);
  startup.hStdOutput = startup.hStdInput;
  startup.hStdError = ::CreateFileW(WideFromUtf8(outputs.Path("err")).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, CREATE_ALWAYS, 0, nullptr);
  std::wstring line = L"q.exe " + pipe_name + L" courses.db";
  PROCESS_INFORMATION process{};
  // A console of its own, without a window: Ctrl+C reaches every program on
  // a console. The program heeds it even where the test was started to
  // ignore it, which a program inherits.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  const BOOL started =
      ::CreateProcessW(WideFromUtf8(dir_.Path("q.exe")).c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW, nullptr, WideFromUtf8(dir_.Path("")).c_str(), &startup, &process);
  ::CloseHandle(startup.hStdInput);
  ::CloseHandle(startup.hStdError);
  ASSERT_TRUE(started) << ::GetLastError();
  const bool connected = ::ConnectNamedPipe(pipe, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
  DWORD written = 0;
  const bool fed =
      connected && ::WriteFile(pipe, testing::kOneCourse, sizeof testing::kOneCourse - 1, &written, nullptr);
  // Before the reading waits for more, the blocks read so far are stored
  // and their texts written.
  const bool stored = fed && testing::Await([&] { return SplitLines(Contents(outputs.Path("err"))) == kLoaded; });
  Outcome stop;
  stop.exit_code = 1;
  if (stored) {
    stop = RunWithCommandLine(QUORVANE_TEST_CONSOLE_STOP, "stop " + std::to_string(process.dwProcessId),
                              dir_.Path(""));
  }
  const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(testing::kHangBound);
  const DWORD waited =
      ::WaitForSingleObject(process.hProcess, stop.exit_code == 0 ? static_cast<DWORD>(bound.count()) : 0);
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(process.hProcess, 1);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(pipe);
  ASSERT_TRUE(stored) << Contents(outputs.Path("err"));
  ASSERT_EQ(stop.exit_code, 0u) << "no Ctrl+C on the program's console";
  EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "the program hangs once stopped";
  EXPECT_EQ(testing::QueryRows(dir_.Path("courses.db"), "SELECT [CourseID], [Name] FROM [ModuleNames]"),
            Lines{"C1|m"});
}

// The names in `folder`, sorted.
Lines FilesIn(const std::string& folder) {
  Lines names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// --output FILE while another program holds FILE open without letting it
// be deleted (an editor, a viewer): Windows then refuses to replace it. The
// export says so, leaves FILE as it was and its temporary file nowhere, and
// takes FILE's place once it is let go.
TEST_F(WindowsProgramTest, ExportOntoAFileHeldOpenLeavesItAsItWas) {
  ASSERT_EQ(Quorvane("q.exe defs.txt courses.db").err, kLoaded);
  const std::string export_program = std::filesystem::absolute(QUORVANE_EXPORT_BINARY).string();
  const std::string file = dir_.Write("courses.txt", "what was there");
  const Lines files = FilesIn(dir_.Path(""));
  const HANDLE holder = ::CreateFileW(WideFromUtf8(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const Outcome held = RunWithCommandLine(export_program, "export --output courses.txt courses.db", dir_.Path(""));
  ::CloseHandle(holder);
  EXPECT_EQ(held.exit_code, 2u);
  EXPECT_EQ(held.err, Lines{"quorvane-export: cannot write the definition file courses.txt: Permission denied; it is "
                            "left as it was"});
  EXPECT_EQ(Contents(file), "what was there");
  EXPECT_EQ(FilesIn(dir_.Path("")), files);

  const Outcome free = RunWithCommandLine(export_program, "export --output courses.txt courses.db", dir_.Path(""));
  EXPECT_EQ(free.exit_code, 0u);
  EXPECT_EQ(free.err, Lines{});
  EXPECT_EQ(Contents(file), RunWithCommandLine(export_program, "export courses.db", dir_.Path("")).out);
  EXPECT_EQ(FilesIn(dir_.Path("")), files);
}

WORD Subsystem(const std::string& program) {
  std::ifstream file(program, std::ios::binary);
  IMAGE_DOS_HEADER dos{};
  file.read(reinterpret_cast<char*>(&dos), sizeof dos);
  IMAGE_NT_HEADERS64 nt{};
  file.seekg(dos.e_lfanew);
  file.read(reinterpret_cast<char*>(&nt), sizeof nt);
  return file ? nt.OptionalHeader.Subsystem : 0;
}

TEST(WindowsProgramsTest, QuorvanewIsAGuiProgramAndQuorvaneAConsoleProgram) {
  EXPECT_EQ(Subsystem(QUORVANE_GUI_BINARY), IMAGE_SUBSYSTEM_WINDOWS_GUI) << "no console opens for quorvanew.exe";
  EXPECT_EQ(Subsystem(QUORVANE_BINARY), IMAGE_SUBSYSTEM_WINDOWS_CUI);
}

}  // namespace
}  // namespace quorvane
