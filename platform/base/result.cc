/*
 * Turns status codes and whole statuses into text; for an ok status ToString returns early, so its
 * message is never shown.
 */
#include "platform/base/result.h"

namespace platform {

const char* CodeName(Code c) {
  switch (c) {
    case Code::kOk: return "ok";
    case Code::kInvalid: return "invalid";
    case Code::kNotFound: return "not found";
    case Code::kIo: return "io";
    case Code::kTimeout: return "timeout";
    case Code::kBusy: return "busy";
    case Code::kAuth: return "auth";
    case Code::kConflict: return "conflict";
    case Code::kInternal: return "internal";
  }
  // Reached only by a value outside the enum, such as one cast from an integer.
  return "unknown";
}

std::string Status::ToString() const {
  if (ok()) return "ok";
  return std::string(CodeName(code_)) + ": " + message_;
}

}  // namespace platform
