// Reading the logger's XML configuration, and its file and stderr outputs.
#include "osvik/utils/log/xml_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <pugixml.hpp>

#include "osvik/utils/log/line.h"
#include "osvik/utils/log/log_mux.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace osvik::log {

using platform::Code;
using platform::Status;

namespace {

// Appends to a file it owns.
class FileWriter : public Writer {
 public:
  // Both members use the same descriptor; this object takes it over and closes it in its
  // destructor.
  explicit FileWriter(int fd) : fd_(fd), inner_(fd) {}
  ~FileWriter() override { ::close(fd_); }
  Status Write(std::string_view data) override { return inner_.Write(data); }

 private:
  int fd_;
  FdWriter inner_;
};

// One output: a line per message, with TRACE for level 8 and the source
// position only when the message has one.
class XmlMux : public Muxer {
 public:
  explicit XmlMux(std::shared_ptr<Writer> writer) : writer_(std::move(writer)) {}

  // The lock is held through the write: buf_ is shared by all calls, and lines from several
  // threads must not mix.
  Status Output(int level, const Where& where, std::string_view text) override {
    platform::MutexLock lock(mu_);
    buf_.clear();
    int flags = kFlagDate | kFlagTime;
    if (where.line() != 0) flags |= kFlagShortFile;
    AppendLineHeader(&buf_, "", flags, where);
    buf_ += '[';
    if (level == kTrace) {
      buf_ += "TRACE";
    } else {
      AppendLevelName(&buf_, level);
    }
    buf_ += "] ";
    AppendLineText(&buf_, text);
    return writer_->Write(buf_);
  }

 private:
  std::shared_ptr<Writer> writer_;
  platform::Mutex mu_;
  std::string buf_ GUARDED_BY(mu_);
};

// Takes a copy because names are compared in upper case: "warn" becomes "WARN" and gives kWarning,
// while "9" matches neither a digit nor a name and gives nullopt.
std::optional<int> levelOf(std::string text) {
  if (text.empty()) return kDebug;
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '8') return text[0] - '0';
  // toupper is undefined for negative values, which a plain char may hold, hence the cast.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (text == "TRACE") return kTrace;
  if (text == "WARN") return kWarning;
  for (int l = kEmerg; l <= kDebug; ++l) {
    if (LevelName(l) == text) return l;
  }
  return std::nullopt;
}

}  // namespace

// Any error ends the whole read. Files opened up to then are closed again as outputs is destroyed,
// but those newly created stay on disk.
platform::Result<std::shared_ptr<Logger>> ReadXmlLogger(const std::string& path) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_file(path.c_str());
  if (parsed.status == pugi::status_file_not_found) return Status(Code::kNotFound, path + ": no such file");
  if (!parsed) return Status(Code::kInvalid, path + ": " + parsed.description());
  pugi::xml_node root = doc.child("logger");
  if (!root) return Status(Code::kInvalid, path + ": no <logger> element");
  auto level = levelOf(root.attribute("level").as_string());
  // Checked before the outputs, so a bad level creates no log file.
  if (!level) return Status(Code::kInvalid, path + ": bad level '" + root.attribute("level").as_string() + "'");

  std::vector<std::shared_ptr<Muxer>> outputs;
  for (pugi::xml_node out : root.children()) {
    const std::string name = out.name();
    if (name == "file") {
      const std::string file = out.attribute("path").as_string();
      if (file.empty()) return Status(Code::kInvalid, path + ": <file> without path");
      // O_APPEND puts each write at the current end of the file, even when another process appends
      // too. The umask may narrow the mode 0640.
      int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
      if (fd < 0) return Status(Code::kIo, file + ": " + std::strerror(errno));
      outputs.push_back(std::make_shared<XmlMux>(std::make_shared<FileWriter>(fd)));
    } else if (name == "stderr") {
      outputs.push_back(std::make_shared<XmlMux>(StderrWriter()));
    } else if (!name.empty()) {
      // Nodes without a name, such as plain text between the elements, are passed over; a misspelt
      // element is an error rather than a silently lost output.
      return Status(Code::kInvalid, path + ": unknown element <" + name + ">");
    }
  }
  if (outputs.empty()) outputs.push_back(std::make_shared<XmlMux>(StderrWriter()));
  return std::make_shared<Logger>(*level, std::move(outputs));
}

std::shared_ptr<Logger> StderrXmlLogger() {
  // The same level and output that ReadXmlLogger gives a <logger> element with neither a level nor
  // children.
  return std::make_shared<Logger>(kDebug,
                                  std::vector<std::shared_ptr<Muxer>>{std::make_shared<XmlMux>(StderrWriter())});
}

}  // namespace osvik::log
