// Error values for the platform layers: a Status (code + message) and a
// Result<T> that holds either a value or a failed Status. Nothing here throws.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// Status codes shared by every layer; a layer puts detail in the message.
enum class Code {
  kOk = 0,
  kInvalid,   // bad argument or malformed input
  kNotFound,  // no such row, key, file or route
  kIo,        // network or disk failure; the peer did not answer as expected
  kTimeout,   // the call's deadline passed
  kBusy,      // a pool or queue is full / exhausted
  kAuth,      // credentials or signature refused
  kConflict,  // lock held, duplicate key, state changed underneath
  kInternal,  // a bug or an unexpected library failure
};

const char* CodeName(Code c);

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}
  static Status Ok() { return {}; }

  bool ok() const { return code_ == Code::kOk; }
  explicit operator bool() const { return ok(); }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  // "<code name>: <message>", for logs.
  std::string ToString() const;

 private:
  Code code_ = Code::kOk;
  std::string message_;
};

// Either a T or a failed Status. REQUIRES: a Status passed in is not ok().
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(implicit)
  Result(Status s) : v_(std::move(s)) {}     // NOLINT(implicit)
  Result(Code code, std::string message) : v_(Status(code, std::move(message))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // REQUIRES: ok().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // The failure; an ok Status when the result holds a value.
  Status status() const { return ok() ? Status() : std::get<1>(v_); }
  T value_or(T other) const& { return ok() ? std::get<0>(v_) : std::move(other); }

 private:
  std::variant<T, Status> v_;
};

}  // namespace platform
