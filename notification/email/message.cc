// The message record's attachment operations and envelope recipients.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "notification/email/message.h"

namespace notification::email {

using platform::Code;
using platform::Status;

// Fills a message's attachments, gathers its recipients and checks the form of an address. Attach
// and Inline both come here, and the file's bytes go on to AttachBuffer, which stores them under
// the bare file name. The map is touched only after the read has succeeded.
Status Message::attach(const std::string& path, bool inline_part) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status(errno == ENOENT ? Code::kNotFound : Code::kIo, path + ": " + std::strerror(errno));
  std::ostringstream data;
  data << in.rdbuf();
  // An empty file sets failbit on data, not on in, so it passes as an empty attachment.
  if (in.bad()) return Status(Code::kIo, path + ": read failed");
  auto slash = path.rfind('/');
  AttachBuffer(slash == std::string::npos ? path : path.substr(slash + 1), data.str(), inline_part);
  return Status::Ok();
}

void Message::AttachBuffer(const std::string& name, std::string data, bool inline_part) {
  attachments[name] = Attachment{name, std::move(data), inline_part};
}

std::vector<std::string> Message::Tolist() const {
  std::vector<std::string> out;
  out.reserve(to.size() + cc.size() + bcc.size());
  for (const auto* list : {&to, &cc, &bcc}) out.insert(out.end(), list->begin(), list->end());
  return out;
}

bool IsPlainAddress(std::string_view a) {
  static constexpr std::string_view kSpecials = "<>()[],;:\\\"";
  // As unsigned char, UTF-8 bytes from 0x80 up are not taken for control characters.
  for (unsigned char c : a) {
    if (c < 0x21 || c == 0x7f || kSpecials.find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  auto at = a.rfind('@');
  return at != std::string_view::npos && at > 0 && at + 1 < a.size();
}

}  // namespace notification::email
