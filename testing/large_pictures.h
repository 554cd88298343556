// Test pictures that declare many pixels in few bytes: a PNG of zeros
// (one deflate block of long matches, about 1.6 bytes per 1,000 pixels)
// and a small JPEG whose frame header claims another size. Decoding either
// allocates the whole declared picture.
#pragma once

#include <cstdint>
#include <string>

namespace testing_util {

// An 8-bit greyscale PNG of width x height black pixels.
std::string ZeroPng(uint32_t width, uint32_t height);

// `jpeg` with the width and height of its first frame header replaced.
// REQUIRES: jpeg is a JPEG with such a header.
std::string JpegDeclaring(const std::string& jpeg, uint16_t width, uint16_t height);

}  // namespace testing_util
