// ClientIp.
#include "bll/backend/client_ip.h"

namespace bll::backend {

std::string ClientIp(const platform::http::Request& req) {
  std::string fwd = req.Header("X-Forwarded-For");
  if (!fwd.empty()) {
    std::string first = fwd.substr(0, fwd.find(','));
    size_t b = first.find_first_not_of(' '), e = first.find_last_not_of(' ');
    // " a , b" gives "a". A blank first entry, as in " ,b", leaves b at npos, so later entries are
    // passed over and X-Real-IP is tried next.
    if (b != std::string::npos) return first.substr(b, e - b + 1);
  }
  std::string real = req.Header("X-Real-IP");
  if (!real.empty()) return real;
  return req.RemoteAddr();
}

}  // namespace bll::backend
