// The MIME text of a message: headers, the Base64 body part and, when
// there are attachments, the multipart parts.
#include <cstdio>
#include <ctime>

#include "notification/email/message.h"

namespace notification::email {
namespace {

// Writes a Message as MIME text from top to bottom into one string. Bytes emits the headers, using
// the helpers here for names, lists and the date, then the Base64 body, then one part for each
// attachment in the map's order of names. With no attachments it stops after the body and no
// boundary appears.
std::string encodedWord(std::string_view text) { return "=?UTF-8?B?" + Base64Encode(text) + "?="; }

// Line breaks count as not printable, so a display name holding one is encoded by mailbox and
// cannot end the header line.
bool printableAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// RFC 5322 mailbox: "name" <address>, or an encoded word for a name that
// is not printable ASCII.
std::string mailbox(const Mailbox& m) {
  if (m.name.empty()) return "<" + m.address + ">";
  std::string name;
  if (printableAscii(m.name)) {
    name = "\"";
    for (char c : m.name) {
      // Quotes and backslashes are escaped, or they would end or alter the quoted name.
      if (c == '"' || c == '\\') name.push_back('\\');
      name.push_back(c);
    }
    name.push_back('"');
  } else {
    name = encodedWord(m.name);
  }
  return name + " <" + m.address + ">";
}

std::string join(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    out += list[i];
  }
  return out;
}

// "Mon, 02 Jan 2006 15:04:05 -0700" in local time.
std::string dateText(std::chrono::system_clock::time_point now) {
  // Fixed English names, because strftime would follow the process locale.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = std::chrono::system_clock::to_time_t(now);
  struct tm tm {};
  localtime_r(&t, &tm);
  // tm_gmtoff is in seconds east of UTC. -12600 becomes -210 minutes; the sign is taken before the
  // value is made positive, and 210 prints as "-0330".
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 60, off % 60);
  return buf;
}

}  // namespace

std::string Message::Bytes(std::chrono::system_clock::time_point now) const {
  const std::string boundary(kBoundary);
  std::string out;
  out += "From: " + mailbox(from) + "\r\n";
  out += "Date: " + dateText(now) + "\r\n";
  out += "To: " + join(to) + "\r\n";
  if (!cc.empty()) out += "Cc: " + join(cc) + "\r\n";
  out += "Subject: " + encodedWord(subject) + "\r\n";
  if (!reply_to.empty()) out += "Reply-To: " + reply_to + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  // With attachments, the blank line here ends the message headers, and the content headers that
  // follow belong to the first part. Without them, those same lines are the message's own headers.
  if (!attachments.empty()) {
    out += "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n";
    out += "\r\n--" + boundary + "\r\n";
  }
  out += "Content-Type: " + body_content_type + "; charset=utf-8\r\n";
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  out += Base64Lines(body);
  out += "\r\n";
  if (attachments.empty()) return out;
  for (const auto& [name, a] : attachments) {
    out += "\r\n\r\n--" + boundary + "\r\n";
    if (a.inline_) {
      // The data is written as it stands, because message/rfc822 does not permit Base64 as its
      // transfer encoding.
      out += "Content-Type: message/rfc822\r\n";
      out += "Content-Disposition: inline; filename=\"" + a.filename + "\"\r\n\r\n";
      out += a.data;
    } else {
      std::string type = MimeTypeOf(a.filename);
      out += "Content-Type: " + (type.empty() ? std::string("application/octet-stream") : type) + "\r\n";
      out += "Content-Transfer-Encoding: base64\r\n";
      out += "Content-Disposition: attachment; filename=\"" + encodedWord(a.filename) + "\"\r\n\r\n";
      out += Base64Lines(a.data);
    }
    out += "\r\n--" + boundary;
  }
  // The loop leaves the last boundary without a line end, so these two hyphens make it the closing
  // one.
  out += "--";
  return out;
}

}  // namespace notification::email
