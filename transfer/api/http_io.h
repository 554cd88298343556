// What every handler of the transfer service shares on the wire: the one
// answer writer, the JSON binding with its request log, the paging
// parameters, the client's address and the de-duplication of id lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "osvik/utils/log/log.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "transfer/api/app.h"
#include "transfer/api/records.h"
#include "transfer/msg/common_rsp.h"
#include "transfer/msg/pagination.h"

namespace transfer::api {

// Request-context key of the caller's user id (set by FetchCurrentUser).
inline constexpr char kCtxUserId[] = "user_id";
// Request-context key of the calling zone's id (set by ZoneAuth).
inline constexpr char kCtxZoneId[] = "zone_id";

// The caller's user id, "" on routes without FetchCurrentUser.
std::string CtxUserId(const platform::http::Request& req);

// Writes `rsp`: an error as its status with {"errno","errmsg"}, otherwise
// 200 with the result's JSON. With [api] show_rsp, first logs "[http rsp]: "
// and at most 256 bytes of {"Error":...,"Result":...} at debug level.
void Respond(const App& app, const CommonRsp& rsp, platform::http::Response* out);

// Binding modes: 0 plain; 1 logged when [api] show_req is set; 2 always
// logged. A logged binding writes "[http] (user:<id>) (<method> <path>)
// <body>" at debug level first.
enum class BindMode { kPlain = 0, kShowReq = 1, kAlways = 2 };

// Logs the body as `mode` says and returns the body to decode.
const std::string& BodyForBinding(const App& app, const platform::http::Request& req, BindMode mode);

// Parses the body into *out (see records.h); the decoder's error on failure.
template <class T>
[[nodiscard]] platform::Status BindJson(const App& app, const platform::http::Request& req, T* out, BindMode mode) {
  return Decode(BodyForBinding(app, req, mode), out);
}

// Paging from "page_size" and "page_num": both decimal integers above 0, or
// no paging (an absent "page_num" is no paging).
std::optional<Pagination> ParsePagination(const platform::http::Request& req);
// The same from the two query values as received ("" when absent).
std::optional<Pagination> ParsePagination(const std::string& page_size, const std::string& page_num);

// The list with every later repeat of a text dropped; order kept.
std::vector<std::string> ClearRepeatStrings(const std::vector<std::string>& list);

// The client's address: the first address of "X-Forwarded-For", else
// "X-Real-Ip", else the connection's peer.
std::string ClientIp(const platform::http::Request& req);

// Splits at every `sep`; "" gives one empty element.
std::vector<std::string> SplitAll(std::string_view text, char sep);

}  // namespace transfer::api
