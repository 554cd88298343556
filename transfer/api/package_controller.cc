// POST /packages and PUT /packages/:id/files: reads the package and its
// file profiles, has the core check and store them
// (core/package_request.h) and answers their views.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"
#include "transfer/api/http_io.h"
#include "transfer/api/package_controllers.h"
#include "transfer/api/package_views.h"
#include "transfer/msg/json_fields.h"

namespace transfer::api {

using nlohmann::json;

namespace {

// Turns JSON bodies into package and file models, lets the core check and store them, and builds
// the answer from the same models. Creating and appending share profilesOf for reading file
// profiles and fileViews for showing them. Input that cannot be decoded is refused before the core
// is called; after the core has succeeded, a view that cannot be built no longer fails the
// request. The limit below counts bytes, not characters, and holds for title and notes: 85
// three-byte characters (255 bytes) pass, 86 do not.
constexpr size_t kMaxTitleBytes = 255;

// The decoded code point at s[i] and its length; length 1 for a bad byte.
std::pair<uint32_t, size_t> codePoint(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xe3 shifted right by 4 is 14, so 3 bytes. A byte that can't
  // start a sequence counts as one.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text is taken as a single byte, so the loop below does
  // not read past the end and the caller still moves forward.
  if (i + n > s.size()) return {c, 1};
  // The mask keeps the payload bits of the lead byte. For e3 80 80, 0xe3 & 0x0f is 3, and two
  // steps of six bits make it 0x3000, which isSpace accepts.
  uint32_t cp = n == 1 ? c : c & (0x7f >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return {cp, n};
}

// Takes a decoded code point, not a byte. The zero-width space 0x200b lies just outside the range
// and is not trimmed.
bool isSpace(uint32_t cp) {
  return (cp >= 9 && cp <= 13) || cp == ' ' || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
}

// `s` without white space (in the Unicode sense) at either end.
std::string trimSpace(std::string_view s) {
  size_t beg = 0;
  while (beg < s.size()) {
    auto [cp, n] = codePoint(s, beg);
    if (!isSpace(cp)) break;
    beg += n;
  }
  size_t end = beg;
  // The end is found by scanning forwards, since codePoint can only decode from a lead byte on.
  // `end` moves past each character that is not a space: for " a b " it goes from 1 to 2 to 4 and
  // the result is "a b". A text of spaces only leaves end equal to beg and gives an empty string.
  for (size_t i = beg; i < s.size();) {
    auto [cp, n] = codePoint(s, i);
    i += n;
    if (!isSpace(cp)) end = i;
  }
  return std::string(s.substr(beg, end - beg));
}

// Reads one file profile; false on a key of the wrong type.
bool profileOf(const json& j, models::File* f) {
  // On false the File may be partly filled, so the caller must drop it.
  if (!j.is_object()) return false;
  try {
    // Strict: a number that is not an integer of the field's range fails.
    auto get = [&](const char* key, auto* out) { json_fields::Get(j, key, out); };
    get("name", &f->name);
    get("size", &f->size);
    get("type", &f->type);
    get("path", &f->path);
    get("abs_path", &f->path_abs);
    get("mode", &f->mode);
    get("composition", &f->composition);
    get("origin_size", &f->origin_size);
    get("encryption_type", &f->encryption_type);
    get("encryption_block_size", &f->encryption_block_size);
    get("digest_method", &f->digest_method);
    get("digest", &f->digest);
  } catch (const json_fields::FieldError&) {
    return false;
  } catch (const json::exception&) {
    return false;
  }
  return true;
}

bool profilesOf(const json& j, std::vector<models::File>* files) {
  // Null means no files and is accepted, which lets a package be created without a "files" key.
  if (j.is_null()) return true;
  if (!j.is_array()) return false;
  for (const auto& e : j) {
    models::File f;
    // One bad profile refuses the whole list. Profiles read before it stay in `files`, which both
    // callers abandon with their error answer.
    if (!profileOf(e, &f)) return false;
    files->push_back(std::move(f));
  }
  return true;
}

json fileViews(const App& app, const std::vector<models::File>& files) {
  json list = json::array();
  for (const auto& f : files) {
    auto v = BuildApiFile(app, f, false, false, true, nullptr);
    // A file whose view fails is left out, so the list can be shorter than `files`.
    if (v.ok()) list.push_back(std::move(v).value());
  }
  return list;
}

}  // namespace

CommonRsp CreatePackage(const App& app, const Request& req) {
  const std::string user = CtxUserId(req);
  json body = json::parse(BodyForBinding(app, req, BindMode::kShowReq), nullptr, false);
  // Covers malformed text too, which parses to a discarded value. The later body.value call needs
  // an object and would throw on anything else.
  if (!body.is_object()) return CommonRsp::Fail(ErrInvalidParam);
  std::string project_id, title, notes;
  std::vector<std::string> receivers;
  uint64_t size = 0;
  int files_num = 0;
  std::vector<models::File> files;
  try {
    // Strict: a number that is not an integer of the field's range fails.
    auto get = [&](const char* key, auto* out) { json_fields::Get(body, key, out); };
    get("project_id", &project_id);
    get("title", &title);
    get("notes", &notes);
    get("receivers", &receivers);
    get("size", &size);
    get("files_num", &files_num);
  } catch (const json_fields::FieldError&) {
    return CommonRsp::Fail(ErrInvalidParam);
  }
  // Only the sign is checked here; the number is not compared with the count of profiles in
  // "files".
  if (files_num < 0) return CommonRsp::Fail(ErrInvalidParam);
  if (!profilesOf(body.value("files", json()), &files)) return CommonRsp::Fail(ErrInvalidParam);
  // Trimming comes before the checks, so a title of nothing but spaces is refused as empty and
  // outer spaces do not count towards the length limit.
  title = trimSpace(title);
  notes = trimSpace(notes);
  if (project_id.empty() || title.empty() || size == 0 || title.size() > kMaxTitleBytes ||
      notes.size() > kMaxTitleBytes) {
    return CommonRsp::Fail(ErrInvalidParam);
  }
  models::Package pkg;
  pkg.project_id = project_id;
  pkg.title = title;
  pkg.notes = notes;
  pkg.num_files = files_num;
  receivers = ClearRepeatStrings(receivers);
  // Size goes to the core as its own argument and is not set on pkg here. The views below must
  // come after this call, as they show pkg and files once the core has accepted them.
  if (auto made = app.core->CreatePackage(user, ClientIp(req), size, receivers, pkg, files); !made.ok()) {
    return CommonRsp::Fail(made.fault().AsError());
  }

  json rsp;
  auto view = BuildApiPackage(app, pkg, nullptr, false, false, nullptr);
  // The package is already stored at this point, so a failed view is answered as a null package
  // and not as an error.
  rsp["package"] = view.ok() ? std::move(view).value() : json(nullptr);
  if (json fv = fileViews(app, files); !fv.empty()) rsp["files"] = std::move(fv);
  return CommonRsp::Json(rsp.dump());
}

CommonRsp AppendPackageFiles(const App& app, const Request& req) {
  const std::string user = CtxUserId(req);
  const std::string package_id = req.Param("id");
  std::vector<models::File> files;
  json body = json::parse(BodyForBinding(app, req, BindMode::kPlain), nullptr, false);
  // The body is the array of profiles itself, not an object around it. A body of null passes as an
  // empty list and is left to the core to judge.
  if (body.is_discarded() || !profilesOf(body, &files)) {
    return CommonRsp::Fail(ErrInvalidParam);
  }

  if (auto added = app.core->AppendPackageFiles(user, package_id, files); !added.ok()) {
    return CommonRsp::Fail(added.fault().AsError());
  }
  json fv = fileViews(app, files);
  return CommonRsp::Json(fv.empty() ? "null" : fv.dump());
}

}  // namespace transfer::api
