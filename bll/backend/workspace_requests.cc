// Workspace and member bodies.
#include "bll/backend/workspace_requests.h"

#include "bll/backend/bind.h"

namespace bll::backend {

namespace {

using Json = nlohmann::json;
using MaybeError = std::optional<bll::Error>;

// Reads member after member; the first refusal stops.
class Reader {
 public:
  // Only a reference is kept, so the JSON must outlive the Reader and the pointers that object()
  // returns.
  explicit Reader(const Json& body) : body_(body) {}
  template <class T>
  Reader& operator()(const char* key, T* out) {
    // Once an error is set, the later calls in a chain do nothing, so the order of the chain
    // decides which bad member is reported.
    if (!error_) error_ = ReadField(body_, key, out);
    return *this;
  }
  // A list whose presence matters: absent or null leaves *out empty.
  Reader& list(const char* key, std::optional<std::vector<std::string>>* out) {
    if (error_) return *this;
    // Absent and empty are different results: {"emails": []} ends as a set, empty list, while {}
    // or null ends as nullopt.
    out->reset();
    // A body that is not an object counts here as having no members and is not refused, so the
    // caller has to check the shape first, as object() does.
    auto it = body_.is_object() ? body_.find(key) : body_.end();
    if (it == body_.end() || it->is_null()) return *this;
    // Read into a local list first, so that *out stays empty when the member is refused.
    std::vector<std::string> v;
    error_ = ReadField(body_, key, &v);
    if (!error_) *out = std::move(v);
    return *this;
  }
  // A nested object: absent or null gives nullptr; another type refuses.
  const Json* object(const char* key, const char* type) {
    // nullptr means absent, null or refused; only error() tells these apart.
    if (error_) return nullptr;
    // find on a value that is not an object gives end(), which would pass as an absent member, so
    // the shape is checked first.
    if (!body_.is_object()) {
      error_ = TypeError("object", body_, "");
      return nullptr;
    }
    auto it = body_.find(key);
    if (it == body_.end() || it->is_null()) return nullptr;
    if (!it->is_object()) {
      // `type` is the type name handed to the refusal, and `key` the member it concerns.
      error_ = TypeError(type, *it, key);
      return nullptr;
    }
    return &*it;
  }
  MaybeError error() const { return error_; }

 private:
  const Json& body_;
  MaybeError error_;
};

MaybeError readWorkspaceCreate(const Json& body, ops::WorkspaceCreateRequest* out) {
  auto& w = out->workspace;
  // Most keys fill the nested workspace record, but "user_id" goes to the request itself. The key
  // "max_segs_num" fills max_seg_num, without the s.
  return Reader(body)("id", &w.id)("name", &w.name)("description", &w.description)("creater_id", &w.creater_id)(
             "creater_name", &w.creater_name)("zone_id", &w.zone_id)("pkg_expire", &w.pkg_expire)(
             "pkg_expire_after_download", &w.pkg_expire_after_download)(
             "allow_pkg_level_expiration", &w.allow_pkg_level_expiration)("max_segs_num", &w.max_seg_num)(
             "min_seg_size", &w.min_seg_size)("max_seg_size", &w.max_seg_size)(
             "max_upload_bandwidth", &w.max_upload_bandwidth)("max_download_bandwidth", &w.max_download_bandwidth)(
             "save_mode", &w.save_mode)("pic_url", &w.pic_url)("company_id", &w.company_id)("user_id", &out->user_id)
      .error();
}

MaybeError readWorkspaceEdit(const Json& body, ops::WorkspaceEditRequest* e) {
  // "id", "company_id" and "user_id", which the creation reads, are not looked up here, so sending
  // them in an edit has no effect.
  return Reader(body)("name", &e->name)("description", &e->description)("pic_url", &e->pic_url)(
             "creater_id", &e->creater_id)("zone_id", &e->zone_id)("pkg_expire", &e->pkg_expire)(
             "pkg_expire_after_download", &e->pkg_expire_after_download)(
             "allow_pkg_level_expiration", &e->allow_pkg_level_expiration)("max_segs_num", &e->max_segs_num)(
             "min_seg_size", &e->min_seg_size)("max_seg_size", &e->max_seg_size)(
             "max_upload_bandwidth", &e->max_upload_bandwidth)("max_download_bandwidth", &e->max_download_bandwidth)(
             "save_mode", &e->save_mode)
      .error();
}

MaybeError readMembersChange(const Json& body, ops::MembersChangeRequest* out) {
  return Reader(body)("add", &out->add)("remove", &out->remove).error();
}

MaybeError readMemberEdit(const Json& body, ops::MemberEditRequest* out) {
  // `top` lives through both sections and holds the errors of the outer level; each section's own
  // members go through a Reader of their own.
  Reader top(body);
  // If "permission" is of the wrong type this gives nullptr and `top` keeps the error. The
  // "setting" lookup then gives nullptr too, and the last line returns that error.
  if (const Json* p = top.object("permission", "EditWorkspaceMemberPermission")) {
    ops::MemberPermissionEdit e;
    if (auto err = Reader(*p)("role", &e.role)("operation", &e.operation)("upload_max_bps", &e.upload_max_bps)(
                       "download_max_bps", &e.download_max_bps)("is_hide", &e.is_hide)
                       .error()) {
      return err;
    }
    // Set only after each member was read, and set even for {"permission": {}}, which gives an
    // edit with its defaults.
    out->permission = e;
  }
  if (const Json* s = top.object("setting", "WorkspaceMemberSetting")) {
    ops::MemberSettingEdit e;
    // object() has already made sure that *s is an object, which list() relies on.
    if (auto err = Reader(*s)
                       .list("emails", &e.emails)
                       .list("pub_methods", &e.pub_methods)
                       .list("sub_pkg_evts", &e.sub_pkg_evts)
                       .error()) {
      return err;
    }
    out->setting = e;
  }
  return top.error();
}

// The record `read` fills from the request's JSON body, from its defaults.
template <class T>
bll::Outcome<T> readBody(const platform::http::Request& req, MaybeError (*read)(const Json&, T*)) {
  // This local holds the parsed JSON that the readers refer to, so it has to stay alive until
  // `read` returns.
  auto body = BindJson(req);
  if (!body.ok()) return body.error();
  T out;
  if (auto e = read(body.value(), &out)) return *e;
  return out;
}

}  // namespace

bll::Outcome<ops::WorkspaceCreateRequest> ReadWorkspaceCreateRequest(const platform::http::Request& req) {
  // T is deduced from the reader's out pointer, so the reader passed here must take the same
  // record this function returns.
  return readBody(req, readWorkspaceCreate);
}

bll::Outcome<ops::WorkspaceEditRequest> ReadWorkspaceEditRequest(const platform::http::Request& req) {
  return readBody(req, readWorkspaceEdit);
}

bll::Outcome<ops::MembersChangeRequest> ReadMembersChangeRequest(const platform::http::Request& req) {
  return readBody(req, readMembersChange);
}

bll::Outcome<ops::MemberEditRequest> ReadMemberEditRequest(const platform::http::Request& req) {
  return readBody(req, readMemberEdit);
}

}  // namespace bll::backend
