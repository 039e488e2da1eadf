#include "common/FailedWrite.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#endif

namespace quorvane {

#ifdef _WIN32
int FailedWriteReason(int error) {
  if (error != EINVAL) return error;
  switch (_doserrno) {
    case ERROR_NO_DATA:             // the reading end is closed ("the pipe is being closed")
    case ERROR_BROKEN_PIPE:         // a named pipe's other end has gone
    case ERROR_PIPE_NOT_CONNECTED:  // Wine's word for the first
      return EPIPE;
    default:
      return error;
  }
}
#else
int FailedWriteReason(int error) { return error; }
#endif

}  // namespace quorvane
