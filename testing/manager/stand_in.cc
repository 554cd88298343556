// Answers of the management stand-in, computed from its document.
#include "testing/manager/stand_in.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace manager {
namespace {

using nlohmann::json;
using testing_util::FakeReply;
using testing_util::RecordedRequest;

// Answers a management API from one JSON document. Start checks the document, stores its lists in
// Data and registers two kinds of route with the fake server: exact ones, mostly reads, and one
// prefix per method whose handler walks a table of patterns. Only the second kind counts calls and
// looks for a scripted refusal before computing its answer. Handlers and setters share Data under
// mu, except for users and zones, which are set before the server starts and only read afterwards.
// With a database set, creating and deleting also change its rows.
constexpr char kBase[] = "/manager_private/api/v1";
// What a project's creator may do with packages (create, edit, see all) and
// what its other members may do (create) when the document names no roles.
const char* const kCreatorRoles[] = {"001001", "001002", "001010"};
const char* const kMemberRoles[] = {"001001"};
// Keys of a project in the document that are not part of the project record.
const char* const kDocumentOnly[] = {"creator", "members", "roles"};

FakeReply ok(const json& body) { return FakeReply{200, {}, body.dump()}; }

// The pieces of `text` between `sep`s; empty pieces only when asked for.
std::vector<std::string> split(const std::string& text, char sep, bool keep_empty) {
  std::vector<std::string> out;
  size_t start = 0;
  // "<=" lets a separator at the end yield a last empty piece: "a/" gives "a" and "" when empty
  // pieces are kept.
  while (start <= text.size()) {
    size_t cut = text.find(sep, start);
    if (cut == std::string::npos) cut = text.size();
    if (keep_empty || cut > start) out.push_back(text.substr(start, cut - start));
    start = cut + 1;
  }
  return out;
}
// Skipping empty pieces makes "u1,,u2," two ids and an absent parameter none.
std::vector<std::string> splitIds(const std::string& text) { return split(text, ',', false); }
// The segments of a path after its leading "/".
std::vector<std::string> segments(const std::string& path) { return split(path.substr(1), '/', true); }

// The id a pattern's ":id" segment matched, or nullopt when `path` (below
// the base) does not fit `pattern`.
std::optional<std::string> match(const std::string& pattern, const std::string& path) {
  // Empty segments are kept, so "/user/" has two and is refused below for its empty id.
  const std::vector<std::string> want = segments(pattern), got = segments(path);
  if (want.size() != got.size()) return std::nullopt;
  std::string id;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == ":id") {
      if (got[i].empty()) return std::nullopt;
      id = got[i];
    } else if (want[i] != got[i]) {
      return std::nullopt;
    }
  }
  // Present but empty for a pattern without ":id", so callers must test the optional, not the
  // string. "/projects/:id/members" against "/projects/p7/members" gives "p7".
  return id;
}

std::string text(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}
// A missing key, a string of digits, a fraction and a boolean all read as 0.
int64_t number(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// 24 hexadecimal characters, unique within the process.
std::string newId() {
  // Shared by every StandIn in the process; ids made within the same second differ by it.
  static std::atomic<uint64_t> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  char out[25];
  std::snprintf(
      out, sizeof out, "%08llx%016llx",
      static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::seconds>(now).count() & 0xffffffffULL),
      static_cast<unsigned long long>(0x5e00000000000000ULL + counter.fetch_add(1)));
  return out;
}

// `n` is the number of the call to refuse, counted from 1.
struct Refusal {
  int n;
  FakeReply reply;
};

}  // namespace

struct StandIn::Data {
  json users = json::array();
  json zones = json::array();
  // mutable because the read handlers lock it through a const Data*.
  mutable platform::Mutex mu;
  json projects GUARDED_BY(mu) = json::array();
  platform::db::Db* db GUARDED_BY(mu) = nullptr;
  std::map<std::pair<std::string, std::string>, int> calls GUARDED_BY(mu);
  std::map<std::pair<std::string, std::string>, std::vector<Refusal>> refusals GUARDED_BY(mu);
  std::set<std::string> kept GUARDED_BY(mu);
  // Three cases: no entry means a default UserState, an entry with a value means that state, and
  // an entry holding nullopt leaves the user out of the answer.
  std::map<std::string, std::optional<UserState>> states GUARDED_BY(mu);

