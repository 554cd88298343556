// Client addresses.
#include "bll/backend/client_ip.h"

namespace bll::backend {

namespace {

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string ClientIP(const platform::http::Request& req) {
  std::string forwarded = req.Header("X-Forwarded-For");
  std::string first = trimmed(forwarded.substr(0, forwarded.find(',')));
  if (!first.empty()) return first;
  std::string real = trimmed(req.Header("X-Real-IP"));
  if (!real.empty()) return real;
  return req.RemoteAddr();
}

}  // namespace bll::backend
