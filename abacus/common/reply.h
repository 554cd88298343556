// The answer of every route: {"error": code} plus the reply's data members
// in the order they were set, or {"error": code} alone on an error, with
// the HTTP status of that code.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace abacus {

// Reply error codes (member "error").
inline constexpr int kErrOk = 0;
inline constexpr int kErrNotAuthorised = 101;  // 400 (401 on public real time)
inline constexpr int kErrBadParam = 158;       // 400
inline constexpr int kErrInternal = 182;       // 500: the handler failed unexpectedly
inline constexpr int kErrQuery = 199;          // 500: a query failed

// One request's reply record. Not thread-safe; one request's thread.
class Reply {
 public:
  // Sets "error" and the status (SetRspCode).
  void Fail(int error, int status);
  // Sets the HTTP status unless one is already set: the first one wins.
  void SetRspCode(int status);
  // Appends (or replaces) a data member; answered only while "error" is 0.
  void Set(const std::string& member, nlohmann::ordered_json value);

  int error() const { return error_; }
  // The status set, else 200.
  int status() const { return status_ ? status_ : 200; }
  // {"error": code} alone when error() != 0, else "error" then the members.
  nlohmann::ordered_json Body() const;

 private:
  int error_ = kErrOk;
  int status_ = 0;
  nlohmann::ordered_json data_ = nlohmann::ordered_json::object();
};

}  // namespace abacus
