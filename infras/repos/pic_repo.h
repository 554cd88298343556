// Uploaded pictures turned upright by their EXIF orientation and stored as
// JPEG beside the upload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "domain/repos/repositories.h"

namespace infras::repos {

class PicRepo final : public domain::repos::IPicRepo {
 public:
  // The default bound on a picture's pixels: 40 megapixels.
  static constexpr int64_t kDefaultMaxPixels = 40'000'000;

  // No picture, and no turned copy, of more than max_pixels is decoded or
  // allocated (4 bytes a pixel).
  explicit PicRepo(int64_t max_pixels = kDefaultMaxPixels) : max_pixels_(max_pixels) {}

  // PNG or JPEG content that declares at most max_pixels (read from its
  // header, before anything is decoded) and decodes. kInvalid otherwise:
  // "the file is no PNG or JPEG picture", or "the picture has more than
  // <max_pixels> pixels".
  domain::repos::Status CheckPicture(std::string_view content) override;

  // The upload is directory + file_name; file_name must be a plain name
  // (no "/", "\" or ".."), else (false, file_name) and nothing is read. On
  // success (true, the new name): "<stem>_rotate.<ext>" for a name with one
  // dot, else the name + "_rotate.jpg"; the new file is always JPEG
  // (quality 50). A picture, or a turned canvas (sized by the upload's own
  // EXIF tags), above max_pixels is not made. Every failure answers
  // (false, file_name) and is logged.
  std::pair<bool, std::string> UploadRotate(const std::string& directory, const std::string& file_name) override;

 private:
  int64_t max_pixels_;
};

}  // namespace infras::repos
