// Picture uploads.
#include "bll/ops/pictures.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "osvik/utils/log/log.h"
#include "platform/http/url.h"

namespace bll::ops {
namespace {

using bll::Error;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool pictureName(const std::string& name) {
  std::string n = lower(name);
  return endsWith(n, ".png") || endsWith(n, ".jpg") || endsWith(n, ".jpeg");
}

// The longest name a directory entry may have, and the longest path.
constexpr size_t kMaxPictureNameBytes = NAME_MAX;
constexpr size_t kMaxPathBytes = PATH_MAX - 1;
// What the upright copy's name may add to the stored name.
constexpr size_t kCopySuffixBytes = sizeof("_rotate.jpg") - 1;

// Writes the whole content into a new (or emptied) file; on any failure
// the file is removed again. The answer names no path of the server; the
// log does.
std::optional<Error> writeWhole(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    const std::string reason = std::strerror(errno);
    OSVIK_ERRORF("[UploadPic] open %s: %s\n", path.c_str(), reason.c_str());
    return bll::NewInternalServerError("cannot create the picture file: " + reason);
  }
  std::string failure;
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = "write " + path + ": " + std::strerror(n < 0 ? errno : ENOSPC);
      break;
    }
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && failure.empty()) failure = "close " + path + ": " + std::strerror(errno);
  if (failure.empty()) return std::nullopt;
  ::unlink(path.c_str());
  OSVIK_ERRORF("[UploadPic] %s\n", failure.c_str());
  return bll::NewInternalServerError("cannot write the picture file: " + failure.substr(failure.rfind(": ") + 2));
}

}  // namespace

PictureUpload ReadPictureForm(const platform::http::Request& req) {
  return {req.FormValue("pic_type"), req.File("pic")};
}

Outcome<std::string> UploadPicture(domain::repos::IPicRepo& pics, const PictureRules& rules, const std::string& name_id,
                                   const PictureUpload& upload) {
  if (!upload.file) return bll::NewInvalidParamError("http: no such file");
  const std::string& type = upload.pic_type;
  if (type.empty() || type == "." || type == ".." || type.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    return bll::ErrInvalidParam;
  }
  // Only the last part of the client's name: no stored path leaves the
  // picture directory.
  std::string client = upload.file->filename;
  if (auto cut = client.find_last_of("/\\"); cut != std::string::npos) client = client.substr(cut + 1);
  if (client.empty() || client == "." || client == ".." || client.find('\0') != std::string::npos) {
    return bll::ErrInvalidParam;
  }
  if (!pictureName(client)) {
    return bll::NewInvalidParamError("the picture's name must end in .png, .jpg or .jpeg");
  }
  // Every part must make a directory entry, the whole a path: a name the
  // file system refuses is the client's error, never the server's.
  const std::string rel = "/img/" + type + "/" + name_id.substr(0, 1) + "/";
  const std::string dir = rules.root + rel;
  const std::string name = name_id + "_" + client;
  if (type.size() > kMaxPictureNameBytes) {
    return bll::NewInvalidParamError("pic_type is longer than " + std::to_string(kMaxPictureNameBytes) + " bytes");
  }
  if (name.size() + kCopySuffixBytes > kMaxPictureNameBytes ||
      dir.size() + name.size() + kCopySuffixBytes > kMaxPathBytes) {
    return bll::NewInvalidParamError("the picture's name is too long");
  }
  const std::string& content = upload.file->content;
  if (static_cast<int64_t>(content.size()) > rules.max_bytes) {
    return bll::NewInvalidParamError("the picture is larger than " + std::to_string(rules.max_bytes) + " bytes");
  }
  // Its declared size is checked before anything is decoded.
  if (auto s = pics.CheckPicture(content); !s.ok()) return bll::NewInvalidParamError(s.message());

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    OSVIK_ERRORF("[UploadPic] mkdir %s: %s\n", dir.c_str(), ec.message().c_str());
    return bll::NewInternalServerError("cannot create the picture directory: " + ec.message());
  }
  if (auto e = writeWhole(dir + name, content)) return *e;

  auto [rotated, stored] = pics.UploadRotate(dir, name);
  (void)rotated;
  return "/static/img/" + platform::http::UrlEncode(type) + "/" + platform::http::UrlEncode(name_id.substr(0, 1)) +
         "/" + platform::http::UrlEncode(stored);
}

}  // namespace bll::ops
