// The zone's own failures of node choice. They are plain failures, not
// service errors: a task route answers every one of them as 500/148 "node
// not found", and their texts show only in the zone's log.
#pragma once

#include "platform/base/result.h"

namespace zone::service {

inline constexpr char kNodeNotFoundText[] = "node not found";
inline constexpr char kNodeIsOfflineText[] = "node is offline";
inline constexpr char kInvalidStorageURLText[] = "Invalid Storage URL";
inline constexpr char kNoStorageLabelText[] = "no storage label";

// No candidate node (or an unknown storage type).
inline platform::Status ErrNodeNotFound() { return {platform::Code::kNotFound, kNodeNotFoundText}; }
// The node a file lives on is not online.
inline platform::Status ErrNodeIsOffline() { return {platform::Code::kNotFound, kNodeIsOfflineText}; }
// A storage URL without zone, node and storage name.
inline platform::Status ErrInvalidStorageURL() { return {platform::Code::kInvalid, kInvalidStorageURLText}; }
// The storage registry holds no storage at all.
inline platform::Status ErrNoStorageLabel() { return {platform::Code::kNotFound, kNoStorageLabelText}; }

}  // namespace zone::service
