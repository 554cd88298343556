// Answers of the management stand-in, computed from its document.
#include "testing/manager/stand_in.h"

#include <mutex>

#include <nlohmann/json.hpp>

namespace manager {
namespace {

using nlohmann::json;
using testing_util::FakeReply;
using testing_util::RecordedRequest;

constexpr char kBase[] = "/manager_private/api/v1";
// What a project's creator may do with packages (create, edit, see all) and
// what its other members may do (create) when the document names no roles.
const char* const kCreatorRoles[] = {"001001", "001002", "001010"};
const char* const kMemberRoles[] = {"001001"};
// Keys of a project in the document that are not part of the project record.
const char* const kDocumentOnly[] = {"creator", "members", "roles"};

FakeReply ok(const json& body) { return FakeReply{200, {}, body.dump()}; }

std::vector<std::string> splitIds(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

}  // namespace

struct StandIn::Data {
  json users = json::array();
  json zones = json::array();
  mutable std::mutex mu;
  json projects = json::array();  // GUARDED_BY(mu)

  const json* find(const json& list, const std::string& id) const {
    for (const auto& e : list)
      if (e.value("id", "") == id) return &e;
    return nullptr;
  }
  // 1 when the token is "<user id>_<token>" of a known user.
  int auth(const RecordedRequest& r) const {
    const std::string t = r.Header("x-us-token");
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
    out["creater"] = {{"id", p.value("creator", "")}, {"name", c ? c->value("name", "") : ""}};
    return out;
  }
  // The member's role codes: the document's "roles" of the user when given,
  // else those of a creator or a member; none for a stranger.
  json rolesOf(const json& p, const std::string& user) const {
    if (auto r = p.find("roles"); r != p.end() && r->is_object() && r->contains(user)) return (*r)[user];
    json out = json::array();
    if (p.value("creator", "") == user) {
      for (const char* code : kCreatorRoles) out.push_back(code);
    } else if (member(p, user)) {
      for (const char* code : kMemberRoles) out.push_back(code);
    }
    return out;
  }
  json userAnswer(const json& u) const {
    return json{{"id", u.value("id", "")}, {"name", u.value("name", "")}, {"email", u.value("email", "")}};
  }
};

StandIn::StandIn() : data_(std::make_unique<Data>()) {}
StandIn::~StandIn() { Stop(); }

platform::Status StandIn::Start(const std::string& document) {
  json doc = json::parse(document, nullptr, false);
  if (!doc.is_object()) return platform::Status(platform::Code::kInvalid, "manager document is not a JSON object");
  for (const char* key : {"users", "projects", "zones"}) {
    if (!doc.contains(key)) continue;
    bool objects = doc[key].is_array();
    for (const auto& e : objects ? doc[key] : json::array()) objects = objects && e.is_object();
    if (!objects)
      return platform::Status(platform::Code::kInvalid,
                              std::string("manager document: \"") + key + "\" is not a list of objects");
  }
  data_->users = doc.value("users", json::array());
  data_->projects = doc.value("projects", json::array());
  data_->zones = doc.value("zones", json::array());
  const Data* d = data_.get();
  const std::string b = kBase;

  server_.AnswerWith("GET", b + "/auth", [d](const RecordedRequest& r) { return ok({{"ret", d->auth(r)}}); });
  server_.AnswerWith("GET", b + "/chk_app_active",
                     [d](const RecordedRequest& r) { return ok({{"ret", d->auth(r)}}); });
  // One 1/0 per asked user, in the order asked.
  server_.AnswerWith("GET", b + "/chk_project_user", [d](const RecordedRequest& r) {
    std::lock_guard<std::mutex> lock(d->mu);
    const json* p = d->find(d->projects, r.QueryParam("project_id"));
    json out = json::array();
    for (const auto& u : splitIds(r.QueryParam("users_id"))) out.push_back(p && d->member(*p, u) ? 1 : 0);
    return ok(out);
  });
  server_.AnswerWith("GET", b + "/user_info", [d](const RecordedRequest& r) {
    json out = json::array();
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
  for (const auto& p : data_->projects) {
    const std::string id = p.value("id", "");
    server_.AnswerWith("GET", b + "/projects/" + id, [d, id](const RecordedRequest&) {
      std::lock_guard<std::mutex> lock(d->mu);
      return ok(d->projectAnswer(*d->find(d->projects, id)));
    });
    server_.AnswerWith("GET", b + "/projects/" + id + "/members/permission", [d, id](const RecordedRequest& r) {
      std::lock_guard<std::mutex> lock(d->mu);
      const json roles = d->rolesOf(*d->find(d->projects, id), r.QueryParam("user_id"));
      return ok({{"permission", nullptr}, {"role_detail", roles}});
    });
  }
  for (const auto& z : data_->zones) {
    server_.Answer("GET", b + "/zones/" + z.value("id", ""),
                   ok({{"id", z.value("id", "")},
                       {"name", z.value("name", "")},
                       {"host", z.value("host", "")},
                       {"secret_key", z.value("secret_key", "")}}));
  }
  return server_.Start();
}

platform::Status StandIn::SetProjectFields(const std::string& project_id, const std::string& fields) {
  json f = json::parse(fields, nullptr, false);
  if (!f.is_object()) return platform::Status(platform::Code::kInvalid, "project fields are not a JSON object");
  std::lock_guard<std::mutex> lock(data_->mu);
  for (auto& p : data_->projects) {
    if (p.value("id", "") != project_id) continue;
    p.update(f);
    return {};
  }
  return platform::Status(platform::Code::kNotFound, "no project " + project_id + " in the manager document");
}

void StandIn::Stop() { server_.Stop(); }
std::string StandIn::BaseUrl() const { return server_.BaseUrl(); }
int StandIn::port() const { return server_.port(); }

std::vector<testing_util::RecordedRequest> StandIn::Requests() const { return server_.Requests(); }
std::vector<testing_util::RecordedRequest> StandIn::RequestsTo(const std::string& method,
                                                                const std::string& route) const {
  return server_.RequestsTo(method, std::string(kBase) + route);
}

}  // namespace manager
