// The package calls of the client: sign-in check, creation, the received
// list and a package's files, each answer read into the client's records.
#include <nlohmann/json.hpp>

#include "platform/http/url.h"
#include "testing/client/api_call.h"
#include "testing/client/client.h"

namespace zclient {
namespace {

using nlohmann::json;

platform::Status outOfShape(const std::string& what, const json& j) {
  return platform::Status(platform::Code::kIo, what + " out of shape: " + j.dump().substr(0, 300));
}

// A package view; false when it is not one.
bool packageOf(const json& j, PackageInfo* p) {
  if (!j.is_object()) return false;
  try {
    p->id = j.value("id", "");
    p->project_id = j.value("project_id", "");
    p->title = j.value("title", "");
    p->size = j.value("size", uint64_t{0});
    p->files_num = j.value("files_num", 0);
    p->is_closed = j.value("is_closed", false);
    if (auto s = j.find("sender"); s != j.end() && s->is_object() && s->contains("user"))
      p->sender = (*s)["user"].value("id", "");
  } catch (const json::exception&) {
    return false;
  }
  return !p->id.empty();
}

// A file view with its segments; the layout must be the uniform one the
// segment transfers assume (all of seg_size but a shorter or equal last).
platform::Result<FileShape> shapeOf(const json& j) {
  if (!j.is_object()) return outOfShape("file view", j);
  FileShape f;
  std::vector<uint64_t> sizes;
  try {
    f.id = j.value("id", "");
    f.name = j.value("name", "");
    f.size = j.value("size", uint64_t{0});
    for (const auto& seg : j.value("segments", json::array())) sizes.push_back(seg.at("size").get<uint64_t>());
  } catch (const json::exception&) {
    return outOfShape("file view", j);
  }
  if (f.id.empty()) return outOfShape("file view", j);
  f.num_segs = static_cast<int>(sizes.size());
  f.seg_size = sizes.empty() ? 0 : sizes.front();
  uint64_t total = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const bool last = i + 1 == sizes.size();
    if (sizes[i] == 0 || (!last && sizes[i] != f.seg_size) || (last && sizes[i] > f.seg_size))
      return platform::Status(platform::Code::kIo, "file " + f.id + ": segments of uneven sizes");
    total += sizes[i];
  }
  if (total != f.size)
    return platform::Status(platform::Code::kIo, "file " + f.id + ": segments hold " + std::to_string(total) +
                                                     " bytes of " + std::to_string(f.size));
  return f;
}

platform::Result<std::vector<FileShape>> shapesOf(const json& list) {
  if (!list.is_array()) return outOfShape("file list", list);
  std::vector<FileShape> out;
  for (const auto& v : list) {
    auto f = shapeOf(v);
    if (!f.ok()) return f.status();
    out.push_back(std::move(f).value());
  }
  return out;
}

}  // namespace

platform::Status SignIn(const Session& s) {
  auto j = CallApi(s, "GET", "/zerin/api/v1/packages?t=s&page_size=1&page_num=1");
  return j.ok() ? platform::Status() : j.status();
}

platform::Result<CreatedPackage> CreatePackage(const Session& s, const NewPackage& p) {
  uint64_t size = 0;
  json files = json::array();
  for (const auto& f : p.files) {
    size += f.size;
    files.push_back({{"name", f.name}, {"size", f.size}, {"origin_size", f.size}});
  }
  json body{{"project_id", p.project_id},
            {"title", p.title},
            {"notes", p.notes},
            {"receivers", p.recipients},
            {"size", size},
            {"files_num", p.files.size()},
            {"files", files}};
  auto j = CallApi(s, "POST", "/zerin/api/v1/packages", body);
  if (!j.ok()) return j.status();
  CreatedPackage out;
  if (!j->is_object() || !packageOf(j->value("package", json()), &out.package)) return outOfShape("new package", *j);
  auto shapes = shapesOf(j->value("files", json::array()));
  if (!shapes.ok()) return shapes.status();
  out.files = std::move(shapes).value();
  if (out.files.size() != p.files.size())
    return platform::Status(platform::Code::kIo, "package " + out.package.id + " holds " +
                                                     std::to_string(out.files.size()) + " of " +
                                                     std::to_string(p.files.size()) + " files announced");
  return out;
}

platform::Result<std::vector<PackageInfo>> ReceivedPackages(const Session& s, const std::string& project_id) {
  auto j =
      CallApi(s, "GET", "/zerin/api/v1/packages?t=r&with_sender=1&project_id=" + platform::http::UrlEncode(project_id));
  if (!j.ok()) return j.status();
  if (!j->is_object() || !(*j)["packages"].is_array()) return outOfShape("package list", *j);
  std::vector<PackageInfo> out;
  for (const auto& v : (*j)["packages"]) {
    PackageInfo p;
    if (v.is_null()) continue;  // a view the service could not build
    if (!packageOf(v, &p)) return outOfShape("package list", *j);
    out.push_back(std::move(p));
  }
  return out;
}

platform::Result<std::vector<FileShape>> PackageFiles(const Session& s, const std::string& package_id,
                                                      const std::string& op) {
  auto j = CallApi(s, "GET",
                   "/zerin/api/v1/packages/" + platform::http::UrlEncode(package_id) +
                       "/files?with_segs=1&op=" + platform::http::UrlEncode(op));
  if (!j.ok()) return j.status();
  if (!j->is_object()) return outOfShape("file list", *j);
  return shapesOf(j->value("files", json::array()));
}

}  // namespace zclient
