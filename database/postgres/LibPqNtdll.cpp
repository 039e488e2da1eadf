#include "database/postgres/LibPqNtdll.h"

#include <windows.h>
#include <winternl.h>

#include <cstring>

namespace quorvane {
namespace {

using FlushBuffersFile = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK);

HMODULE ntdll = nullptr;
FlushBuffersFile flush_buffers_file = nullptr;

template <typename Function>
Function Cast(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

// NtFlushBuffersFileEx: its flags ask for less than a whole flush (the
// data alone, or no wait for the disk), so a whole flush does what any of
// them asks.
NTSTATUS NTAPI FlushBuffersFileEx(HANDLE file, ULONG /*flags*/, PVOID /*parameters*/, ULONG /*parameters_size*/,
                                  PIO_STATUS_BLOCK status) {
  return flush_buffers_file(file, status);
}

// libpq's GetProcAddress. A lookup that fails leaves its error code as
// GetProcAddress set it.
FARPROC WINAPI LookUp(HMODULE module, LPCSTR name) {
  const FARPROC found = ::GetProcAddress(module, name);
  if (found != nullptr || module != ntdll || IS_INTRESOURCE(name)) return found;
  if (std::strcmp(name, "NtFlushBuffersFileEx") != 0) return found;
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FlushBuffersFileEx));
}

// Points the imports of `module` that name kernel32.dll's `function` at
// `replacement`.
void RedirectImport(HMODULE module, const char* function, const void* replacement) {
  auto* const base = reinterpret_cast<unsigned char*>(module);
  const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
  const auto* const headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (headers->Signature != IMAGE_NT_SIGNATURE || headers->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC) return;
  const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return;
  for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    // Without the names of its imports (OriginalFirstThunk), a library's
    // addresses cannot be told apart.
    if (library->OriginalFirstThunk == 0 ||
        ::lstrcmpiA(reinterpret_cast<const char*>(base + library->Name), "kernel32.dll") != 0) {
      continue;
    }
    const auto* name = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    auto* address = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; name->u1.AddressOfData != 0; ++name, ++address) {
      if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
      const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) != 0) continue;
      // The loader leaves the import addresses read-only.
      DWORD protection = 0;
      if (::VirtualProtect(&address->u1.Function, sizeof address->u1.Function, PAGE_READWRITE, &protection) == 0) {
        return;
      }
      address->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      ::VirtualProtect(&address->u1.Function, sizeof address->u1.Function, protection, &protection);
    }
  }
}

}  // namespace

void LendLibPqMissingNtdllFunctions(const void* libpq_function) {
  ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || ::GetProcAddress(ntdll, "NtFlushBuffersFileEx") != nullptr) return;
  flush_buffers_file = Cast<FlushBuffersFile>(::GetProcAddress(ntdll, "NtFlushBuffersFile"));
  HMODULE libpq = nullptr;
  if (flush_buffers_file == nullptr ||
      ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(libpq_function), &libpq) == 0) {
    return;
  }
  RedirectImport(libpq, "GetProcAddress", reinterpret_cast<const void*>(&LookUp));
}

}  // namespace quorvane
