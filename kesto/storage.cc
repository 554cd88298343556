// Standard storage (a transfer in a directory, segments as byte ranges of one
// whole file on request) and dummy storage (moves no bytes).
#include "kesto/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace kesto {
namespace {

// Implements the storage callbacks twice: on real files, and as a dummy that moves nothing.
// std_storage_new copies the settings into private data; the callbacks that take a name turn it
// into a path through resolvePath, which refuses bad names. In whole-file mode all segment names
// lead to one file, and a handle carries its segment's base and length, so callers work with
// offsets inside the transfer. A handle has a single file position, which the At calls move too,
// so threads must not use one handle at the same time.
constexpr char kStorage[] = "StdStorage";
constexpr size_t kMaxName = 256;
constexpr size_t kMaxPath = 4096;

struct StdPriv {
  StdStorageInfo info;  // first member: pPrivData points at the copy
};

// One open file, made by stdOpen and freed by stdClose, which also closes fd.
struct StdFile {
  int fd;
  int64_t base;   // offset of the transfer's first byte in the file
  int64_t limit;  // a segment's length: no byte is written at or past it; -1 none
  // Kept for stdClose, which syncs side files that were opened for writing.
  int flags;
  char name[kMaxName + 1];
};

// Refers to the live copy that std_storage_set overwrites, so settings must not change while a
// callback runs. Open handles keep the base and limit they were given.
const StdStorageInfo& infoOf(void* priv) { return static_cast<StdPriv*>(priv)->info; }

// Side files keep their own names even in whole-file mode, so they lie beside the data and not
// inside it.
bool noSlice(const StdStorageInfo& info, int flags) { return info.is_no_slice && !(flags & KESTO_IO_SIDE_FILE); }

bool hasControl(const char* s) {
  for (; *s; ++s) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative, fall below 0x20
    // and make UTF-8 names fail.
    unsigned char c = static_cast<unsigned char>(*s);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Segment number of a whole-file transfer, or -1 when the name has none or
// it lies outside the file's segments.
int segInRange(const StdStorageInfo& info, const char* name) {
  int n = get_seg_no(name);
  if (n < 0) return -1;
  int64_t first = info.seg_start_no;
  // Widened before adding so the sum cannot overflow an int. A start of 1 and a count of 4 accept
  // 1 to 4; a count of 0 accepts nothing.
  int64_t last = first + static_cast<int64_t>(info.seg_cnt) - 1;
  if (n < first || n > last) return -1;
  return n;
}

int64_t segOffset(const StdStorageInfo& info, int n) {
  int64_t d = static_cast<int64_t>(n) - info.seg_start_no;
  // With seg_start_no 1 and seg_per_size 1000, segment 3 begins at byte 2000.
  return d < 0 ? 0 : d * static_cast<int64_t>(info.seg_per_size);
}

// Bytes of segment n: the last one (unless it is also the first) ends with
// the file, every other one has seg_per_size.
int64_t segLength(const StdStorageInfo& info, int n) {
  int64_t last = static_cast<int64_t>(info.seg_start_no) + info.seg_cnt - 1;
  // For a 3500-byte file in four segments of 1000 numbered from 1, segment 4 begins at 3000 and
  // has 500 bytes.
  if (n != info.seg_start_no && n == last) return info.filesize - segOffset(info, n);
  return static_cast<int64_t>(info.seg_per_size);
}

// A write of len bytes at the transfer's offset `at` stays inside the handle's
// segment (a whole file's neighbouring segments are never touched).
bool fitsSegment(const StdFile* f, int64_t at, int len) {
  if (f->limit < 0) return true;
  // Comparing len with the room left avoids the overflow that at + len could have. With limit 500
  // and at 400, 100 bytes fit and 101 do not.
  if (at < 0 || at > f->limit || len > f->limit - at) {
    std::fprintf(stderr, "%s refused write of %d bytes at %lld past segment %s of %lld bytes\n", kStorage, len,
                 static_cast<long long>(at), f->name, static_cast<long long>(f->limit));
    return false;
  }
  return true;
}

// Builds the path of `name` into out; false (logged) when the name is
// refused or the path does not fit.
bool resolvePath(const StdStorageInfo& info, const char* name, int flags, char* out) {
  bool side = flags & KESTO_IO_SIDE_FILE;
  bool ok = side ? ValidSideFileName(name) : ValidTransferName(name);
  // The whole-file path does not contain the name, so the name must yield a segment in range.
  // Callers rely on this check when they use segInRange afterwards without testing for -1.
  if (ok && noSlice(info, flags)) ok = segInRange(info, name) >= 0;
  if (!ok) {
    std::fprintf(stderr, "%s refused name:%s, flags:%d\n", kStorage, name ? name : "(null)", flags);
    return false;
  }
  const char* leaf = noSlice(info, flags) ? info.filename : name;
  int n = std::snprintf(out, kMaxPath, "%s/%s", info.path, leaf);
  // snprintf returns the length it needed, so kMaxPath or more means the path was cut and would
  // name a different file.
  if (n < 0 || static_cast<size_t>(n) >= kMaxPath) return false;
  if (!side) std::fprintf(stderr, "%s, %s: %s\n", kStorage, "get_filename", out);
  return true;
}

// Loops over short reads, so a count below len means the end of the file. An error returns -1 even
// when some bytes were already read and the position has moved.
int readFull(int fd, void* buf, int len) {
  int done = 0;
  while (done < len) {
    ssize_t r = read(fd, static_cast<char*>(buf) + done, len - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<int>(r);
  }
  return done;
}

// write may accept fewer bytes than asked, so the rest follows from done. After -1 a first part of
// the data may already be in the file.
int writeFull(int fd, const void* buf, int len) {
  int done = 0;
  while (done < len) {
    ssize_t r = write(fd, static_cast<const char*>(buf) + done, len - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<int>(r);
  }
  return done;
}

int stdCreate(const char* name, int64_t size, int flags, void* priv) {
  const StdStorageInfo& info = infoOf(priv);
  std::fprintf(stderr, "%s %s, name:%s, size:%ld, flags:%d %p\n", kStorage, "Create", name ? name : "(null)",
               static_cast<long>(size), flags, priv);
  char path[kMaxPath];
  if (!resolvePath(info, name, flags, path)) return -1;
  if (noSlice(info, flags)) {
    // The segment number is known to be valid here because resolvePath accepted the name.
    int64_t length = segLength(info, segInRange(info, name));
    if (size > length) {
      std::fprintf(stderr, "%s refused size %lld of segment %s of %lld bytes\n", kStorage, static_cast<long long>(size),
                   name, static_cast<long long>(length));
      return -1;
    }
  }
  struct stat st;
  // An existing file counts as success: in whole-file mode one segment's call makes the file and
  // those for the others end here.
  if (stat(path, &st) == 0) return 0;
  int64_t reserve = size;
  if (noSlice(info, flags)) {
    std::fprintf(stderr, "no slice file\n");
    // Whichever segment comes first reserves room for the entire file, not just for itself.
    reserve = info.filesize;
  }
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // O_EXCL lets one of several concurrent creators make the file; the others see EEXIST, which
  // means the same as the stat check above.
  if (fd < 0) return errno == EEXIST ? 0 : -1;
  if (reserve > 0) {
    std::fprintf(stderr, "%s seek size:%lld\n", kStorage, static_cast<long long>(reserve));
    // Mode 0 also extends the file to this size. A failure is only logged, as writes can still
    // grow the file.
    if (fallocate(fd, 0, 0, reserve) != 0) std::perror("fallocate");
  }
  close(fd);
  return 0;
}

int stdDelete(const char* name, int flags, void* priv) {
  const StdStorageInfo& info = infoOf(priv);
  char path[kMaxPath];
  if (!resolvePath(info, name, flags, path)) return -1;
  std::fprintf(stderr, "%s %s, name:%s, flags:%d, %p, filename:%s\n", kStorage, "Delete", name, flags, priv, path);
  // In whole-file mode this is the shared file, so deleting one segment's name removes the data of
  // all segments.
  if (unlink(path) != 0) {
    std::fprintf(stderr, "errno:%d\n", errno);
    return -1;
  }
  return 0;
}

int stdStat(const char* name, int flags, int64_t* size, void* priv) {
  const StdStorageInfo& info = infoOf(priv);
  std::fprintf(stderr, "%s %s, name:%s, flags:%d, %p\n", kStorage, "Stat", name ? name : "(null)", flags, priv);
  char path[kMaxPath];
  if (!size || !resolvePath(info, name, flags, path)) return -1;
  // Whole-file mode skips this branch and answers with the segment's planned length, without
  // looking at the disk.
  if (!noSlice(info, flags)) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      if (fd >= 0) close(fd);
      std::fprintf(stderr, "stat: open %s failed\n", path);
      return -1;
    }
    close(fd);
    *size = st.st_size;
    return 0;
  }
  *size = segLength(info, segInRange(info, name));
  return 0;
}

void* stdOpen(const char* name, int flags, void* priv) {
  const StdStorageInfo& info = infoOf(priv);
  std::fprintf(stderr, "%s %s, name:%s, flags:%d, %p\n", kStorage, "Open", name ? name : "(null)", flags, priv);
  char path[kMaxPath];
  if (!resolvePath(info, name, flags, path)) return nullptr;
  int mode = flags & KESTO_IO_MODE_MASK;
  int oflags;
  switch (mode) {
    case KESTO_IO_MODE_READ: oflags = O_RDONLY; break;
    case KESTO_IO_MODE_WRITE_NEW: oflags = O_WRONLY | O_CREAT | O_TRUNC; break;
    // Neither creates nor truncates: the file must exist, and what other segments have written to
    // it stays.
    case KESTO_IO_MODE_READ_WRITE: oflags = O_RDWR; break;
    default: std::fprintf(stderr, "open %s with mode:%d failed\n", path, mode); return nullptr;
  }
  int fd = open(path, oflags | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::fprintf(stderr, "open %s with mode:%d failed\n", path, mode);
    return nullptr;
  }
  int64_t base = 0;
  int64_t limit = -1;
  if (noSlice(info, flags)) {
    int n = segInRange(info, name);
    base = segOffset(info, n);
    limit = segLength(info, n);
  }
  // Starts plain reads and writes at the segment's first byte. A base of 0 needs no seek, since a
  // new descriptor begins there.
  if (base > 0 && lseek(fd, base, SEEK_SET) != base) {
    close(fd);
    return nullptr;
  }
  StdFile* f = new (std::nothrow) StdFile;
  // No handle owns fd yet, so it has to be closed here.
  if (!f) {
    close(fd);
    return nullptr;
  }
  f->fd = fd;
  f->base = base;
  f->limit = limit;
  f->flags = flags;
  std::snprintf(f->name, sizeof f->name, "%s", name);
  std::fprintf(stderr, "%s filename:%s offset:%lld\n", kStorage, path, static_cast<long long>(base));
  return f;
}

int stdClose(void* handle, void*) {
  std::fprintf(stderr, "in close\n");
  StdFile* f = static_cast<StdFile*>(handle);
  if (!f) return 0;
  std::fprintf(stderr, "%s %s %s\n", kStorage, "Close", f->name);
  int rc = 0;
  // A side file (checkpoint) must be on disk before it replaces another.
  if ((f->flags & KESTO_IO_SIDE_FILE) && (f->flags & KESTO_IO_MODE_MASK) != KESTO_IO_MODE_READ && fsync(f->fd) != 0) {
    rc = -1;
  }
  // The descriptor and the handle are released even when the sync failed, so the handle is gone
  // after a result of -1 too.
  if (close(f->fd) != 0) rc = -1;
  std::fprintf(stderr, "fp closed\n");
  delete f;
  return rc;
}

int stdRead(void* handle, void* buffer, int length, void*) {
  StdFile* f = static_cast<StdFile*>(handle);
  if (!f || !buffer || length < 0) return -1;
  return readFull(f->fd, buffer, length);
}

int stdWrite(void* handle, const void* buffer, int length, void*) {
  StdFile* f = static_cast<StdFile*>(handle);
  if (!f || !buffer || length < 0) return -1;
  if (f->limit >= 0) {
    // A sequential write has no offset argument, so the file position supplies it: position 3100
    // with base 3000 is transfer offset 100.
    off_t at = lseek(f->fd, 0, SEEK_CUR);
    if (at < 0 || !fitsSegment(f, at - f->base, length)) return -1;
  }
  return writeFull(f->fd, buffer, length);
}

int stdSeek(void* handle, int64_t offset, int whence, void*) {
  StdFile* f = static_cast<StdFile*>(handle);
  if (!f) return -1;
  // Adding base makes a SEEK_SET offset count from the segment's start: offset 100 with base 3000
  // goes to 3100.
  return lseek(f->fd, offset + f->base, whence) < 0 ? -1 : 0;
}

int stdReadAt(void* handle, int64_t offset, void* buffer, int length, void*) {
  StdFile* f = static_cast<StdFile*>(handle);
  // Seeks and then reads, so a following stdRead goes on after these bytes.
  if (!f || !buffer || length < 0 || lseek(f->fd, offset + f->base, SEEK_SET) < 0) return -1;
  return readFull(f->fd, buffer, length);
}

int stdWriteAt(void* handle, int64_t offset, const void* buffer, int length, void*) {
  StdFile* f = static_cast<StdFile*>(handle);
  // The range check runs before the seek, so a refused write leaves the position where it was.
  if (!f || !buffer || length < 0 || !fitsSegment(f, offset, length) || lseek(f->fd, offset + f->base, SEEK_SET) < 0) {
    return -1;
  }
  return writeFull(f->fd, buffer, length);
}

// Dummy storage: every call succeeds and moves nothing.
int dummyHandle;

int dummyCreate(const char*, int64_t, int, void*) { return 0; }
int dummyDelete(const char*, int, void*) { return 0; }
int dummyStat(const char*, int, int64_t* size, void* priv) {
  // priv is the size given to dummy_storage_new, reported for every name.
  if (size) *size = *static_cast<int64_t*>(priv);
  return 0;
}
// One shared address serves as every handle; it only has to be non-null, as null means a failed
// open.
void* dummyOpen(const char*, int, void*) { return &dummyHandle; }
int dummyClose(void*, void*) { return 0; }
// Claims the full length but leaves the buffer untouched.
int dummyRead(void*, void*, int length, void*) { return length; }
int dummyWrite(void*, const void*, int length, void*) { return length; }
int dummySeek(void*, int64_t, int, void*) { return 0; }
int dummyReadAt(void*, int64_t, void*, int length, void*) { return length; }
int dummyWriteAt(void*, int64_t, const void*, int length, void*) { return length; }

}  // namespace

int get_seg_no(const char* name) {
  if (!name) return -1;
  // "data-12" gives 12. The digits must run to the end, so "a-1-2" is refused at its second dash.
  const char* digits = std::strchr(name, '-');
  if (digits) {
    ++digits;
  } else if (std::strlen(name) == 32) {
    // The last four characters hold the number, so an ending of "0012" gives 12.
    digits = name + 28;
  } else {
    return -1;
  }
  if (!*digits) return -1;
  long long v = 0;
  for (const char* p = digits; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    v = v * 10 + (*p - '0');
    // Testing after each digit keeps v within int range before the next multiplication, so long
    // long cannot overflow on a long name.
    if (v > INT_MAX) return -1;
  }
  return static_cast<int>(v);
}

bool ValidTransferName(const char* name) {
  if (!name || !*name || std::strlen(name) >= kMaxName) return false;
  return !std::strchr(name, '/') && !std::strstr(name, "..") && !hasControl(name);
}

bool ValidSideFileName(const char* name) {
  if (!name || !*name || std::strlen(name) >= kMaxName) return false;
  // Only these whole names are refused, so "a..b" passes here though ValidTransferName rejects it.
  // Without a slash, dots inside a longer name cannot lead to another directory.
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return !std::strchr(name, '/') && !hasControl(name);
}

int StorageRenameSideFile(const IOUtilOps* ops, const char* from, const char* to) {
  // The Create pointer shows that pPrivData is a StdPriv; the cast in infoOf would misread the
  // private data of any other set.
  if (!ops || ops->Create != stdCreate) return KESTO_ERR_NOT_SUPPORTED;
  const StdStorageInfo& info = infoOf(ops->pPrivData);
  char a[kMaxPath], b[kMaxPath];
  if (!resolvePath(info, from, KESTO_IO_SIDE_FILE, a) || !resolvePath(info, to, KESTO_IO_SIDE_FILE, b) ||
      rename(a, b) != 0) {
    return -1;
  }
  // Syncing the directory makes the new name last through a crash. Failure here is not reported,
  // as the rename has already taken place.
  int dir = open(info.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}

}  // namespace kesto

using namespace kesto;

extern "C" IOUtilOps* std_storage_new(const StdStorageInfo* info) {
  IOUtilOps* ops = new (std::nothrow) IOUtilOps{};
  if (!ops) {
    std::fprintf(stderr, "new std storage failed\n");
    return nullptr;
  }
  StdPriv* priv = new (std::nothrow) StdPriv{};
  if (!priv) {
    delete ops;
    return nullptr;
  }
  // Without info the settings stay zeroed until std_storage_set fills them.
  if (info) priv->info = *info;
  // The caller's arrays may be full to the last byte, and paths are built with %s, so a terminator
  // is forced.
  priv->info.path[sizeof priv->info.path - 1] = '\0';
  priv->info.filename[sizeof priv->info.filename - 1] = '\0';
  *ops = IOUtilOps{stdCreate, stdDelete, stdStat,   stdOpen,    stdClose, stdRead,
                   stdWrite,  stdSeek,   stdReadAt, stdWriteAt, priv};
  std::fprintf(stderr, "[storage new] %p, path:%s\n", static_cast<void*>(ops), priv->info.path);
  return ops;
}

extern "C" int std_storage_set(IOUtilOps* ops, const StdStorageInfo* info) {
  if (!ops || !info || !ops->pPrivData) return -1;
  // Overwrites the copy the callbacks read, so their next call sees the new settings. The cast is
  // unchecked: ops must come from std_storage_new.
  StdStorageInfo& copy = static_cast<StdPriv*>(ops->pPrivData)->info;
  copy = *info;
  copy.path[sizeof copy.path - 1] = '\0';
  copy.filename[sizeof copy.filename - 1] = '\0';
  return 0;
}

extern "C" void std_storage_free(IOUtilOps* ops) {
  if (!ops) return;
  std::fprintf(stderr, "[storage free] %p\n", static_cast<void*>(ops));
  StdPriv* priv = static_cast<StdPriv*>(ops->pPrivData);
  // The mode is set only when the storage is freed, after the segments are written, and only on
  // the whole file. A filemode of 0 keeps the one it was created with.
  if (priv && priv->info.is_no_slice && priv->info.filemode) {
    char path[4096];
    int n = std::snprintf(path, sizeof path, "%s/%s", priv->info.path, priv->info.filename);
    if (n > 0 && static_cast<size_t>(n) < sizeof path) {
      chmod(path, static_cast<mode_t>(priv->info.filemode));
    }
  }
  delete priv;
  delete ops;
}

extern "C" IOUtilOps* dummy_storage_new(int64_t size) {
  IOUtilOps* ops = new (std::nothrow) IOUtilOps{};
  // If ops is null, priv is null too, so one test covers both failures, and deleting a null ops
  // does nothing.
  int64_t* priv = ops ? new (std::nothrow) int64_t(size) : nullptr;
  if (!priv) {
    delete ops;
    std::fprintf(stderr, "new dummy storage failed\n");
    return nullptr;
  }
  *ops = IOUtilOps{dummyCreate, dummyDelete, dummyStat,   dummyOpen,    dummyClose, dummyRead,
                   dummyWrite,  dummySeek,   dummyReadAt, dummyWriteAt, priv};
  return ops;
}

extern "C" void dummy_storage_free(IOUtilOps* ops) {
  if (!ops) return;
  // The private data is deleted as the int64_t it was allocated as, so a standard set must go to
  // std_storage_free instead.
  delete static_cast<int64_t*>(ops->pPrivData);
  delete ops;
}
