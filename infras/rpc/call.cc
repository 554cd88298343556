// Send.
#include "infras/rpc/call.h"

#include "lib/http/client.h"
#include "platform/base/json_depth.h"
#include "platform/http/url.h"

namespace infras::rpc {

// Carries one HTTP call from a CallSpec to either the answer text or a typed failure. Clients fill
// a spec, using PassedOn for headers and Segment for ids in the path, then hand it to Send, and
// pass the text to ParseAnswer when they need its content. The body is held by pointer, so the
// JSON it points to must live until Send returns.
Headers PassedOn(const Headers* caller) {
  Headers out;
  if (caller == nullptr) return out;
  for (const char* name : {"company_id", "operator_id", "operator_name", "X-Real-IP"}) {
    auto range = caller->equal_range(name);
    for (auto it = range.first; it != range.second; ++it) out.emplace(it->first, it->second);
  }
  return out;
}

std::string Segment(std::string_view id) { return platform::http::UrlEncode(id); }

RpcResult<nlohmann::json> ParseAnswer(const std::string& body) {
  // Nested too deeply for what copies and writes it: no answer of ours.
  if (!platform::JsonDepthWithin(body)) return RpcFailure::Plain({platform::Code::kInvalid, "answer is not JSON"});
  // With exceptions turned off, bad input gives a discarded value instead of a throw. An empty
  // body ends here too.
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return RpcFailure::Plain({platform::Code::kInvalid, "answer is not JSON"});
  return j;
}

RpcResult<std::string> Send(CallSpec spec) {
  platform::Result<lib::http::Response> rsp(platform::Code::kInternal, "not sent");
  if (spec.body != nullptr) {
    // The JSON body; Content-Type goes into the call's own set.
    std::string text;
    // dump throws on strings that are not valid UTF-8; that becomes a plain failure and nothing is
    // sent.
    try {
      text = spec.body->dump();
    } catch (const nlohmann::json::exception& e) {
      return RpcFailure::Plain({platform::Code::kInvalid, std::string("body does not encode: ") + e.what()});
    }
    // The set can hold several values under one name, so an earlier Content-Type must go before
    // the JSON one is added.
    spec.headers.erase("Content-Type");
    spec.headers.emplace("Content-Type", "application/json");
    rsp = lib::http::CallAPI(spec.method, spec.url, std::move(text), &spec.headers, spec.timeout);
  } else {
    rsp = lib::http::CallAPI(spec.method, spec.url, "", &spec.headers, spec.timeout);
  }
  if (!rsp.ok()) return RpcFailure::Plain(rsp.status());
  auto body = lib::http::FetchBody(*rsp);
  if (!body.ok()) return RpcFailure::Plain(body.status());
  // Only 200 counts as success. A 204 with an empty body goes on to the refusal decoding and ends
  // as a plain failure.
  if (rsp->status == 200) return std::move(body).value();
  auto j = platform::JsonDepthWithin(*body) ? nlohmann::json::parse(*body, nullptr, false)
                                            : nlohmann::json(nlohmann::json::value_t::discarded);
  if (j.is_discarded() || !j.is_object()) {
    return RpcFailure::Plain(
        {platform::Code::kInvalid, "answer of status " + std::to_string(rsp->status) + " is not an error object"});
  }
  LoginError e;
  e.http_code = rsp->status;
  // A missing or wrongly typed member keeps its default, so an answer of {} with status 403 is
  // still a refusal, with code 0 and an empty reason.
  if (auto it = j.find("errno"); it != j.end() && it->is_number_integer()) e.code = it->get<int64_t>();
  if (auto it = j.find("errmsg"); it != j.end() && it->is_string()) e.reason = it->get<std::string>();
  if (spec.login) {
    if (auto it = j.find("err_cnt"); it != j.end() && it->is_number_integer()) e.err_cnt = it->get<int64_t>();
    return RpcFailure::RefusedLogin(std::move(e));
  }
  return RpcFailure::Refused(static_cast<RPCError>(e));
}

}  // namespace infras::rpc
