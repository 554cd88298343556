// What a back end's handler returns: an error, a view (its JSON in the
// view's own key order), an empty 200, or raw bytes. The back end's Bind
// writes it with Write, the one writer of every answer of the
// administration back ends.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "bll/error.h"
#include "platform/http/response.h"

namespace bll::backend {

class Reply {
 public:
  // 200 with an empty body.
  Reply() = default;
  // The error's answer: its status and {"errno", "errmsg"}. Implicit, as
  // both below: a handler returns its error or outcome as it is.
  Reply(bll::Error err) : error_(std::move(err)) {}
  // 200 with an empty body, or the error.
  Reply(const std::optional<bll::Error>& err) : error_(err) {}

  // `status` and the JSON text of `view`, keys in the order they were set.
  static Reply View(nlohmann::ordered_json view, int status = 200);
  // 200 with `body` under `content_type`.
  static Reply Bytes(std::string body, std::string content_type);
  // 500 {"message":"Internal Server Error"}, as the server answers a
  // failure it does not know; `text` goes to the access log only.
  static Reply UnknownFailure(std::string text);
  // The view of the operation's result, or its error.
  template <class T, class ViewFn>
  static Reply Of(const bll::Outcome<T>& outcome, ViewFn view) {
    if (!outcome.ok()) return outcome.error();
    return View(view(outcome.value()));
  }

  // The same answer with `text` for the access log (never sent).
  Reply WithLogText(std::string text) &&;

  const std::optional<bll::Error>& error() const { return error_; }
  // The status, body and access-log text of the answer into `res`; an error
  // is first put in the back end's words by `localize` (null: as it is).
  void Write(platform::http::Response& res, bll::Error (*localize)(const bll::Error&) = nullptr) const;

 private:
  std::optional<bll::Error> error_;
  int status_ = 200;
  std::optional<nlohmann::ordered_json> view_;
  std::optional<std::pair<std::string, std::string>> bytes_;  // body, content type
  bool unknown_ = false;                                      // UnknownFailure
  std::optional<std::string> log_text_;
};

}  // namespace bll::backend
