// A DLL for the test of LibPqNtdll: looks up functions of ntdll.dll as
// PostgreSQL's file access in libpq.dll does.
#include <windows.h>

extern "C" __declspec(dllexport) void* quorvane_test_look_up_ntdll(const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(::LoadLibraryExA("ntdll.dll", nullptr, 0), name));
}
