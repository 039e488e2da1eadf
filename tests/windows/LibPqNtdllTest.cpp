// What libpq's file access looks up in ntdll.dll is found, wherever ntdll.dll
// lacks it (Wine 8 has no NtFlushBuffersFileEx), in a DLL that looks it up
// as libpq.dll does, and the stand-in flushes files.
#include "database/postgres/LibPqNtdll.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>

#include "common/SharedLibrary.h"
#include "common/WindowsText.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using LookUp = void* (*)(const char*);
using FlushBuffersFileEx = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PIO_STATUS_BLOCK);

// A handle, closed when the object goes.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

class LibPqNtdllTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LendLibPqMissingNtdllFunctions(reinterpret_cast<const void*>(look_up_));
  }

  SharedLibrary library_{QUORVANE_TEST_NTDLL_LOOKUP_LIBRARY};
  LookUp look_up_ = reinterpret_cast<LookUp>(library_.Symbol("quorvane_test_look_up_ntdll"));
};

TEST_F(LibPqNtdllTest, EveryFunctionThatFileAccessLooksUpIsFound) {
  for (const char* name : {"RtlGetLastNtStatus", "RtlNtStatusToDosError", "NtFlushBuffersFileEx"}) {
    EXPECT_NE(look_up_(name), nullptr) << name;
  }
}

TEST_F(LibPqNtdllTest, OtherLookupsAreTheirOwn) {
  ::SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(look_up_("NoSuchFunctionOfNtdll"), nullptr);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(look_up_("NtFlushBuffersFile"), reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtFlushBuffersFile")));
}

TEST_F(LibPqNtdllTest, FlushOfAFileSucceedsAndOfAnEventFails) {
  const auto flush = reinterpret_cast<FlushBuffersFileEx>(look_up_("NtFlushBuffersFileEx"));
  ASSERT_NE(flush, nullptr);
  const testing::TempDir dir;
  const Handle file(::CreateFileW(WideFromUtf8(dir.Path("flushed")).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_NE(file.Get(), INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_NE(::WriteFile(file.Get(), "rows", 4, &written, nullptr), 0);
  // The flags that PostgreSQL's fdatasync() passes, and none.
  for (const ULONG flags : {0x4UL, 0x0UL}) {
    IO_STATUS_BLOCK status{};
    EXPECT_EQ(flush(file.Get(), flags, nullptr, 0, &status), 0) << flags;
  }
  const Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  IO_STATUS_BLOCK status{};
  EXPECT_LT(flush(event.Get(), 0, nullptr, 0, &status), 0);
}

}  // namespace
}  // namespace quorvane
