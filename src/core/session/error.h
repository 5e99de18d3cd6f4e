// The error of the session store: a kind the callers branch on and a whole
// sentence for the person.
#pragma once

#include <cstdint>
#include <string>

namespace vx::core::session {

enum class SessionErrorKind : uint8_t {
  Io,             // a system call failed
  NotFound,       // a file that must exist does not
  AlreadyExists,  // a file that must be new exists
  WouldBlock,     // a lock is held by another process
  InvalidData,    // bytes on disk do not read as what they should be
  InvalidInput,   // the caller asked for something the log does not hold
  UnexpectedEof,  // a file is shorter than its index says
  Other,
};

struct SessionError {
  SessionErrorKind kind = SessionErrorKind::Other;
  std::string message;
};

// An error for a failed system call: the sentence names what was being done
// and the system's own description of errno.
SessionError sys_error(std::string_view what, int err);

}  // namespace vx::core::session