  // The result points into `list`, so for projects mu must be held for as long as it is used.
  const json* find(const json& list, const std::string& id) const {
    for (const auto& e : list)
      if (e.value("id", "") == id) return &e;
    return nullptr;
  }
  // 1 when the token is "<user id>_<token>" of a known user.
  int auth(const RecordedRequest& r) const {
    const std::string t = r.Header("x-us-token");
    // Cut at the first "_": "u1_ab_c" is user u1 with token "ab_c", so a user id must not contain
    // "_".
    const size_t cut = t.find('_');
    if (cut == std::string::npos) return 0;
    const json* u = find(users, t.substr(0, cut));
    return u != nullptr && u->value("token", "") == t.substr(cut + 1) ? 1 : 0;
  }
  bool member(const json& project, const std::string& user) const {
    if (project.value("creator", "") == user) return true;
    for (const auto& m : project.value("members", json::array()))
      if (m == user) return true;
    return false;
  }
  // The project record: every key of the document's project but those of
  // the document alone, and its creator as "creater".
  json projectAnswer(const json& p) const {
    json out = p;
    for (const char* key : kDocumentOnly) out.erase(key);
    const json* c = find(users, p.value("creator", ""));
    // A creator who is not among the users still gets an entry, with an empty name.
    out["creater"] = {{"id", p.value("creator", "")}, {"name", c ? c->value("name", "") : ""}};
    return out;
  }
  // The member's role codes: the document's "roles" of the user when given,
  // else those of a creator or a member; none for a stranger.
  json rolesOf(const json& p, const std::string& user) const {
    // The document's value is passed on as it stands and replaces the defaults instead of adding
    // to them: an empty list leaves even a creator without roles.
    if (auto r = p.find("roles"); r != p.end() && r->is_object() && r->contains(user)) return (*r)[user];
    json out = json::array();
    if (p.value("creator", "") == user) {
      for (const char* code : kCreatorRoles) out.push_back(code);
    } else if (member(p, user)) {
      for (const char* code : kMemberRoles) out.push_back(code);
    }
    return out;
  }
  // Counts a call of method + route; the refusal scripted for this call,
  // if any.
  std::optional<FakeReply> countCall(const std::string& method, const std::string& route) {
    platform::MutexLock lock(mu);
    // Counts from 1 and includes calls made before the refusal was added: n = 2 refuses the second
    // call and leaves the first and third alone. Of two refusals with the same n, the one added
    // first wins.
    const int n = ++calls[{method, route}];
    for (const auto& f : refusals[{method, route}])
      if (f.n == n) return f.reply;
    return std::nullopt;
  }
  FakeReply failed(const platform::Status& s) const {
    return FakeReply{500, {}, json{{"errno", 100}, {"errmsg", s.message()}}.dump()};
  }
  FakeReply createUser(const RecordedRequest& r) {
    // With exceptions turned off, text that is not JSON parses to a discarded value, which is not
    // an object either, so one test covers both.
    const json body = json::parse(r.body, nullptr, false);
    if (!body.is_object()) return FakeReply{400, {}, R"({"errno":107,"errmsg":"invalid param"})"};
    std::string id = text(body, "user_id");
    if (id.empty()) id = newId();
    platform::MutexLock lock(mu);
    // mu stays held through Exec, so database changes of concurrent requests run one after
    // another. Without a database the id is answered and nothing is stored.
    if (db != nullptr) {
      auto done = db->Exec(
          "INSERT INTO user (user_id, user_name, email, account, mobile_phone, pic_url, role, company_role,"
          " sg_id, password, company_id, create_at, update_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,NOW(),NOW())",
          id, text(body, "user_name"), text(body, "email"), text(body, "account"), text(body, "mobile_phone"),
          text(body, "pic_url"), number(body, "role"), number(body, "company_role"), text(body, "sg_id"),
          text(body, "password"), text(body, "company_id"));
      if (!done.ok()) return failed(done.status());
    }
    return ok({{"user_id", id}});
  }
  FakeReply createProject(const RecordedRequest& r) {
    json body = json::parse(r.body, nullptr, false);
    if (!body.is_object()) return FakeReply{400, {}, R"({"errno":107,"errmsg":"invalid param"})"};
    const std::string id = newId();
    platform::MutexLock lock(mu);
    if (db != nullptr) {
      auto done = db->Exec(
          "INSERT INTO project (id, name, description, creater, creater_name, zone_id, company_id,"
          " allow_pkg_level_expiration, create_at, update_at) VALUES (?,?,?,?,?,?,?,?,NOW(),NOW())",
          id, text(body, "name"), text(body, "description"), text(body, "user_id"), text(body, "creater_name"),
          text(body, "zone_id"), text(body, "company_id"), number(body, "allow_pkg_level_expiration"));
      if (!done.ok()) return failed(done.status());
    }
    // Replaces any "id" the request brought; its other fields are echoed as sent.
    body["id"] = id;
    return ok({{"project", body}});
  }
  FakeReply deleteProject(const std::string& id) {
    platform::MutexLock lock(mu);
    // Only database rows are deleted: a project of the document stays in `projects`, and its GET
    // routes go on answering.
    if (db != nullptr && kept.count(id) == 0) {
      auto done = db->Exec("DELETE FROM project WHERE id = ?", id);
      // Runs only when the first DELETE worked, so `done` ends up holding the first failure, if
      // there is one.
      if (done.ok()) done = db->Exec("DELETE FROM project_user WHERE project_id = ?", id);
      if (!done.ok()) return failed(done.status());
    }
    return ok(json::object());
  }
  json userAnswer(const json& u) const {
    return json{{"id", u.value("id", "")}, {"name", u.value("name", "")}, {"email", u.value("email", "")}};
  }
};

