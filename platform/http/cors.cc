// The cross-origin middleware.
#include "platform/http/cors.h"

namespace platform::http {

// Returns a closure holding its own copy of the options, which hands on only requests whose method
// is not exactly OPTIONS.
Middleware Cors(CorsOptions options) {
  return [options = std::move(options)](Request& req, Response& res, const Next& next) {
    res.SetHeader("Access-Control-Allow-Origin", options.allow_origin);
    res.AddHeader("Vary", "Origin");
    if (req.Method() != "OPTIONS") {
      next();
      return;
    }
    res.SetStatus(204);
    res.SetHeader("Access-Control-Allow-Methods", options.allow_methods);
    std::string asked = req.Header("Access-Control-Request-Headers");
    // An absent header and an empty one both read as "", so neither is echoed.
    if (!asked.empty()) res.SetHeader("Access-Control-Allow-Headers", asked);
  };
}

}  // namespace platform::http
