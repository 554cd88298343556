// ErrNotFound.
#include "domain/repos/errors.h"

namespace domain::repos {
namespace {
// ErrNotFound and IsNotFound share this text, so rewording it keeps them matching.
constexpr const char* kNotFoundText = "not found";
}  // namespace

platform::Status ErrNotFound() { return {platform::Code::kNotFound, kNotFoundText}; }

bool IsNotFound(const platform::Status& s) {
  // The code alone is not enough: kNotFound with "model not existed" gives false.
  return s.code() == platform::Code::kNotFound && s.message() == kNotFoundText;
}

}  // namespace domain::repos