StandIn::StandIn() : data_(std::make_unique<Data>()) {}
// Stops the server before the members are destroyed, since its handlers hold raw pointers into
// Data.
StandIn::~StandIn() { Stop(); }

platform::Status StandIn::Start(const std::string& document) {
  json doc = json::parse(document, nullptr, false);
  if (!doc.is_object()) return platform::Status(platform::Code::kInvalid, "manager document is not a JSON object");
  for (const char* key : {"users", "projects", "zones"}) {
    // A missing list is allowed and is read as an empty one below.
    if (!doc.contains(key)) continue;
    bool objects = doc[key].is_array();
    // json::value throws on anything but an object, so the handlers depend on every element
    // passing here. Nothing in data_ has changed yet when a document is refused.
    for (const auto& e : objects ? doc[key] : json::array()) objects = objects && e.is_object();
    if (!objects)
      return platform::Status(platform::Code::kInvalid,
                              std::string("manager document: \"") + key + "\" is not a list of objects");
  }
  data_->users = doc.value("users", json::array());
  // A local copy, so that the routes below can be registered without holding mu.
  json projects = doc.value("projects", json::array());
  {
    platform::MutexLock lock(data_->mu);
    data_->projects = projects;
  }
  data_->zones = doc.value("zones", json::array());
  const Data* d = data_.get();
  const std::string b = kBase;

  server_.AnswerWith("GET", b + "/auth", [d](const RecordedRequest& r) { return ok({{"ret", d->auth(r)}}); });
  server_.AnswerWith("GET", b + "/chk_app_active", [d](const RecordedRequest& r) { return ok({{"ret", d->auth(r)}}); });
  // One 1/0 per asked user, in the order asked.
  server_.AnswerWith("GET", b + "/chk_project_user", [d](const RecordedRequest& r) {
    platform::MutexLock lock(d->mu);
    const json* p = d->find(d->projects, r.QueryParam("project_id"));
    json out = json::array();
    // With only u1 a member, users_id=u1,u9 gives [1,0]; an unknown project gives 0 for each user.
    for (const auto& u : splitIds(r.QueryParam("users_id"))) out.push_back(p && d->member(*p, u) ? 1 : 0);
    return ok(out);
  });
  server_.AnswerWith("GET", b + "/user_info", [d](const RecordedRequest& r) {
    json out = json::array();
    // Unknown ids are skipped, so the answer can be shorter than the list asked for.
    for (const auto& id : splitIds(r.QueryParam("users_id")))
      if (const json* u = d->find(d->users, id)) out.push_back(d->userAnswer(*u));
    return ok(out);
  });
  server_.AnswerWith("GET", b + "/check_op", [d](const RecordedRequest& r) {
    return ok({{"ret", d->find(d->users, r.QueryParam("user_id")) ? 1 : 0}});
  });
  server_.Answer("POST", b + "/pkg_events", {200, {}, "null"});
  server_.Answer("POST", b + "/keepalive", {200, {}, "null"});
  // Routes with an id in the path: every project and zone of the document.
  for (const auto& p : projects) {
    const std::string id = p.value("id", "");
    // The project is looked up on each request instead of being captured, so a change by
    // SetProjectFields shows in the next answer.
    server_.AnswerWith("GET", b + "/projects/" + id, [d, id](const RecordedRequest&) {
      platform::MutexLock lock(d->mu);
      return ok(d->projectAnswer(*d->find(d->projects, id)));
    });
    server_.AnswerWith("GET", b + "/projects/" + id + "/members/permission", [d, id](const RecordedRequest& r) {
      platform::MutexLock lock(d->mu);
      const json roles = d->rolesOf(*d->find(d->projects, id), r.QueryParam("user_id"));
      return ok({{"permission", nullptr}, {"role_detail", roles}});
    });
  }
  for (const auto& z : data_->zones) {
    // A fixed reply is enough here, as zones do not change after Start.
    server_.Answer("GET", b + "/zones/" + z.value("id", ""),
                   ok({{"id", z.value("id", "")},
                       {"name", z.value("name", "")},
                       {"host", z.value("host", "")},
                       {"secret_key", z.value("secret_key", "")}}));
  }

  // The change routes, matched by pattern when no exact route answers.
  struct Change {
    const char* method;
    const char* pattern;
    std::function<FakeReply(Data*, const RecordedRequest&, const std::string& id)> answer;
  };
  auto okEmpty = [](Data*, const RecordedRequest&, const std::string&) { return ok(json::object()); };
  // static, so that the handlers can still use it after Start returns. All StandIn objects share
  // it, so each entry is passed its Data as an argument instead of capturing it.
  static const std::vector<Change> changes = {
      {"POST", "/user", [](Data* d, const RecordedRequest& r, const std::string&) { return d->createUser(r); }},
      {"PUT", "/user/:id", okEmpty},
      {"GET", "/user_app_status",
       [](Data* d, const RecordedRequest& r, const std::string&) {
         json list = json::array();
         platform::MutexLock lock(d->mu);
         // The parameter may be repeated, once per user, so all pairs are walked; QueryParam would
         // give only the first.
         for (const auto& [name, value] : r.query_params) {
           if (name != "user_id_list") continue;
           std::optional<UserState> state = UserState{};
           if (auto it = d->states.find(value); it != d->states.end()) state = it->second;
           if (!state) continue;
           list.push_back({{"user_id", value}, {"login_status", state->login}, {"app_status", state->app}});
         }
         return ok({{"user_status", list}});
       }},
      {"PUT", "/password", okEmpty},
      {"POST", "/kick_out", okEmpty},
      {"POST", "/kick_out_by_company", okEmpty},
      {"POST", "/reload_company/:id", okEmpty},
      {"POST", "/login", okEmpty},
      {"POST", "/projects", [](Data* d, const RecordedRequest& r, const std::string&) { return d->createProject(r); }},
      {"PUT", "/projects/:id", okEmpty},
      {"DELETE", "/projects/:id",
       [](Data* d, const RecordedRequest&, const std::string& id) { return d->deleteProject(id); }},
      {"PUT", "/projects/:id/members", okEmpty},
      {"PUT", "/projects/:id/members/permission", okEmpty},
      {"POST", "/zone", okEmpty},
      {"PUT", "/zone/:id", okEmpty},
      {"DELETE", "/zone/:id", okEmpty},
      {"PUT", "/server_config", okEmpty},
  };
  Data* w = data_.get();
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    server_.AnswerPrefix(method, b + "/", [w, method](const RecordedRequest& r) {
      // The prefix registered ends in "/", so the rest begins with the "/" that segments() drops.
      const std::string path = r.path.substr(std::string(kBase).size());
      for (const auto& c : changes) {
        if (std::string(c.method) != method) continue;
        std::optional<std::string> id = match(c.pattern, path);
        if (!id) continue;
        // Counted under the pattern, so PUT /projects/a and PUT /projects/b share one count.
        // countCall has released mu when it returns, which lets c.answer take it.
        if (std::optional<FakeReply> refused = w->countCall(method, c.pattern)) return *refused;
        return c.answer(w, r, *id);
      }
      // A path that fits no pattern is counted under itself, so RefuseCall can script it too.
      if (std::optional<FakeReply> refused = w->countCall(method, path)) return *refused;
      FakeReply none;
      none.status = 404;
      none.body = R"({"message":"nothing scripted for )" + r.method + " " + r.path + R"("})";
      return none;
    });
  }
  // Started last, so that no request arrives before the data and routes are in place.
  return server_.Start();
}

