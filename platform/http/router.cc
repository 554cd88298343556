// Route patterns and the lookup of the most specific route.
#include "platform/http/router.h"

#include <algorithm>

namespace platform::http {
namespace {

// True when route `r` serves the path split into `parts`; fills its
// parameters and its rank (one kind per segment; compared lexicographically,
// smaller is more specific).
bool matchRoute(const Route& r, const std::vector<std::string_view>& parts, Pairs* params, std::vector<int>* rank) {
  // Find passes the same two buffers for every route, so what the previous one left has to go
  // first. After a false return they may hold a partial match and must not be used.
  params->clear();
  rank->clear();
  for (size_t i = 0; i < r.segments.size(); ++i) {
    const Segment& s = r.segments[i];
    if (s.kind == Segment::kRest) {
      if (i >= parts.size()) return false;  // "*rest" needs its "/"
      std::string rest;
      for (size_t j = i; j < parts.size(); ++j) {
        if (j > i) rest.push_back('/');
        rest.append(parts[j]);
      }
      params->emplace_back(s.text, std::move(rest));
      rank->push_back(s.kind);
      return true;
    }
    if (i >= parts.size()) return false;
    if (s.kind == Segment::kStatic) {
      if (parts[i] != s.text) return false;
    } else {
      // A parameter never binds to nothing: "/users/" does not match "/users/:id".
      if (parts[i].empty()) return false;
      params->emplace_back(s.text, std::string(parts[i]));
    }
    rank->push_back(s.kind);
  }
  // Refuses a path with parts left over. A trailing slash counts as one, so "/a/" (two parts) does
  // not match "/a" (one).
  return r.segments.size() == parts.size();
}

// Parameter names are ignored: "/a/:id" and "/a/:name" match the same paths with equal rank, so
// Find could not choose between them by rank.
bool sameShape(const std::vector<Segment>& a, const std::vector<Segment>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind) return false;
    if (a[i].kind == Segment::kStatic && a[i].text != b[i].text) return false;
  }
  return true;
}

}  // namespace

// The parts are views into the caller's text, which must outlive them. The result is never empty:
// "" and "/" both give one empty part.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

Result<std::vector<Segment>> ParsePattern(std::string_view path) {
  if (path.empty() || path.front() != '/')
    return Status(Code::kInvalid, "route \"" + std::string(path) + "\" must start with /");
  std::vector<std::string_view> parts = SplitPath(path);
  std::vector<Segment> out;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view p = parts[i];
    bool last = i + 1 == parts.size();
    auto bad = [&](const char* why) { return Status(Code::kInvalid, "route \"" + std::string(path) + "\": " + why); };
    if (p.empty()) {
      if (!last) return bad("empty segment");
      // Matches the empty last part that SplitPath yields for a trailing slash; "/" alone becomes
      // this single segment.
      out.push_back({Segment::kStatic, ""});
    } else if (p.front() == ':' || p.front() == '*') {
      if (p.size() == 1) return bad("parameter without a name");
      // matchRoute returns at the first rest segment, so anything after it would go unchecked.
      if (p.front() == '*' && !last) return bad("*parameter must be last");
      out.push_back({p.front() == ':' ? Segment::kParam : Segment::kRest, std::string(p.substr(1))});
    } else {
      out.push_back({Segment::kStatic, std::string(p)});
    }
  }
  return out;
}

Status Router::Add(std::string method, std::string_view full_path, Handler handler, const RouteGroup::Node* group) {
  auto segments = ParsePattern(full_path);
  if (!segments.ok()) return segments.status();
  if (!handler) return Status(Code::kInvalid, "route " + method + " " + std::string(full_path) + " has no handler");
  for (const auto& r : routes_) {
    if (r->method == method && sameShape(r->segments, *segments))
      return Status(Code::kInvalid, "route " + method + " " + std::string(full_path) + " duplicates " + r->pattern);
  }
  // Each route has its own allocation, so the pointers handed out in Match stay valid when routes_
  // grows.
  auto r = std::make_unique<Route>();
  r->method = std::move(method);
  r->pattern = std::string(full_path);
  r->segments = std::move(*segments);
  r->handler = std::move(handler);
  r->group = group;
  routes_.push_back(std::move(r));
  return Status::Ok();
}

Router::Match Router::Find(std::string_view method, std::string_view path) const {
  std::vector<std::string_view> parts = SplitPath(path);
  Match best, fallback;  // fallback: a GET route for a HEAD request
  std::vector<int> best_rank, fallback_rank, rank;
  Pairs params;
  for (const auto& r : routes_) {
    if (!matchRoute(*r, parts, &params, &rank)) continue;
    // Recorded before the method is compared, so a path served only under other methods can be
    // told from one that is not routed at all.
    if (std::find(best.allowed.begin(), best.allowed.end(), r->method) == best.allowed.end())
      best.allowed.push_back(r->method);
    Match* slot = nullptr;
    std::vector<int>* slot_rank = nullptr;
    if (r->method == method) {
      slot = &best, slot_rank = &best_rank;
    } else if (method == "HEAD" && r->method == "GET") {
      slot = &fallback, slot_rank = &fallback_rank;
    } else {
      continue;
    }
    // For "/users/me", the static route ranks {0, 0} and "/users/:id" ranks {0, 1}, so the first
    // wins in whatever order they were added.
    if (!slot->route || rank < *slot_rank) {
      slot->route = r.get();
      slot->params = params;
      *slot_rank = rank;
    }
  }
  // A matching HEAD route wins even over a more specific GET route, as the two ranks are never
  // compared.
  if (!best.route && fallback.route) {
    best.route = fallback.route;
    best.params = std::move(fallback.params);
  }
  return best;
}

}  // namespace platform::http
