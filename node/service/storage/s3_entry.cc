// The mounted-bucket storage entry with its local cache.
#include "node/service/storage/s3_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "node/service/storage/entry_paths.h"
#include "node/service/storage/fs_entry.h"
#include "node/service/storage/paths.h"
#include "osvik/utils/log/format.h"
#include "osvik/utils/log/log.h"

namespace node::service::storage {

using platform::Code;
using platform::Status;
using transfer::Outcome;
using transfer::msg::FileInfo;

namespace {

// Takes uploads into a cache directory and copies them to a mounted bucket, which serves reads and
// deletions. For an upload, PrepareWritePath gives the cache place, AddRecord books its size and
// SegmentUploadOK copies the data, clears the cache and deletes the row, in that order. Segments
// move one by one, while a whole file waits until marker files show that its segments are all in.
// Bucket paths start from the reversed package id, cache paths from the file or segment id.
const std::string kS3Type = "s3";

// The cast matters because isalnum is undefined for negative char values.
bool isAlnum(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string markerName(int64_t number) { return "." + std::to_string(number) + ".ok"; }

// Creates (or empties) a marker file.
Status touchMarker(const std::string& path) {
  // Creating a marker again is harmless, so a segment may be reported twice.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Status(Code::kIo, "create " + path + ": " + std::strerror(errno));
  if (::close(fd) != 0) return Status(Code::kIo, "close " + path + ": " + std::strerror(errno));
  return Status::Ok();
}

bool fileExists(const std::string& path) {
  struct stat st {};
  // Any stat failure counts as absent, which delays the copy of a whole file instead of starting
  // it early.
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// With size 25, average 10 and 3 segments, indexes 0 and 1 give 10 and index 2 gives 5.
uint64_t SegmentSize(const FileInfo& file, int64_t index) {
  if (index < 0 || index >= file.num_segs) return 0;
  if (index < file.num_segs - 1) return file.seg_avg_size;
  const uint64_t before = static_cast<uint64_t>(index) * file.seg_avg_size;
  // Guards the unsigned subtraction when the earlier segments already cover the whole size.
  return file.size > before ? file.size - before : 0;
}

platform::Result<std::shared_ptr<S3Entry>> S3Entry::New(std::string name, std::string mount, std::string cache,
                                                        StorageContext ctx) {
  // The cleaned text is also the key of the cache rows in AddRecord and CacheUsed, so "/c/" and
  // "/c" must come out the same.
  cache = CleanPath(cache);
  mount = CleanPath(mount);
  if (auto st = MakeDirs(cache, 0700); !st.ok()) return st;
  if (auto st = MakeDirs(mount, 0700); !st.ok()) return st;
  auto cfs = FileSystem::New(cache, 0, ctx.stat);
  if (!cfs.ok()) return cfs.status();
  auto mfs = FileSystem::New(mount, 0, ctx.stat);
  if (!mfs.ok()) return mfs.status();
  return std::shared_ptr<S3Entry>(new S3Entry(std::move(name), std::move(*mfs), std::move(*cfs), std::move(ctx)));
}

// Returns a reference to a file-level constant, which stays valid without the entry.
const std::string& S3Entry::Type() const { return kS3Type; }

std::string S3Entry::String() const {
  return osvik::log::Sprintf("<S3Entry(bucket:'%s' mnt:'%s' cache:'%s')>", name_, mount_.path(), cache_.path());
}

Outcome<std::string> S3Entry::bucketPackageDir(const FileInfo& file) const {
  // Reversing "abc1" gives "1cba". Reversal neither adds nor hides a slash, "." or "..", so the
  // component check in PackageDir judges the id as it would unreversed.
  return PackageDir(mount_.path(), ReverseString(file.package_id));
}

Outcome<std::string> S3Entry::bucketFileDir(const FileInfo& file) const {
  return FileDirIn(mount_.path(), ReverseString(file.package_id), file);
}

Outcome<std::string> S3Entry::BuildStoragePath(const FileInfo& file) const {
  return StoragePathIn(mount_.path(), ReverseString(file.package_id), file);
}

Outcome<std::string> S3Entry::PrepareReadPath(const FileInfo& file) const { return bucketFileDir(file); }

Outcome<std::string> S3Entry::PrepareWritePath(const FileInfo& file) const {
  if (!IsWholeFile(file)) {
    // Each segment is a file of the cache directory, named by its segment id.
    if (auto st = MakeDirs(cache_.path(), 0775); !st.ok()) return st;
    return cache_.path();
  }
  // The path is not used here. The check refuses a name or path that would otherwise fail only at
  // the bucket copy, after the upload had been cached.
  if (auto whole = BuildStoragePath(file); !whole.ok()) return whole.fault();
  auto dir = ComponentIn(cache_.path(), file.id);
  if (!dir.ok()) return dir;
  if (auto st = MakeDirsBelow(cache_.path(), *dir, 0775); !st.ok()) {
    OSVIK_ERRORF("%s make directory %s: %s\n", String(), *dir, st.message());
    return st;
  }
  return dir;
}

Outcome<> S3Entry::SegmentUploadOK(const std::string& segment_id, const FileInfo& file) {
  return IsWholeFile(file) ? copyWholeFile(segment_id, file) : copySegment(segment_id, file);
}

Outcome<> S3Entry::copySegment(const std::string& segment_id, const FileInfo& file) {
  auto source = ComponentIn(cache_.path(), segment_id);
  if (!source.ok()) return source.fault();
  auto dir = bucketFileDir(file);
  if (!dir.ok()) return dir.fault();
  if (auto st = MakeDirsBelow(mount_.path(), *dir, 0775); !st.ok()) {
    OSVIK_ERRORF("%s make directory %s: %s\n", String(), *dir, st.message());
    return st;
  }
  auto target = ComponentIn(*dir, segment_id);
  if (!target.ok()) return target.fault();
  OSVIK_INFOF("%s sync seg %s to s3, %s -> %s\n", String(), segment_id, *source, *target);
  // Returning here keeps the cached segment and its row, so the copy can be tried again.
  if (auto st = CopyFile(*source, *target); !st.ok()) return st;
  // The bucket holds the data by now, so a cache file that cannot be removed does not fail the
  // upload.
  if (auto st = RemoveAll(*source); !st.ok()) OSVIK_ERRORF("remove cache %s failed: %s\n", *source, st.message());
  // The key must be the one AddRecord used: the segment id here, the file id for a whole file.
  if (auto st = ctx_.tables->DelS3Cache(segment_id); !st.ok()) return st;
  return Outcome<>();
}

Outcome<> S3Entry::copyWholeFile(const std::string& segment_id, const FileInfo& file) {
  auto index = GetSegmentIndex(segment_id, file);
  if (!index.ok()) return index.status();
  // Yields the same cache directory the upload was written to, and creates it if it is missing, so
  // the marker can be placed.
  auto dir = PrepareWritePath(file);
  if (!dir.ok()) return dir.fault();
  {
    // Makes adding a marker and looking for the full set one step. Without it, the last two
    // segments could both add their markers, both find the set complete and both copy the file.
    std::lock_guard<std::mutex> lk(file_mu_);
    // Markers carry the segment number, not the index: with seg_start_no 1, index 2 creates
    // ".3.ok".
    if (auto st = touchMarker(*dir + "/" + markerName(*index + file.seg_start_no)); !st.ok()) return st;
    // With seg_start_no 1 and 3 segments this looks for numbers 1 to 3. The cast makes the sum
    // 64-bit.
    for (int64_t n = file.seg_start_no; n < int64_t(file.seg_start_no) + file.num_segs; ++n) {
      if (!fileExists(*dir + "/" + markerName(n))) {
        OSVIK_INFOF("%s(%s) not finished\n", file.id, file.name);
        // Waiting for other segments is a normal outcome, so the caller gets success although
        // nothing was copied.
        return Outcome<>();
      }
    }
  }
  // The copy runs outside the lock, which is shared by all files of the entry, so a long copy does
  // not hold up their markers.
  auto source = ComponentIn(*dir, file.name);
  if (!source.ok()) return source.fault();
  auto targetDir = bucketFileDir(file);
  if (!targetDir.ok()) return targetDir.fault();
  if (auto st = MakeDirsBelow(mount_.path(), *targetDir, 0775); !st.ok()) {
    OSVIK_ERRORF("%s make directory %s: %s\n", String(), *targetDir, st.message());
    return st;
  }
  auto target = ComponentIn(*targetDir, file.name);
  if (!target.ok()) return target.fault();
  OSVIK_INFOF("%s sync file %s to s3, %s -> %s\n", String(), file.name, *source, *target);
  if (auto st = CopyFile(*source, *target); !st.ok()) return st;
  // Removes the data and the markers together, as both lie in this directory.
  if (auto st = RemoveAll(*dir); !st.ok()) OSVIK_ERRORF("remove cache %s failed: %s\n", *dir, st.message());
  if (auto st = ctx_.tables->DelS3Cache(file.id); !st.ok()) return st;
  return Outcome<>();
}

Outcome<> S3Entry::AddRecord(const FileInfo& file, const std::string& segment_id) {
  // One row under the file id stands for the full size, whichever segment led to the call.
  if (IsWholeFile(file)) return ctx_.tables->InsertS3Cache(cache_.path(), file.id, file.size);
  auto index = GetSegmentIndex(segment_id, file);
  if (!index.ok()) return index.status();
  // The last segment is booked with its real, often smaller size, so CacheUsed does not overstate
  // the cache.
  const uint64_t size = SegmentSize(file, *index);
  OSVIK_DEBUGF("insert record, %s %d\n", segment_id, size);
  if (auto st = ctx_.tables->InsertS3Cache(cache_.path(), segment_id, size); !st.ok()) {
    OSVIK_ERRORF("insert record %s failed: %s\n", segment_id, st.message());
    return st;
  }
  return Outcome<>();
}

Outcome<> S3Entry::DelRecord(const FileInfo& file, const std::string& segment_id) {
  return ctx_.tables->DelS3Cache(IsWholeFile(file) ? file.id : segment_id);
}

platform::Result<uint64_t> S3Entry::CacheUsed() const { return ctx_.tables->SumS3CacheSize(cache_.path()); }

Outcome<> S3Entry::RemoveFile(const StorageURL& url, const FileInfo& file) {
  std::string within = mount_.path();
  if (!file.package_id.empty()) {
    auto pkg = bucketPackageDir(file);
    if (!pkg.ok()) return pkg.fault();
    within = *pkg;
  }
  // The target and the cache path are both checked before anything is deleted, so a refused
  // request leaves cache and bucket as they were.
  auto target = TargetIn(mount_.path(), url.file_path, within);
  if (!target.ok()) return target.fault();
  auto cacheDir = ComponentIn(cache_.path(), file.id);
  if (!cacheDir.ok()) return cacheDir.fault();

  Outcome<> result;
  // A whole file's cache directory is normally gone after its copy, so the result of removing it
  // is ignored.
  if (IsWholeFile(file)) {
    (void)RemoveAll(*cacheDir);
  } else {
    const std::string pattern = *cacheDir + "-*";
    OSVIK_DEBUGF("remove cache: %s\n", pattern);
    // For the id "f1" the argument ends in "/f1-*". An id with other characters, or a context
    // without a runner, skips this step and the bucket copy is still removed.
    if (isAlnum(file.id) && ctx_.runner) {
      if (auto st = ctx_.runner->Run({ctx_.rm_script, pattern}); !st.ok()) {
        OSVIK_ERRORF("remove cache %s failed: %s\n", pattern, st.message());
      }
    }
  }
  OSVIK_INFOF("%s remove file %s, path:%s\n", String(), url.file_path, *target);
  if (auto st = RemoveAll(*target); !st.ok()) {
    OSVIK_ERRORF("s3 remove file %s, path:%s failed, err:%s", url.file_path, *target, st.message());
    // Kept instead of returned, so the package directory is still checked and the deletion still
    // recorded. FileSystemEntry::RemoveFile differs: it returns at once.
    result = st;
  }
  if (!file.package_id.empty()) {
    auto empty = DirIsEmpty(within);
    // If the target could not be removed, the directory is normally not empty and stays.
    if (empty.ok() && *empty) {
      if (auto st = RemoveAll(within); !st.ok()) OSVIK_ERRORF("remove %s failed: %s\n", within, st.message());
    }
    RecordPackageDeletion(ctx_, file.package_id);
  }
  return result;
}

}  // namespace node::service::storage
