// The client application's side of a transfer, for tests and the demo: asks
// the transfer service for an upload or download of one file and moves every
// segment it names over the transfer library's client role.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/result.h"

namespace zclient {

struct Session {
  std::string api;    // transfer service, "http://host:port"
  std::string token;  // x-us-token of the signed-in user
  bool ws = false;    // the WebSocket back end instead of UDP
  // Called after each segment: bytes moved so far and the file's size.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

// The file as the package holds it.
struct FileShape {
  std::string id;
  uint64_t size = 0;
  uint64_t seg_size = 0;
  int num_segs = 0;
};

struct Figures {
  uint64_t bytes = 0;  // payload moved
  double seconds = 0;
};

// Calls kesto_global_init once per process.
void InitOnce();

// Sends `path` as file `shape` (the segments the service still wants).
[[nodiscard]] platform::Result<Figures> Upload(const Session& s, const FileShape& shape, const std::string& path);
// Fetches every segment of `shape` into `path` (created or overwritten).
[[nodiscard]] platform::Result<Figures> Download(const Session& s, const FileShape& shape, const std::string& path);

}  // namespace zclient
