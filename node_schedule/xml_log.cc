// Reading the logger's XML configuration.
#include "node_schedule/xml_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <pugixml.hpp>

#include "osvik/utils/log/line.h"
#include "osvik/utils/log/log_mux.h"

namespace node_schedule {

using platform::Code;
using platform::Status;

namespace {

// Appends to a file it owns.
class FileWriter : public osvik::log::Writer {
 public:
  // The descriptor belongs to this object from here on: the destructor closes it, so the caller
  // must not. inner_ gets the same number and does the writing.
  explicit FileWriter(int fd) : fd_(fd), inner_(fd) {}
  ~FileWriter() override { ::close(fd_); }
  platform::Status Write(std::string_view data) override { return inner_.Write(data); }

 private:
  int fd_;
  osvik::log::FdWriter inner_;
};

// An empty text gives kDebug, one digit from 0 to 7 gives its number, and a level name matches in
// either case because the text is upper-cased first: "debug" is compared as "DEBUG". The rest
// gives nullopt, which ReadXmlLogger reports as kInvalid.
std::optional<int> levelOf(std::string text) {
  if (text.empty()) return osvik::log::kDebug;
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '7') return text[0] - '0';
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (int l = osvik::log::kEmerg; l <= osvik::log::kDebug; ++l) {
    if (osvik::log::LevelName(l) == text) return l;
  }
  return std::nullopt;
}

}  // namespace

platform::Result<std::shared_ptr<osvik::log::Logger>> ReadXmlLogger(const std::string& path) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_file(path.c_str());
  // Tested before the general failure, which would otherwise report a missing file as kInvalid.
  if (parsed.status == pugi::status_file_not_found) return Status(Code::kNotFound, path + ": no such file");
  if (!parsed) return Status(Code::kInvalid, path + ": " + parsed.description());
  pugi::xml_node root = doc.child("logger");
  if (!root) return Status(Code::kInvalid, path + ": no <logger> element");
  // pugixml reads an absent attribute as "", so a missing level takes levelOf's default instead of
  // failing.
  auto level = levelOf(root.attribute("level").as_string());
  if (!level) return Status(Code::kInvalid, path + ": bad level '" + root.attribute("level").as_string() + "'");

  std::vector<std::shared_ptr<osvik::log::Muxer>> outputs;
  for (pugi::xml_node out : root.children()) {
    const std::string name = out.name();
    if (name == "file") {
      const std::string file = out.attribute("path").as_string();
      if (file.empty()) return Status(Code::kInvalid, path + ": <file> without path");
      // O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps the
      // descriptor out of programs started by exec. The mode counts only when the file is created,
      // less the umask.
      int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
      if (fd < 0) return Status(Code::kIo, file + ": " + std::strerror(errno));
      outputs.push_back(osvik::log::NewLogMux(std::make_shared<FileWriter>(fd), "", osvik::log::kStdFlags));
    } else if (name == "stderr") {
      outputs.push_back(osvik::log::NewLogMux(osvik::log::StderrWriter(), "", osvik::log::kStdFlags));
    } else if (!name.empty()) {
      // Nodes without a name, such as text, are passed over. An unknown element fails the whole
      // read, so a misspelt output does not vanish silently.
      return Status(Code::kInvalid, path + ": unknown element <" + name + ">");
    }
  }
  if (outputs.empty()) {
    outputs.push_back(osvik::log::NewLogMux(osvik::log::StderrWriter(), "", osvik::log::kStdFlags));
  }
  return std::make_shared<osvik::log::Logger>(*level, std::move(outputs));
}

// A failure does not reach the caller. It is printed with fprintf because no configured logger
// exists at this point.
std::shared_ptr<osvik::log::Logger> LoggerFromXml(const std::string& path) {
  auto log = ReadXmlLogger(path);
  if (log.ok()) return *log;
  std::fprintf(stderr, "ex sched logger: %s\n", log.status().message().c_str());
  return std::make_shared<osvik::log::Logger>(
      osvik::log::kDebug,
      std::vector<std::shared_ptr<osvik::log::Muxer>>{
          osvik::log::NewLogMux(osvik::log::StderrWriter(), "", osvik::log::kStdFlags)});
}

}  // namespace node_schedule
