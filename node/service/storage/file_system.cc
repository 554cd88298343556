// File system figures through statvfs.
#include "node/service/storage/file_system.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace node::service::storage {

// Turns statvfs block counts into bytes and decides from them whether more data fits. The query is
// a stored function, so New reads the total once, while FreeSize asks again on each call and
// CanSave builds on it.
FsStat HostFsStat() {
  return [](const std::string& path) -> platform::Result<FsFigures> {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) {
      return platform::Status(platform::Code::kIo, "statfs " + path + ": " + std::strerror(errno));
    }
    // Block counts are in units of f_frsize; f_bsize stands in when that is zero.
    const uint64_t block = st.f_frsize ? st.f_frsize : st.f_bsize;
    return FsFigures{block * st.f_blocks, block * st.f_bavail};
  };
}

platform::Result<FileSystem> FileSystem::New(std::string dir, uint64_t reserved, FsStat stat) {
  if (!stat) stat = HostFsStat();
  auto f = stat(dir);
  if (!f.ok()) return f.status();
  return FileSystem(std::move(dir), f->total, reserved, std::move(stat));
}

uint64_t FileSystem::FreeSize() const {
  auto f = stat_(dir_);
  // A failed query counts as a full disk, so CanSave then refuses even n = 0.
  return f.ok() ? f->free : 0;
}

bool FileSystem::CanSave(uint64_t n) const {
  const uint64_t free = FreeSize();
  // The first test keeps the unsigned subtraction from wrapping. With 12 free and 10 reserved, 2
  // fits and 3 does not.
  return free > reserved_ && free - reserved_ >= n;
}

}  // namespace node::service::storage
