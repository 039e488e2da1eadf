#pragma once

namespace quorvane {

// Why a write just failed, as an errno value, given errno right after it.
// A pipe whose reader has gone (`| head`) is EPIPE on every system: the
// Windows C runtime says EINVAL for nearly every write that the system
// refuses, and keeps the system's own code, which tells a closed pipe, in
// _doserrno. Any other reason is `error` itself.
int FailedWriteReason(int error);

}  // namespace quorvane
