// The result of a transfer-core operation: a value, or a Fault that is either
// a service Error (of the table, ad hoc, or passed on from a peer service) or a
// local failure (transport, decoding, database) kept as a platform::Status.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/base/result.h"
#include "transfer/msg/error.h"

namespace transfer {

class Fault {
 public:
  Fault(Error e) : v_(std::move(e)) {}             // NOLINT(implicit)
  Fault(platform::Status s) : v_(std::move(s)) {}  // NOLINT(implicit); REQUIRES: !s.ok()

  // The service Error, or null for a local failure.
  const Error* error() const { return std::get_if<Error>(&v_); }
  // The local failure, or null for a service Error.
  const platform::Status* status() const { return std::get_if<platform::Status>(&v_); }
  // True when this is a service Error with the same code as `e`.
  bool Is(const Error& e) const { return error() != nullptr && error()->Is(e); }
  // The Error a service answers with: the service Error itself, or the ad hoc
  // error (500, 100, the failure's text) for a local failure.
  Error AsError() const {
    if (const Error* e = error()) return *e;
    return AdHocError(status()->message());
  }
  std::string ToString() const { return error() ? error()->ToString() : status()->ToString(); }

 private:
  std::variant<Error, platform::Status> v_;
};

// Either a T or a Fault.
template <class T = void>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : v_(std::move(value)) {}                // NOLINT(implicit)
  Outcome(Fault f) : v_(std::move(f)) {}                    // NOLINT(implicit)
  Outcome(Error e) : v_(Fault(std::move(e))) {}             // NOLINT(implicit)
  Outcome(platform::Status s) : v_(Fault(std::move(s))) {}  // NOLINT(implicit); REQUIRES: !s.ok()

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
  // REQUIRES: !ok().
  const Fault& fault() const { return std::get<1>(v_); }

 private:
  std::variant<T, Fault> v_;
};

// Success or a Fault.
template <>
class [[nodiscard]] Outcome<void> {
 public:
  Outcome() = default;
  Outcome(Fault f) : f_(std::move(f)) {}         // NOLINT(implicit)
  Outcome(Error e) : f_(Fault(std::move(e))) {}  // NOLINT(implicit)
  // An ok Status means success.
  Outcome(platform::Status s) {  // NOLINT(implicit)
    if (!s.ok()) f_.emplace(std::move(s));
  }

  bool ok() const { return !f_.has_value(); }
  explicit operator bool() const { return ok(); }
  // REQUIRES: !ok().
  const Fault& fault() const { return *f_; }

 private:
  std::optional<Fault> f_;
};

}  // namespace transfer
