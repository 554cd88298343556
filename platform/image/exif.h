// Reading the numeric EXIF tags of a picture file over libexif.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.h"

namespace platform::image {

class ExifBlock {
 public:
  // The EXIF block of the file at path. kNotFound when the file has none
  // (or it does not parse); kIo when the file cannot be opened.
  static Result<ExifBlock> Read(const std::string& path);
  ExifBlock(ExifBlock&&) noexcept;
  ExifBlock& operator=(ExifBlock&&) noexcept;
  ~ExifBlock();

  // The value of a SHORT or LONG tag named as EXIF names it
  // ("Orientation", "PixelXDimension", ...) in any IFD. kNotFound when
  // the block lacks it, kInvalid when it is not a number.
  Result<int64_t> Number(const std::string& tag) const;

 private:
  struct Impl;
  explicit ExifBlock(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::image
