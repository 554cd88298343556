// Whole-file reads and atomic saves for INI files.
#include "platform/ini/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::ini::internal {
namespace {

// Reads and replaces whole files through raw POSIX descriptors, turning failures into messages
// with the path and errno text. A save builds the new content under a temporary name in the
// target's own directory, since rename is atomic only within one filesystem. The order matters:
// data is fsynced before the rename, so the final name does not point at unflushed bytes after a
// crash, and the directory is fsynced afterwards to make the new entry durable.
Status sysError(const std::string& what, const std::string& path, int err) {
  return {Code::kIo, what + path + ": " + std::strerror(err)};
}

Status writeAll(int fd, const std::string& data, const std::string& path) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("write ", path, errno);
    // A write may accept fewer bytes than asked: if 4096 of 10000 are taken, the next pass sends
    // the remaining 5904.
    off += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return Result<std::string>(err == ENOENT ? Code::kNotFound : Code::kIo, path + ": " + std::strerror(err));
  }
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    // Opening a directory read-only succeeds, so it has to be caught here.
    err = EISDIR;
  }
  std::string text;
  char buf[8192];
  while (err == 0) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (err != 0) return Result<std::string>(Code::kIo, path + ": " + std::strerror(err));
  return text;
}

Status saveAtomically(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp.XXXXXX";
  int fd = ::mkstemp(tmp.data());  // mode 0600
  if (fd < 0) return sysError("create a temporary file for ", path, errno);
  // The Status argument is built before this body runs, so errno is read before close and unlink
  // can change it. Use it only while fd is still open.
  auto abandon = [&](Status s) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return s;
  };
  if (::fchmod(fd, 0600) != 0) return abandon(sysError("chmod ", tmp, errno));
  if (Status s = writeAll(fd, data, tmp); !s.ok()) return abandon(s);
  if (::fsync(fd) != 0) return abandon(sysError("fsync ", tmp, errno));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return sysError("close ", tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return sysError("rename over ", path, err);
  }
  auto slash = path.rfind('/');
  // "a.ini" gives ".", "/a.ini" gives "/" and "/etc/a.ini" gives "/etc".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return sysError("open directory ", dir, errno);
  int rc = ::fsync(dfd);
  int err = errno;
  ::close(dfd);
  if (rc != 0) return sysError("fsync directory ", dir, err);
  return {};
}

}  // namespace platform::ini::internal
