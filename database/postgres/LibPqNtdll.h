#pragma once

namespace quorvane {

// Windows only. PostgreSQL's own open() and stat(), through which libpq
// reads every file it reads (the password file, a service file, TLS
// certificates, keys and revocation lists), first look up three functions
// of ntdll.dll, and fail with "Invalid argument" when one is missing, as
// NtFlushBuffersFileEx is in Wine 8. libpq then reads no file at all: a
// client certificate that cannot be read fails every TLS connection
// (sslmode=prefer goes on without TLS), and a root certificate counts as
// missing.
//
// Where ntdll.dll lacks NtFlushBuffersFileEx, the lookups of the libpq
// module that holds `libpq_function` find a stand-in of the program's that
// does what it does (a flush of the file), through NtFlushBuffersFile;
// every other lookup is libpq's own. Where ntdll.dll has it, nothing
// changes. libpq still reads no file where its module does not import
// GetProcAddress from kernel32.dll, as PostgreSQL's builds do, or where
// ntdll.dll lacks NtFlushBuffersFile too. To be called once, before the
// first connection.
void LendLibPqMissingNtdllFunctions(const void* libpq_function);

}  // namespace quorvane
