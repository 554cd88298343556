// How a file is cut into segments, and the ids of packages, files and
// segments. A segment id is the file id, "-" and the segment number counted
// from 1; object ids are 24 lower-case hexadecimal digits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "transfer/models/file.h"
#include "transfer/msg/task.h"

namespace transfer::models {

// Source of new object ids.
using ObjectIdSource = std::function<std::string()>;

// Immutable once made; share it freely between threads.
class ClassicUnpacker {
 public:
  // The largest number of files in a package (indexes 0 to kMaxFiles - 1).
  static constexpr int kMaxFiles = 20000;

  // min_seg_size: segment size of small files; max_seg_num: the segment count
  // of large files; max_seg_size: largest segment of very large files, 0 for
  // none. Ids come from `new_id`, the process's object-id generator unless a
  // test gives another.
  ClassicUnpacker(uint64_t min_seg_size, uint32_t max_seg_num, uint64_t max_seg_size, ObjectIdSource new_id = {});

  // A new object id; kInvalid "too many files" when index + 1 > kMaxFiles.
  [[nodiscard]] platform::Result<std::string> GenerateFileId(std::string_view package_id, int index) const;
  // A new object id; the arguments (uploader, title, notes) play no part.
  std::string GeneratePackageId(std::string_view user_id, std::string_view title, std::string_view notes) const;
  // file_id + "-" + (index + 1), for a 0-based index.
  std::string GenerateSegmentId(std::string_view file_id, int index) const;
  // The most segments one file may have: a file job records one state
  // character per segment after "0b", in a text column of 65535 bytes.
  static constexpr uint64_t kMaxSegments = 65533;

  // How many segments GenerateSegments cuts `size` bytes into, without
  // cutting them (a declared size can ask for billions).
  uint64_t SegmentCount(uint64_t size) const;
  // The segment sizes of a file of `size` bytes; empty for 0 and for a size
  // that needs more than kMaxSegments segments (see ErrFileTooLarge).
  std::vector<uint64_t> GenerateSegments(std::string_view file_id, uint64_t size) const;
  // The 0-based index of a segment id: exactly one "-", and a decimal number
  // after it, minus 1. Not range-checked ("x-0" gives -1). kInvalid "Invalid
  // seg id: <id>" for any other number of parts, or when the number is not
  // a decimal integer.
  [[nodiscard]] platform::Result<int> SegmentIndex(std::string_view segment_id) const;

  int SegStartNo() const { return start_no_; }
  // min_seg_size and max_seg_num non-zero, max_seg_size 0 or >= min_seg_size.
  bool IsValid() const;
  // "<Unpacker(min max_num max_size)>"
  std::string String() const;

  uint64_t min_seg_size() const { return min_seg_size_; }
  uint32_t max_seg_num() const { return max_seg_num_; }
  uint64_t max_seg_size() const { return max_seg_size_; }

 private:
  uint64_t min_seg_size_;
  uint32_t max_seg_num_;
  uint64_t max_seg_size_;
  int start_no_ = 1;
  ObjectIdSource new_id_;
};

// The name package creation and the engines use.
using Unpacker = ClassicUnpacker;

inline constexpr uint64_t kDefaultMinSegSize = 52428800;  // 50 MiB
inline constexpr uint32_t kDefaultMaxSegNum = 25;
inline constexpr uint64_t kDefaultMaxSegSize = 2147483648;  // 2 GiB

// Errors of package creation: an unpacker from a project's settings that
// fails IsValid (the default one is used instead), a file too large for its
// segment layout, a file added to a closed package, and more files than the
// package declared.
inline platform::Status ErrUnpackerInvalid() { return {platform::Code::kInvalid, "invalid unpacker"}; }
inline platform::Status ErrPackageIsClosed() { return {platform::Code::kConflict, "package is closed"}; }
inline platform::Status ErrFileTooLarge() {
  return {platform::Code::kInvalid, "file needs more segments than a file job can record"};
}
inline platform::Status ErrPackageAddTooManyFiles() { return {platform::Code::kInvalid, "package add too many files"}; }

// The process-wide unpacker with the defaults above.
const ClassicUnpacker& DefaultUnpacker();

// The record of a file row that zones take (upload, download and deletion
// requests), segments numbered as DefaultUnpacker numbers them.
msg::FileInfo FileInfoOf(const File& f);

}  // namespace transfer::models