platform::Status StandIn::SetProjectFields(const std::string& project_id, const std::string& fields) {
  json f = json::parse(fields, nullptr, false);
  if (!f.is_object()) return platform::Status(platform::Code::kInvalid, "project fields are not a JSON object");
  // Start fills the list, so before it every id ends in kNotFound.
  platform::MutexLock lock(data_->mu);
  for (auto& p : data_->projects) {
    if (p.value("id", "") != project_id) continue;
    // Merges at the top level only: {"members":["u2"]} replaces the whole member list, while keys
    // not named stay.
    p.update(f);
    return {};
  }
  return platform::Status(platform::Code::kNotFound, "no project " + project_id + " in the manager document");
}

void StandIn::UseDatabase(platform::db::Db* db) {
  platform::MutexLock lock(data_->mu);
  // Not owned: it must stay valid while requests can arrive. Null turns the row changes off again.
  data_->db = db;
}

// For a route in the table, `route` is its pattern, such as "/projects/:id", not a path with a
// real id. Refusals add up, so one route can fail at several counts.
void StandIn::RefuseCall(const std::string& method, const std::string& route, int n, int status, int64_t err_no,
                         const std::string& errmsg) {
  json body{{"errno", err_no}};
  if (!errmsg.empty()) body["errmsg"] = errmsg;
  platform::MutexLock lock(data_->mu);
  data_->refusals[{method, route}].push_back(Refusal{n, FakeReply{status, {}, body.dump()}});
}

