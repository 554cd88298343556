// One mail: sender, recipients, subject, body and attachments; its MIME
// text and its envelope recipients.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace notification::email {

struct Mailbox {
  std::string name;     // display name, may be empty
  std::string address;  // also the envelope sender
};

struct Attachment {
  std::string filename;
  std::string data;
  bool inline_ = false;  // shown inline as an embedded message
};

// The boundary of every multipart message.
inline constexpr std::string_view kBoundary = "f46d043c813270fc6b04c2d223da";

// A plain value owned by the request that builds it.
struct Message {
  Mailbox from;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;  // in no header
  std::string reply_to;
  std::string subject;  // UTF-8
  std::string body;
  std::string body_content_type;                  // "text/html"
  std::map<std::string, Attachment> attachments;  // by file name

  // Reads the whole file and adds it under the text after the path's last
  // "/", replacing an attachment of that name. A read failure (kNotFound,
  // kIo) leaves the message unchanged.
  platform::Status Attach(const std::string& path) { return attach(path, false); }
  platform::Status Inline(const std::string& path) { return attach(path, true); }
  void AttachBuffer(const std::string& name, std::string data, bool inline_part);

  // The envelope recipients: To, then Cc, then Bcc, each in order,
  // duplicates kept.
  std::vector<std::string> Tolist() const;

  // The MIME text, CR LF line ends, dated `now` in local time. The body
  // goes Base64-encoded in lines of 76, so no line passes SMTP's limit.
  std::string Bytes(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

 private:
  platform::Status attach(const std::string& path, bool inline_part);
};

// Standard Base64 with padding.
std::string Base64Encode(std::string_view data);
// Standard Base64 with padding (line ends skipped); kInvalid for anything
// else.
platform::Result<std::string> Base64Decode(std::string_view text);
// Base64 in lines of 76 characters, each full line followed by CR LF, the
// last shorter line without it.
std::string Base64Lines(std::string_view data);

// The registered MIME type of a file name's extension (the part from its
// last dot), "" when none is known.
std::string MimeTypeOf(std::string_view filename);

// True for one plain address "local@domain": no control character, blank,
// or one of <>()[],;:\" anywhere, and an '@' with text on both sides. Only
// such addresses reach a header or an SMTP command.
bool IsPlainAddress(std::string_view address);

}  // namespace notification::email
