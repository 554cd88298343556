// Helpers of the upload-bounds tests of both back ends: an authorize
// callback that reads the size the peer declared (option
// KESTO_OPT_DECLARED_SIZE) into globals, then checks the auth string of the
// transfer name; and a standard storage holding segments of one whole file.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kesto/kesto.h"

namespace kesto_test {

// Result and value of the last read; the value stays -7 when none was written.
inline std::atomic<int> g_declaredResult{1};
inline std::atomic<int64_t> g_declaredSize{-7};

inline int RecordDeclaredSize(KestoHandle h, const void* data, int len) {
  int64_t size = -7;
  g_declaredResult.store(kesto_getOpt(h, KESTO_OPT_DECLARED_SIZE, &size, sizeof size));
  g_declaredSize.store(size);
  char name[4096] = {};
  if (kesto_getName(h, name, sizeof name - 1) != 0) return KESTO_ERR_UNAUTHORIZED;
  return kesto_check_auth(name, data, len);
}

// Transfer name of segment n of the whole file.
inline std::string WholeFileSegment(int n) { return "5f1d0a2b3c4d5e6f70819203-" + std::to_string(n); }

// Standard storage of `dir` in whole-file mode: "whole" holds segments 1 ..
// segCnt of segBytes each. Free with std_storage_free.
inline IOUtilOps* WholeFileStorage(const std::string& dir, int64_t segBytes, int segCnt) {
  StdStorageInfo info{};
  std::snprintf(info.path, sizeof info.path, "%s", dir.c_str());
  info.is_no_slice = 1;
  std::snprintf(info.filename, sizeof info.filename, "whole");
  info.filesize = segBytes * segCnt;
  info.seg_per_size = static_cast<uint64_t>(segBytes);
  info.seg_start_no = 1;
  info.seg_cnt = segCnt;
  return std_storage_new(&info);
}

// The cases: an upload of segment 2 of three declares one segment, one block
// more, twice as much; only the first may be stored.
constexpr int64_t kSegmentBytes = 992 * 200;
struct UploadBoundsCase {
  int64_t declared;
  bool stored;
};
inline constexpr UploadBoundsCase kUploadBoundsCases[] = {
    {kSegmentBytes, true}, {kSegmentBytes + 992, false}, {2 * kSegmentBytes, false}};

// True when segments 1 and 3 of the whole file are as they were.
inline bool NeighboursKept(const std::string& before, const std::string& after) {
  const size_t seg = static_cast<size_t>(kSegmentBytes);
  return after.size() == before.size() && after.compare(0, seg, before, 0, seg) == 0 &&
         after.compare(2 * seg, std::string::npos, before, 2 * seg, std::string::npos) == 0;
}

}  // namespace kesto_test
