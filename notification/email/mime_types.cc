// MIME types by file extension: a fixed table of the common ones.
#include <algorithm>
#include <cctype>
#include <map>

#include "notification/email/message.h"

namespace notification::email {

// Looks up a file name's extension in a table that is built on the first call and only read
// afterwards. An empty result means unknown, for which Message::Bytes puts
// application/octet-stream.
std::string MimeTypeOf(std::string_view filename) {
  // Keys need the leading dot and lower case, since the extension is looked up in that form; an
  // entry such as ".PDF" would not be found.
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {".7z", "application/x-7z-compressed"},
      {".avif", "image/avif"},
      {".bmp", "image/bmp"},
      {".css", "text/css; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".doc", "application/msword"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".eml", "message/rfc822"},
      {".gif", "image/gif"},
      {".gz", "application/gzip"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".ppt", "application/vnd.ms-powerpoint"},
      {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {".svg", "image/svg+xml"},
      {".tar", "application/x-tar"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xls", "application/vnd.ms-excel"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".xml", "text/xml; charset=utf-8"},
      {".zip", "application/zip"},
  };
  // Only the last dot counts: "a.tar.gz" looks up ".gz". A name ending in a dot looks up "." and
  // finds nothing.
  auto dot = filename.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string ext(filename.substr(dot));
  // Lower-casing lets "PHOTO.JPG" match ".jpg". The unsigned char parameter matters because
  // tolower is undefined for negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "" : it->second;
}

}  // namespace notification::email
