// Path cleaning and confinement, directory creation, removal and copying.
#include "node/service/storage/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace node::service::storage {
namespace {

using platform::Code;
using platform::Status;

// Cleans and confines path text, and creates, lists, removes and copies what such paths name.
// Confinement is decided on the text alone: JoinInside cleans the joined path and compares it with
// the base as a prefix, so the base must already be clean. The disk functions share no state and
// report failures as a Status or Result.
constexpr size_t kCopyBufferSize = 2 * 1024 * 1024;

// Takes errno as a value, because building the message may allocate and change errno before
// strerror reads it.
Status sysError(const std::string& what, const std::string& path, int err) {
  return Status(Code::kIo, what + " " + path + ": " + std::strerror(err));
}

// Drops the result of close, which is enough for a source that is only read. CopyFile closes its
// target by hand to see that result.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes all of buf, retrying short writes.
Status writeAll(int fd, const char* buf, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return sysError("write", path, errno);
    }
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return Status::Ok();
}

}  // namespace

// Keeps a stack of parts: "/a/./b//../c" pushes a and b, pops b at "..", pushes c and gives
// "/a/c".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The bound includes size(), so a trailing slash gives one empty last part, which is skipped; i
  // then passes the end.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view p = path.substr(i, j - i);
    if (p.empty() || p == ".") {
      // skip
    } else if (p == "..") {
      // A ".." with nothing left to cancel stays in a relative path and is dropped at the root:
      // "a/../../b" gives "../b", "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(p);
      }
    } else {
      parts.push_back(p);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  // Parts can cancel out completely, as in "a/..", which names the current directory.
  return out.empty() ? "." : out;
}

bool IsPlainComponent(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

platform::Result<std::string> JoinInside(const std::string& base, std::string_view rel, bool allow_base) {
  // System calls stop at a NUL, so they would see a shorter path than the one checked here.
  if (rel.find('\0') != std::string_view::npos) return Status(Code::kInvalid, "path holds a NUL byte");
  // A leading slash in rel has no special effect: base "/data" and rel "/x" give "/data/x".
  std::string joined = CleanPath(base + "/" + std::string(rel));
  if (joined == base) {
    if (allow_base) return joined;
    return Status(Code::kInvalid, "path names the directory itself");
  }
  // The closing slash keeps "/data/ab" from passing as inside "/data/a". The root already ends in
  // one, and "//" would match no clean path.
  const std::string prefix = base == "/" ? base : base + "/";
  if (joined.compare(0, prefix.size(), prefix) != 0) return Status(Code::kInvalid, "path leaves its directory");
  return joined;
}

std::string ReverseString(std::string_view s) { return std::string(s.rbegin(), s.rend()); }

// Recurses to the parent before making the directory itself; the stat at the top ends the
// recursion at the first ancestor that exists.
Status MakeDirs(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::Ok();
    return Status(Code::kIo, "mkdir " + path + ": not a directory");
  }
  const std::string clean = CleanPath(path);
  size_t slash = clean.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto s = MakeDirs(clean.substr(0, slash), mode); !s.ok()) return s;
  }
  // Another thread may create the directory between the stat and this call, so EEXIST is no
  // failure.
  if (::mkdir(clean.c_str(), mode) != 0 && errno != EEXIST) return sysError("mkdir", clean, errno);
  return Status::Ok();
}

Status MakeDirsBelow(const std::string& base, const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::Ok();
  // The error from MakeDirs would name the full base path, so a fixed text replaces it.
  if (auto s = MakeDirs(base, 0700); !s.ok()) return Status(Code::kIo, "the storage directory is unusable");
  // For base "/data" and path "/data/p/f" this is "p/f"; a path equal to base gives "" and the
  // loop does not run.
  const std::string rel = path.size() > base.size() ? path.substr(base == "/" ? 1 : base.size() + 1) : "";
  // Holds only directories this call created, so the rollback does not touch ones that were there
  // before.
  std::vector<std::string> made;
  std::string cur = base == "/" ? "" : base;
  Status failed;
  size_t i = 0;
  while (i < rel.size() && failed.ok()) {
    size_t j = rel.find('/', i);
    if (j == std::string::npos) j = rel.size();
    cur += "/" + rel.substr(i, j - i);
    const std::string shown = rel.substr(0, j);
    if (::mkdir(cur.c_str(), mode) == 0) {
      made.push_back(cur);
    } else if (errno != EEXIST) {
      failed = sysError("mkdir", shown, errno);
    } else if (::stat(cur.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      failed = Status(Code::kIo, "mkdir " + shown + ": not a directory");
    }
    i = j + 1;
  }
  if (failed.ok()) return failed;
  // Deepest first, as rmdir takes only empty directories. One that another caller has filled
  // meanwhile therefore stays.
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
  return failed;
}

Status RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Status(Code::kIo, "remove " + path + ": " + ec.message());
  return Status::Ok();
}

platform::Result<bool> DirIsEmpty(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return sysError("open", path, errno);
  bool empty = true;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it must
  // start at zero.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    empty = false;
    break;
  }
  // Saved at once, because closedir may overwrite errno.
  const int err = errno;
  ::closedir(d);
  // Once an entry was seen the answer is known, so errno matters only when none was found.
  if (empty && err != 0) return sysError("read", path, err);
  return empty;
}

Status CopyFile(const std::string& src, const std::string& dst) {
  FdCloser in{::open(src.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return sysError("open", src, errno);
  // O_TRUNC lets a repeated copy start from nothing, whatever an earlier attempt left.
  int out = ::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return sysError("open", dst, errno);
  // Reads fill one 2 MiB buffer; it is written out whole, so writes to the
  // target are as large as reads from the source.
  std::unique_ptr<char[]> buf(new char[kCopyBufferSize]);
  Status st;
  size_t fill = 0;
  for (;;) {
    ssize_t r = ::read(in.fd, buf.get() + fill, kCopyBufferSize - fill);
    if (r < 0) {
      if (errno == EINTR) continue;
      st = sysError("read", src, errno);
      break;
    }
    fill += static_cast<size_t>(r);
    // Short reads gather until the buffer is full or the source ends. A 5 MiB source is written as
    // 2, 2 and 1 MiB; an empty one gives an empty target.
    if (fill == kCopyBufferSize || (r == 0 && fill > 0)) {
      st = writeAll(out, buf.get(), fill, dst);
      fill = 0;
      if (!st.ok()) break;
    }
    if (r == 0) break;
  }
  // Callers delete the source after an ok, so the data must be flushed before success is reported.
  if (st.ok() && ::fsync(out) != 0) st = sysError("sync", dst, errno);
  // Runs on every path past the open, but its error does not replace an earlier one.
  if (::close(out) != 0 && st.ok()) st = sysError("close", dst, errno);
  return st;
}

}  // namespace node::service::storage
