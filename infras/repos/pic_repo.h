// Uploaded pictures turned upright by their EXIF orientation and stored as
// JPEG beside the upload.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "domain/repos/repositories.h"

namespace infras::repos {

class PicRepo final : public domain::repos::IPicRepo {
 public:
  // Canvases (sized by the upload's own EXIF tags) above this many pixels
  // are refused: 4 bytes each.
  static constexpr int64_t kMaxCanvasPixels = 50'000'000;

  // The upload is directory + file_name; file_name must be a plain name
  // (no "/", "\" or ".."), else (false, file_name) and nothing is read. On
  // success (true, the new name): "<stem>_rotate.<ext>" for a name with one
  // dot, else the name + "_rotate.jpg"; the new file is always JPEG
  // (quality 50). Every failure answers (false, file_name) and is logged.
  std::pair<bool, std::string> UploadRotate(const std::string& directory, const std::string& file_name) override;
};

}  // namespace infras::repos
