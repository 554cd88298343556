// The route table: patterns with static, ":param" and "*rest" segments,
// grouped under prefixes with middleware chains, and the lookup that picks
// the most specific route for a path and method.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/server.h"
#include "platform/http/url.h"

namespace platform::http {

struct RouteGroup::Node {
  std::string prefix;  // full prefix, no trailing "/"
  const Node* parent = nullptr;
  std::vector<Middleware> middlewares;
  std::optional<size_t> body_limit;  // unset: the parent's
};

struct Segment {
  enum Kind { kStatic = 0, kParam = 1, kRest = 2 };  // lower kind wins
  Kind kind;
  std::string text;  // literal text, or the parameter's name
};

// "/a/:id/*rest" -> static a, param id, rest rest. The path must start with
// "/"; ":" and "*" need a name, "*" only last, and no segment is empty but
// the last (a trailing "/").
Result<std::vector<Segment>> ParsePattern(std::string_view path);

// Splits a request path "/a/b/" into "a", "b", "".
std::vector<std::string_view> SplitPath(std::string_view path);

struct Route {
  std::string method;
  std::string pattern;  // as registered, for messages
  std::vector<Segment> segments;
  Handler handler;
  const RouteGroup::Node* group = nullptr;
};

class Router {
 public:
  // kInvalid for a malformed pattern or one that duplicates a route of the
  // same method (parameter names aside).
  Status Add(std::string method, std::string_view full_path, Handler handler, const RouteGroup::Node* group);

  struct Match {
    const Route* route = nullptr;  // null when nothing serves this method
    Pairs params;
    std::vector<std::string> allowed;  // methods routed for this path
  };
  // HEAD falls back to GET when no HEAD route matches.
  Match Find(std::string_view method, std::string_view path) const;

 private:
  std::vector<std::unique_ptr<Route>> routes_;
};

}  // namespace platform::http
