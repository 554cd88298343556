// What the package, file and live-task operations answer: the records as
// read, with the related records each expansion adds. Each back end turns
// them into its own views. A related record that was not asked for, or is
// gone, is left empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bll/error.h"
#include "domain/models/company.h"
#include "domain/models/transfer_views.h"
#include "domain/models/user.h"
#include "domain/models/workspace.h"

namespace bll::ops {

// A list page: the rows matching before paging, and the items.
template <class T>
struct Page {
  int64_t total = 0;
  std::vector<T> items;
};

// The page a handler read from the query: no paging (limit -1), a page, or
// the error to answer at the operation's paging step.
struct PageRequest {
  int64_t limit = -1;
  int64_t offset = -1;
  std::optional<bll::Error> error;
};

struct PackageWorkspace {
  domain::models::Workspace workspace;
  std::optional<domain::models::Company> company;  // only where asked for
};

// A package job with its user and the bytes finished over the package's
// files (0 unless an expansion summed them).
struct PackageJobItem {
  domain::models::PackageJob job;
  std::optional<domain::models::User> user;
  int64_t finished_size = 0;
};

struct FileJobItem {
  domain::models::FileJob job;
  std::optional<domain::models::User> user;
};

// The package's "deletion" member holds its deletion facts where the list
// filled them.
struct PackageItem {
  domain::models::Package package;
  std::optional<PackageWorkspace> workspace;
  std::optional<PackageJobItem> sender;
  std::vector<PackageJobItem> receivers;
  std::optional<PackageJobItem> job;
};

struct FileItem {
  domain::models::File file;
  std::optional<domain::models::Package> package;
  std::optional<domain::models::Workspace> workspace;
  std::optional<FileJobItem> sender;
  std::vector<FileJobItem> receivers;
  std::optional<FileJobItem> job;
};

struct TaskItem {
  domain::models::TransferTask task;
  int64_t rt_bitrate = 0;  // bits per second; 0 unless read from the live records
  std::optional<domain::models::User> user;
  std::optional<domain::models::File> file;
  std::optional<domain::models::Package> package;
  std::optional<domain::models::Workspace> workspace;
};

}  // namespace bll::ops