void StandIn::SetUserStatus(const std::string& user_id, std::optional<UserState> state) {
  platform::MutexLock lock(data_->mu);
  // nullopt is stored, not erased: erasing the entry would bring the default state back.
  data_->states[user_id] = state;
}

void StandIn::RefuseCallWith(const std::string& method, const std::string& route, int n, int status,
                             const std::string& body) {
  platform::MutexLock lock(data_->mu);
  // The body is sent as given, so it may also be text that is not JSON.
  data_->refusals[{method, route}].push_back(Refusal{n, FakeReply{status, {}, body}});
}

void StandIn::KeepOnDelete(const std::string& project_id) {
  platform::MutexLock lock(data_->mu);
  data_->kept.insert(project_id);
}

void StandIn::Stop() { server_.Stop(); }
std::string StandIn::BaseUrl() const { return server_.BaseUrl(); }
int StandIn::port() const { return server_.port(); }

std::vector<testing_util::RecordedRequest> StandIn::Requests() const { return server_.Requests(); }
std::vector<testing_util::RecordedRequest> StandIn::RequestsTo(const std::string& method,
                                                               const std::string& route) const {
  // Takes the path as requested, with the real id in it, where RefuseCall takes the pattern.
  return server_.RequestsTo(method, std::string(kBase) + route);
}

}  // namespace manager
