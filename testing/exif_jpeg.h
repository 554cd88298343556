// Test pictures with EXIF tags: puts an APP1 block (little-endian TIFF
// with Orientation in IFD0 and PixelXDimension/PixelYDimension in the EXIF
// IFD) right after the start marker of a JPEG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace testing_util {

struct ExifTags {
  std::optional<uint16_t> orientation;
  std::optional<uint32_t> pixel_x;
  std::optional<uint32_t> pixel_y;
};

// REQUIRES: jpeg starts with FF D8.
std::string WithExif(const std::string& jpeg, const ExifTags& tags);

}  // namespace testing_util
