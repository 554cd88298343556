// The client application's side of the main road, for tests and the demo:
// creates and lists packages through the transfer service's package routes,
// asks it for an upload or download of one file and moves every segment it
// names over the transfer library's client role.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace zclient {

struct Session {
  std::string api;    // transfer service, "http://host:port"
  std::string token;  // x-us-token of the signed-in user
  bool ws = false;    // the WebSocket back end instead of UDP
  // Called after each segment: bytes moved so far and the file's size.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

// The file as the package holds it: every segment holds seg_size bytes but
// the last, which holds the rest.
struct FileShape {
  std::string id;
  uint64_t size = 0;
  uint64_t seg_size = 0;
  int num_segs = 0;
  std::string name;  // the file's name in the package
};

// A file announced in a new package.
struct NewFile {
  std::string name;  // its name in the package
  uint64_t size = 0;
};

struct NewPackage {
  std::string project_id;
  std::string title;
  std::string notes;
  std::vector<std::string> recipients;  // user ids, members of the project
  std::vector<NewFile> files;           // every file of the package, announced at once
};

// A package as the service lists it.
struct PackageInfo {
  std::string id;
  std::string project_id;
  std::string title;
  uint64_t size = 0;
  int files_num = 0;
  bool is_closed = false;
  std::string sender;  // the uploader's user id ("" when the answer names none)
};

struct CreatedPackage {
  PackageInfo package;
  std::vector<FileShape> files;  // in the order announced
};

struct Figures {
  uint64_t bytes = 0;  // payload moved
  double seconds = 0;
};

// Calls kesto_global_init once per process.
void InitOnce();

// Whether the service accepts the session's token (kAuth when it does not).
[[nodiscard]] platform::Status SignIn(const Session& s);

// Creates a closed package of `p.files` from the session's user to
// `p.recipients`, with the segment layout the service chose for each file.
// Errors: kAuth for a refused token; kIo with the service's error body for
// any refusal (not a member, no right to create, bad field).
[[nodiscard]] platform::Result<CreatedPackage> CreatePackage(const Session& s, const NewPackage& p);

// The packages the session's user received in `project_id` that can be
// downloaded (their upload is done), newest first.
[[nodiscard]] platform::Result<std::vector<PackageInfo>> ReceivedPackages(const Session& s,
                                                                          const std::string& project_id);

// The files of package `package_id` for the session's user acting as
// "upload" (its sender) or "download" (a recipient), in the package's
// order. kIo when the user has no such part in it or a file's segments are
// not laid out as FileShape says.
[[nodiscard]] platform::Result<std::vector<FileShape>> PackageFiles(const Session& s, const std::string& package_id,
                                                                    const std::string& op);

// Sends `path` as file `shape` (the segments the service still wants).
[[nodiscard]] platform::Result<Figures> Upload(const Session& s, const FileShape& shape, const std::string& path);
// Fetches every segment of `shape` into `path` (created or overwritten).
[[nodiscard]] platform::Result<Figures> Download(const Session& s, const FileShape& shape, const std::string& path);

}  // namespace zclient
