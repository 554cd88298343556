// EXIF tags over libexif.
#include "platform/image/exif.h"

#include <libexif/exif-data.h>
#include <libexif/exif-tag.h>
#include <libexif/exif-utils.h>

#include <cstdio>

namespace platform::image {

// Keeps a libexif data block behind ExifBlock: Read() loads it from a file into an Impl that drops
// the reference when destroyed, and Number() looks one tag up in it.
struct ExifBlock::Impl {
  ExifData* data = nullptr;
  ~Impl() {
    if (data) exif_data_unref(data);
  }
};

ExifBlock::ExifBlock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ExifBlock::ExifBlock(ExifBlock&&) noexcept = default;
ExifBlock& ExifBlock::operator=(ExifBlock&&) noexcept = default;
ExifBlock::~ExifBlock() = default;

Result<ExifBlock> ExifBlock::Read(const std::string& path) {
  // Opened only to tell a file that cannot be read (kIo) from one without EXIF (kNotFound): the
  // null from libexif below does not say which.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Status(Code::kIo, "open " + path + ": cannot open");
  std::fclose(f);
  ExifData* d = exif_data_new_from_file(path.c_str());
  if (d == nullptr) return Status(Code::kNotFound, "no EXIF data");
  auto impl = std::make_unique<Impl>();
  impl->data = d;
  return ExifBlock(std::move(impl));
}

Result<int64_t> ExifBlock::Number(const std::string& tag) const {
  ExifTag t = exif_tag_from_name(tag.c_str());
  if (t == 0) return Status(Code::kInvalid, "unknown tag " + tag);
  ExifEntry* e = nullptr;
  // The first IFD that holds the tag wins.
  for (int i = 0; i < EXIF_IFD_COUNT && e == nullptr; ++i) {
    e = exif_content_get_entry(impl_->data->ifd[i], t);
  }
  if (e == nullptr || e->data == nullptr) return Status(Code::kNotFound, "tag " + tag + " not found");
  // Entry data stays in the block's own byte order: the bytes 00 06 are 6 when big-endian but 1536
  // when little-endian.
  ExifByteOrder order = exif_data_get_byte_order(impl_->data);
  if (e->format == EXIF_FORMAT_SHORT && e->size >= 2) return static_cast<int64_t>(exif_get_short(e->data, order));
  if (e->format == EXIF_FORMAT_LONG && e->size >= 4) return static_cast<int64_t>(exif_get_long(e->data, order));
  return Status(Code::kInvalid, "tag " + tag + " is not a number");
}

}  // namespace platform::image
