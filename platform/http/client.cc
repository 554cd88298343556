// The one-call client over libcurl: one easy handle per call, and one
// process-wide connection cache that every call draws on, so a call to a
// host that was called before reuses an open connection to it.
#include "platform/http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "platform/http/json_body.h"

namespace platform::http {
namespace {

constexpr long kMaxConnectMs = 30000;
// Open connections kept for reuse, over all destinations.
constexpr long kCachedConnections = 512;
// An idle connection older than this is not reused: the servers close
// theirs after 5 s, and a request sent just as the peer closes would fail.
constexpr long kMaxIdleSeconds = 4;

// The shared caches (connections, DNS, TLS sessions) and their locks, one
// mutex per kind of data as libcurl asks. Made once, never freed: calls may
// run on threads that outlive static destruction.
class SharedCache {
 public:
  SharedCache() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lockFn);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlockFn);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  CURLSH* get() const { return share_; }

 private:
  static void lockFn(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<SharedCache*>(user)->mu_[index(data)].lock();
  }
  static void unlockFn(CURL*, curl_lock_data data, void* user) {
    static_cast<SharedCache*>(user)->mu_[index(data)].unlock();
  }
  static size_t index(curl_lock_data data) {
    auto i = static_cast<size_t>(data);
    return i < kKinds ? i : 0;
  }
  static constexpr size_t kKinds = CURL_LOCK_DATA_LAST;
  CURLSH* share_ = nullptr;
  std::mutex mu_[kKinds];
};

CURLSH* sharedCache() {
  static SharedCache* cache = new SharedCache();
  return cache->get();
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 32 || c >= 127) return false;
    if (std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

bool hasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

std::string_view trimLine(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<Headers*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();  // a new answer begins (after a 1xx one)
  } else {
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
      headers->emplace(std::string(trimLine(line.substr(0, colon))), std::string(trimLine(line.substr(colon + 1))));
  }
  return size * n;
}

struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

// The URL stays out of the text: it may carry credentials.
Status transportError(CURLcode rc, const char* detail) {
  std::string msg = std::string(curl_easy_strerror(rc));
  if (detail[0]) msg += std::string(": ") + detail;
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return Status(Code::kTimeout, msg);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return Status(Code::kInvalid, msg);
    default: return Status(Code::kIo, msg);
  }
}

}  // namespace

Status ClientRequest::SetJsonBody(const nlohmann::json& value) {
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception& e) {
    return Status(Code::kInvalid, std::string("cannot encode JSON body: ") + e.what());
  }
  body = std::move(text);
  SetHeader(headers, "Content-Type", "application/json");
  return Status::Ok();
}

Result<nlohmann::json> ClientResponse::JsonBody() const { return ParseJsonBody(body); }

Result<ClientResponse> Call(const ClientRequest& request) {
  if (!isToken(request.method)) return Status(Code::kInvalid, "bad HTTP method \"" + request.method + "\"");
  if (hasLineBreak(request.url)) return Status(Code::kInvalid, "bad URL");
  CURLSH* share = sharedCache();
  Easy easy;
  if (!easy.h) return Status(Code::kInternal, "curl_easy_init failed");
  CURL* h = easy.h;

  for (const auto& [name, value] : request.headers) {
    if (!isToken(name) || hasLineBreak(value)) return Status(Code::kInvalid, "bad header \"" + name + "\"");
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  }
  // No "Expect: 100-continue" round trip, and no made-up Content-Type.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  if (request.headers.count("Content-Type") == 0) easy.headers = curl_slist_append(easy.headers, "Content-Type:");

  char errbuf[CURL_ERROR_SIZE] = {0};
  ClientResponse rsp;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
  if (share) {
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kCachedConnections);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
  } else {
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  }
  long total_ms = static_cast<long>(request.timeout.count());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total_ms > 0 ? total_ms : 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, total_ms > 0 ? std::min(total_ms, kMaxConnectMs) : kMaxConnectMs);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, request.verify_tls ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, request.verify_tls ? 2L : 0L);

  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // Always a Content-Length, 0 for no body: servers may refuse a PUT or
    // PATCH without one.
    if (!request.body.empty() || request.method != "GET") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &rsp.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &rsp.headers);

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) return transportError(rc, errbuf);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  rsp.status = static_cast<int>(status);
  return rsp;
}

}  // namespace platform::http
