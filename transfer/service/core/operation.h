// The operations of jobs and tasks: 1 upload, 2 download.
#pragma once

namespace transfer::core {

inline constexpr int kOperationUpload = 1;
inline constexpr int kOperationDownload = 2;

}  // namespace transfer::core
