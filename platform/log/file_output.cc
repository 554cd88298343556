// The rotating file output: appends lines, starts a new file by day, line
// count or size, and removes rotated files past their days.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/log/log.h"

namespace platform::log {
namespace {

// Appends log lines to one file and renames that file aside when the day changes or a line or byte
// limit is reached. Write is the entry point: it filters by level, settles rotation before the
// line goes out, then writes and updates the counters. rotate closes the descriptor, renames,
// calls open for a fresh file and finishes with removeOld. They share fd_, size_, lines_ and day_,
// which describe the file currently open.
std::string localDay(std::chrono::system_clock::time_point t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  localtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

struct PathParts {
  std::string dir;   // with a trailing "/", or "" for the working directory
  std::string stem;  // file name before its extension
  std::string ext;   // ".log", or ""
};

// "/var/log/x.log" gives "/var/log/", "x" and ".log". A leading dot does not start an extension,
// so ".hidden" is all stem.
PathParts split(const std::string& path) {
  PathParts p;
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  p.dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    p.stem = name;
  } else {
    p.stem = name.substr(0, dot);
    p.ext = name.substr(dot);
  }
  return p;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

FileOutput::FileOutput(FileOptions options) : options_(std::move(options)) {}

FileOutput::~FileOutput() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<FileOutput>> FileOutput::Open(FileOptions options) {
  if (options.path.empty()) return Status(Code::kInvalid, "log file: empty path");
  std::unique_ptr<FileOutput> out(new FileOutput(std::move(options)));
  if (auto s = out->open(); !s.ok()) return s;
  return out;
}

Status FileOutput::open() {
  fd_ = ::open(options_.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return Status(Code::kIo, "log file " + options_.path + ": " + std::strerror(errno));
  struct stat st {};
  size_ = ::fstat(fd_, &st) == 0 ? st.st_size : 0;
  lines_ = 0;
  // Counting reads the whole file, so it is done only when a line limit is set; fd_ is write-only,
  // hence the second handle.
  if (size_ > 0 && options_.max_lines > 0) {
    // Continue counting the lines of a file left by an earlier run.
    FILE* f = std::fopen(options_.path.c_str(), "r");
    if (f) {
      int c;
      while ((c = std::fgetc(f)) != EOF) lines_ += c == '\n';
      std::fclose(f);
    }
  }
  // A file left by an earlier run belongs to the day it was last written.
  day_ = localDay(size_ > 0 ? std::chrono::system_clock::from_time_t(st.st_mtime) : std::chrono::system_clock::now());
  return Status::Ok();
}

void FileOutput::rotate(std::chrono::system_clock::time_point t) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // The name must be built before open() runs, because day_ still holds the old file's date and
  // open() resets it.
  PathParts p = split(options_.path);
  std::string target;
  for (int n = 1; n < 1000; ++n) {
    char num[16];
    std::snprintf(num, sizeof num, "%03d", n);
    std::string candidate = p.dir + p.stem + "." + day_ + "." + num + p.ext;
    // rename would replace an existing target, so the first free number is taken: with 001 and 002
    // present it is 003. After 999 target stays empty.
    if (!exists(candidate)) {
      target = candidate;
      break;
    }
  }
  if (target.empty() || ::rename(options_.path.c_str(), target.c_str()) != 0) {
    if (!reported_)
      std::fprintf(stderr, "log file %s: cannot rotate: %s\n", options_.path.c_str(), std::strerror(errno));
    reported_ = true;
  }
  if (auto s = open(); !s.ok() && !reported_) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    reported_ = true;
  }
  // open() dates an empty file by the system clock; the entry's time replaces that, so Write
  // compares dates from the same clock.
  day_ = localDay(t);
  removeOld(t);
}

void FileOutput::removeOld(std::chrono::system_clock::time_point t) {
  if (options_.max_days <= 0) return;
  PathParts p = split(options_.path);
  std::string dir = p.dir.empty() ? "." : p.dir;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  // With max_days 2 the limit is 172800 seconds before t. It is compared with the modification
  // time, not with the date in the name.
  const time_t limit = std::chrono::system_clock::to_time_t(t) - time_t{options_.max_days} * 86400;
  const std::string prefix = p.stem + ".";
  while (dirent* e = ::readdir(d)) {
    // The 14 is ten characters of date, a dot and three of number: "svc.2026-12-16.001.log" has 4
    // + 14 + 4 = 22.
    std::string name = e->d_name;
    // Only our rotated files: "<stem>.<YYYY-MM-DD>.<NNN><ext>".
    if (name.size() != prefix.size() + 14 + p.ext.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!p.ext.empty() && name.compare(name.size() - p.ext.size(), p.ext.size(), p.ext) != 0) continue;
    std::string full = p.dir + name;
    if (full == options_.path) continue;
    struct stat st {};
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < limit) ::unlink(full.c_str());
  }
  ::closedir(d);
}

void FileOutput::Write(const Entry& entry) {
  if (static_cast<int>(entry.level) > static_cast<int>(options_.level)) return;
  std::string line = FormatLine(entry);
  line.push_back('\n');
  const auto size = static_cast<int64_t>(line.size());
  if (fd_ < 0) {
    (void)open();  // a failed open is tried again line by line
  } else if (size_ == 0) {
    // Tested ahead of the limits, so a single line longer than max_size is still written.
    day_ = localDay(entry.time);  // an empty file is not worth rotating
  } else if ((options_.daily && localDay(entry.time) != day_) ||
             (options_.max_lines > 0 && lines_ >= options_.max_lines) ||
             (options_.max_size > 0 && size_ + size > options_.max_size)) {
    // lines_ counts lines already written, so max_lines 3 rotates ahead of the fourth. The size
    // test includes the new line: at max_size 100, a second 69-byte line would make 138 and goes
    // into a new file.
    rotate(entry.time);
  }
  if (fd_ < 0) return;
  size_t off = 0;
  while (off < line.size()) {
    // write may accept only part of the line; off marks where the next call resumes.
    ssize_t n = ::write(fd_, line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (!reported_) std::fprintf(stderr, "log file %s: %s\n", options_.path.c_str(), std::strerror(errno));
      reported_ = true;
      return;
    }
    off += static_cast<size_t>(n);
  }
  // A whole line got through, so the next failure is reported again.
  reported_ = false;
  size_ += size;
  ++lines_;
}

}  // namespace platform::log
