// Building confined file paths for the entries.
#include "node/service/storage/entry_paths.h"

#include <climits>

#include "node/service/storage/paths.h"
#include "osvik/utils/log/log.h"

namespace node::service::storage {
namespace {

// Turns package names, file names and relative paths into paths below a given directory, or
// refuses them. The builders share join, which checks component length and depth, has JoinInside
// combine the parts, then checks the total length. They also stack: StoragePathIn calls FileDirIn,
// which starts from PackageDir. A refusal is logged here with its reason, while the caller sees
// only ErrInvalidParam.
transfer::Error refuse(std::string_view what, std::string_view value, std::string_view why) {
  OSVIK_WARNINGF("refused %s %q: %s\n", what, value, why);
  return transfer::ErrInvalidParam;
}

// Why a relative path cannot be made below any directory: a component
// longer than the file system allows, more than kMaxPathDepth components;
// "" when it can.
std::string_view unusable(std::string_view rel) {
  size_t depth = 0;
  size_t i = 0;
  // The bound is inclusive so that the last component, which has no slash after it, is handled; i
  // then becomes size + 1 and ends the loop.
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    const size_t len = j - i;
    if (len > NAME_MAX) return "a path component is too long";
    // Empty components do not add depth: "a//b/" counts as 2.
    if (len > 0 && ++depth > kMaxPathDepth) return "the path is too deep";
    i = j + 1;
  }
  return "";
}

transfer::Outcome<std::string> join(const std::string& base, std::string_view rel, bool allow_base,
                                    std::string_view what) {
  // The text may be of any length at this point, so only its first 300 characters go to the log.
  if (auto why = unusable(rel); !why.empty()) return refuse(what, rel.substr(0, 300), why);
  auto p = JoinInside(base, rel, allow_base);
  if (!p.ok()) return refuse(what, rel, p.status().message());
  // PATH_MAX includes the terminating null, so a path of exactly that size is already too long.
  if (p->size() >= PATH_MAX) return refuse(what, rel.substr(0, 300), "the path is too long");
  return std::move(*p);
}

}  // namespace

transfer::Outcome<std::string> PackageDir(const std::string& base, std::string_view pkg_name) {
  if (!IsPlainComponent(pkg_name)) return refuse("package id", pkg_name, "not a plain name");
  return join(base, pkg_name, false, "package id");
}

transfer::Outcome<std::string> ComponentIn(const std::string& dir, std::string_view id) {
  if (!IsPlainComponent(id)) return refuse("name", id, "not a plain name");
  return join(dir, id, false, "name");
}

transfer::Outcome<std::string> SubdirIn(const std::string& pkg_dir, std::string_view path) {
  return join(pkg_dir, path, true, "path");
}

transfer::Outcome<std::string> TargetIn(const std::string& dir, std::string_view rel, const std::string& within) {
  auto p = join(dir, rel, false, "file path");
  // When both directories are the same, join has already worked against the right one and no
  // second check is needed.
  if (!p.ok() || within == dir) return p;
  // The slash is part of the comparison: with within "/data/pkg", the path "/data/pkg2/f" differs
  // at the tenth character and is refused.
  if (p->size() <= within.size() + 1 || p->compare(0, within.size() + 1, within + "/") != 0) {
    return refuse("file path", rel, "outside the package directory");
  }
  return p;
}

transfer::Outcome<std::string> FileDirIn(const std::string& base, std::string_view pkg_name,
                                         const transfer::msg::FileInfo& file) {
  auto pkg = PackageDir(base, pkg_name);
  if (!pkg.ok()) return pkg.fault();
  if (IsWholeFile(file)) return SubdirIn(*pkg, file.path);
  return ComponentIn(*pkg, file.id);
}

transfer::Outcome<std::string> StoragePathIn(const std::string& base, std::string_view pkg_name,
                                             const transfer::msg::FileInfo& file) {
  auto dir = FileDirIn(base, pkg_name, file);
  if (!dir.ok()) return dir.fault();
  // For a file that is not whole, the directory named by its id is the result; a whole file adds
  // its own name.
  if (!IsWholeFile(file)) return RelativeTo(base, *dir);
  auto whole = ComponentIn(*dir, file.name);
  if (!whole.ok()) return whole.fault();
  return RelativeTo(base, *whole);
}

std::string RelativeTo(const std::string& base, const std::string& abs) {
  if (abs.size() <= base.size()) return "";
  // The root already ends in the slash to be dropped. Otherwise base "/data" skips 6 characters,
  // and "/data/p/f" becomes "p/f". The caller must pass an abs that lies below base.
  return abs.substr(base == "/" ? 1 : base.size() + 1);
}

}  // namespace node::service::storage
