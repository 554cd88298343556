// Static-file paths confined to their directory, and content types.
#include "platform/http/static_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace platform::http {
namespace {

// Turns a request path into a file path in two stages: the text is first reduced to plain segments
// without touching the disk, then the joined result is checked with stat. The content type is
// worked out separately, from the name alone, so it needs no existing file.
bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::string> ResolveStaticFile(const std::string& dir, std::string_view rest) {
  // The stat calls take a C string that ends at the first NUL, so they would check a shorter name
  // than the one returned.
  if (rest.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> kept;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    // Without a slash the rest must become empty to end the loop, since npos + 1 wraps to 0 and
    // would yield the same text again.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // For "a/../../b", the first ".." drops "a", the second finds nothing to drop, and "b"
      // remains.
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  for (std::string_view seg : kept) {
    path.push_back('/');
    path.append(seg);
  }
  // Appending before the regular-file check makes a directory without an index give nullopt.
  if (isDirectory(path)) path += "/index.html";
  if (!isRegularFile(path)) return std::nullopt;
  return path;
}

std::string_view ContentTypeOf(std::string_view filename) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"xml", "text/xml; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"pdf", "application/pdf"},
      {"wasm", "application/wasm"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  };
  size_t slash = filename.rfind('/');
  size_t dot = filename.rfind('.');
  // In "v1.2/readme" the last dot belongs to the directory, so the name has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(filename.substr(dot + 1));
  // Taking unsigned char matters because tolower is undefined for negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

}  // namespace platform::http
