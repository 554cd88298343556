// Leaving secrets out of the logged request body.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "notification/controllers/mail_controller.h"
#include "platform/base/json_depth.h"

namespace notification {
namespace {

bool secret(const std::string& key) { return key == "password" || key == "url" || key == "url_pkg_download"; }

void strip(nlohmann::json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end();) {
      if (secret(it.key())) {
        it = j.erase(it);
      } else {
        strip(*it);
        ++it;
      }
    }
  } else if (j.is_array()) {
    for (auto& e : j) strip(e);
  }
}

}  // namespace

std::string RedactedBody(const std::string& body) {
  // The walk below recurses per level: a text nested too deeply takes the
  // flat pass instead.
  auto j = platform::JsonDepthWithin(body) ? nlohmann::json::parse(body, nullptr, false)
                                           : nlohmann::json(nlohmann::json::value_t::discarded);
  if (!j.is_discarded()) {
    strip(j);
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // Not JSON: leave out the value of what looks like a secret member all
  // the same.
  std::string out;
  out.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    if (body[i] != '"') {
      out.push_back(body[i++]);
      continue;
    }
    // A quoted text: copy it whole, then see whether it names a secret.
    size_t end = i + 1;
    while (end < body.size() && body[end] != '"') end += body[end] == '\\' ? 2 : 1;
    end = std::min(end + 1, body.size());
    const std::string token = body.substr(i, end - i);
    out += token;
    i = end;
    if (token.size() < 2 || !secret(token.substr(1, token.size() - 2))) continue;
    size_t j = i;
    while (j < body.size() && (body[j] == ' ' || body[j] == '\t' || body[j] == '\r' || body[j] == '\n')) ++j;
    if (j >= body.size() || body[j] != ':') continue;
    out += ':';
    ++j;
    while (j < body.size() && (body[j] == ' ' || body[j] == '\t' || body[j] == '\r' || body[j] == '\n')) ++j;
    if (j < body.size() && body[j] == '"') {
      ++j;
      while (j < body.size() && body[j] != '"') j += body[j] == '\\' ? 2 : 1;
      ++j;
    } else {
      while (j < body.size() && body[j] != ',' && body[j] != '}' && body[j] != ']') ++j;
    }
    i = std::min(j, body.size());
  }
  return out;
}

}  // namespace notification
