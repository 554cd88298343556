// The answer of every route: {"error": code} plus the reply's data members
// in the order they were set, or {"error": code} alone on an error, with
// the HTTP status of that code.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace abacus {

// Reply error codes (member "error").
inline constexpr int kErrOk = 0;
inline constexpr int kErrNotAuthorised = 101;  // 400 (401 on public real time)
inline constexpr int kErrBadParam = 158;       // 400
inline constexpr int kErrInternal = 182;       // 500: the handler failed unexpectedly
inline constexpr int kErrQuery = 199;          // 500: a query failed

// The JSON text of a value as the service answers it (compact, UTF-8 as
// it is, invalid bytes replaced).
std::string AnswerText(const nlohmann::ordered_json& value);

// One request's reply record. Not thread-safe; one request's thread.
class Reply {
 public:
  // Sets "error" and the status (SetRspCode).
  void Fail(int error, int status);
  // Sets the HTTP status unless one is already set: the first one wins.
  void SetRspCode(int status);
  // Appends (or replaces) a data member; answered only while "error" is 0.
  void Set(const std::string& member, const nlohmann::ordered_json& value);
  // The same with the member's value given as its JSON text (answered as
  // it is).
  void SetText(const std::string& member, std::string json_text);
  // The whole answer while "error" is 0, given as its JSON text: an object
  // whose first member is "error": 0. Replaces the members.
  void SetWhole(std::string json_text);

  int error() const { return error_; }
  // The status set, else 200.
  int status() const { return status_ ? status_ : 200; }
  // The answer's text: {"error":code} alone when error() != 0, else
  // "error" then the members (or the whole text set).
  std::string Text() const;
  // Text() as JSON.
  nlohmann::ordered_json Body() const;

 private:
  int error_ = kErrOk;
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> members_;  // name, JSON text
  std::optional<std::string> whole_;
};

}  // namespace abacus
