// Segmenting of files and the ids of packages, files and segments.
#include "transfer/models/unpack.h"

#include <charconv>

#include "mirel/utils/object_id.h"

namespace transfer::models {

// Turns a file size into segment sizes, and makes and reads the ids that go with them. cutOf
// chooses a step and a count limit; SegmentCount computes the number of segments from them, and
// GenerateSegments checks that number before it builds the list, so the two must follow the same
// cutting rule. GenerateSegmentId and SegmentIndex undo each other through start_no_, which
// FileInfoOf also hands out through the default unpacker.
ClassicUnpacker::ClassicUnpacker(uint64_t min_seg_size, uint32_t max_seg_num, uint64_t max_seg_size,
                                 ObjectIdSource new_id)
    : min_seg_size_(min_seg_size),
      max_seg_num_(max_seg_num),
      max_seg_size_(max_seg_size),
      new_id_(new_id ? std::move(new_id) : ObjectIdSource(&mirel::GetMongoObjectId)) {}

platform::Result<std::string> ClassicUnpacker::GenerateFileId(std::string_view, int index) const {
  // With start_no_ at 1, index 19999 gives 20000 and passes, while index 20000 is refused.
  if (index + start_no_ > kMaxFiles) return {platform::Code::kInvalid, "too many files"};
  return new_id_();
}

std::string ClassicUnpacker::GeneratePackageId(std::string_view, std::string_view, std::string_view) const {
  return new_id_();
}

std::string ClassicUnpacker::GenerateSegmentId(std::string_view file_id, int index) const {
  return std::string(file_id) + "-" + std::to_string(index + start_no_);
}

namespace {

// The first segment size and the count limit (0: none) for `size` bytes.
struct Cut {
  uint64_t step;
  uint64_t limit;
};

Cut cutOf(uint64_t size, uint64_t min_seg_size, uint32_t max_seg_num, uint64_t max_seg_size) {
  Cut c{min_seg_size, max_seg_num};
  uint64_t small_limit = 0;  // min_seg_size * max_seg_num; overflow: every size fits
  // On overflow the || stops before small_limit, which then holds a wrapped product, is compared.
  // With the defaults the limit is 52428800 * 25 = 1310720000 bytes, and sizes up to it keep the
  // minimum step.
  bool small = __builtin_mul_overflow(min_seg_size, uint64_t{max_seg_num}, &small_limit) || size <= small_limit;
  if (!small) {
    // The division rounds down, and the count limit makes the last segment take the remainder.
    // With the defaults, 1310720010 bytes give 24 segments of 52428800 and a last one of 52428810.
    c.step = size / max_seg_num;
    // A capped step needs more than max_seg_num segments, so the count limit is lifted. With the
    // defaults, 60 GiB would need a step of 2.4 GiB; it is cut to 2 GiB, giving 30 segments.
    if (max_seg_size != 0 && c.step > max_seg_size) {
      c.step = max_seg_size;
      c.limit = 0;
    }
  }
  return c;
}

}  // namespace

uint64_t ClassicUnpacker::SegmentCount(uint64_t size) const {
  if (size == 0) return 0;
  // Guards the divisions by max_seg_num and by the step, and agrees with the single whole-file
  // segment GenerateSegments returns here.
  if (min_seg_size_ == 0 || max_seg_num_ == 0) return 1;
  Cut c = cutOf(size, min_seg_size_, max_seg_num_, max_seg_size_);
  uint64_t n = size / c.step + (size % c.step != 0 ? 1 : 0);
  return c.limit != 0 && n > c.limit ? c.limit : n;
}

std::vector<uint64_t> ClassicUnpacker::GenerateSegments(std::string_view, uint64_t size) const {
  std::vector<uint64_t> segs;
  if (size == 0 || min_seg_size_ == 0 || max_seg_num_ == 0) {
    // An invalid unpacker (see IsValid) cuts nothing rather than looping.
    if (size != 0) segs.push_back(size);
    return segs;
  }
  const uint64_t count = SegmentCount(size);
  // Must come before reserve and the loop, which would otherwise do work in proportion to a
  // declared size.
  if (count > kMaxSegments) return segs;
  Cut c = cutOf(size, min_seg_size_, max_seg_num_, max_seg_size_);
  segs.reserve(count);
  uint64_t left = size;
  while (left > 0) {
    // The first test ends a small file with a short tail (120 MiB by default: 50, 50 and 20); the
    // second lets the final allowed segment exceed the step. The step is never 0 here, so the loop
    // ends.
    bool last = left < c.step || (c.limit != 0 && segs.size() + 1 == c.limit);
    uint64_t n = last ? left : c.step;
    segs.push_back(n);
    left -= n;
  }
  return segs;
}

platform::Result<int> ClassicUnpacker::SegmentIndex(std::string_view segment_id) const {
  auto bad = [&] {
    return platform::Result<int>(platform::Code::kInvalid, "Invalid seg id: " + std::string(segment_id));
  };
  size_t dash = segment_id.find('-');
  if (dash == std::string_view::npos || segment_id.find('-', dash + 1) != std::string_view::npos) return bad();
  std::string_view num = segment_id.substr(dash + 1);
  // std::from_chars accepts no leading plus sign, so one is removed first. A minus cannot reach
  // it, being a second dash.
  if (!num.empty() && num.front() == '+') num.remove_prefix(1);
  int n = 0;
  auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
  // The end check refuses trailing text such as "x-3y"; ec catches numbers too large for int.
  if (num.empty() || ec != std::errc() || end != num.data() + num.size()) return bad();
  return n - start_no_;
}

bool ClassicUnpacker::IsValid() const {
  return min_seg_size_ != 0 && max_seg_num_ != 0 && (max_seg_size_ == 0 || max_seg_size_ >= min_seg_size_);
}

std::string ClassicUnpacker::String() const {
  return "<Unpacker(" + std::to_string(min_seg_size_) + " " + std::to_string(max_seg_num_) + " " +
         std::to_string(max_seg_size_) + ")>";
}

const ClassicUnpacker& DefaultUnpacker() {
  static const ClassicUnpacker unpacker(kDefaultMinSegSize, kDefaultMaxSegNum, kDefaultMaxSegSize);
  return unpacker;
}

msg::FileInfo FileInfoOf(const File& f) {
  msg::FileInfo info;
  info.id = f.id;
  info.name = f.name;
  info.path = f.path;
  info.type = f.type;
  info.composition = f.composition;
  info.origin_size = f.origin_size;
  info.size = f.size;
  info.encryption_type = f.encryption_type;
  info.encryption_block_size = f.encryption_block_size;
  info.digest_method = f.digest_method;
  info.digest = f.digest;
  info.package_id = f.package_id;
  info.project_id = f.project_id;
  info.num_segs = f.num_segs;
  info.seg_avg_size = f.seg_avg_size;
  info.storage = f.storage;
  info.storage_mode = f.storage_mode;
  info.seg_start_no = DefaultUnpacker().SegStartNo();
  return info;
}

}  // namespace transfer::models
