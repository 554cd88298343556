// Reading and checking the instance metadata.
#include "node/contrib/aws/metadata.h"

#include <arpa/inet.h>

#include <cctype>

#include "osvik/utils/http/client.h"

namespace node::aws {
namespace {

using platform::Code;
using platform::Status;

// Reads the instance values one after another over HTTP and returns them as a map, or an error
// without a partial map. This array fixes the order of the requests; each body is trimmed, checked
// by the rule for its key and only then stored.
constexpr const char* kKeys[] = {"instance-type", "instance-id", "local-ipv4", "public-ipv4"};

std::string trimmed(const std::string& s) {
  // Text of nothing but blanks leaves b equal to e and comes out empty.
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool wellFormed(const std::string& key, const std::string& v) {
  if (key == "local-ipv4" || key == "public-ipv4") {
    in_addr a{};
    return inet_pton(AF_INET, v.c_str(), &a) == 1;
  }
  // The loop below would accept an empty string, so it is refused here.
  if (v.empty() || v.size() > 64) return false;
  for (char c : v) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace

platform::Result<std::map<std::string, std::string>> FetchInstanceMetaData(const std::string& base_url,
                                                                           std::chrono::milliseconds timeout) {
  std::map<std::string, std::string> out;
  for (const char* key : kKeys) {
    // Each request gets the full timeout, so it does not bound the fetch as a whole.
    auto rsp = osvik::http::CallAPI("GET", base_url + "/latest/meta-data/" + key, "", nullptr, timeout);
    if (!rsp.ok()) return rsp.status();
    if (rsp->status != 200) {
      return Status(Code::kInvalid, std::string("metadata ") + key + ": status " + std::to_string(rsp->status));
    }
    std::string v = trimmed(rsp->body);
    if (!wellFormed(key, v)) return Status(Code::kInvalid, std::string("metadata ") + key + ": malformed value");
    out[key] = std::move(v);
  }
  return out;
}

}  // namespace node::aws
