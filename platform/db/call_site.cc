// The thread's open call site.
#include "platform/db/call_site.h"

namespace platform::db {
namespace {

// Points into the outermost CallSite itself, not at a copy, so that object's destructor must clear
// it.
thread_local const std::source_location* tl_site = nullptr;

}  // namespace

CallSite::CallSite(std::source_location site) : site_(site), outermost_(tl_site == nullptr) {
  // Nested sites leave the pointer alone, here and in the destructor, so the outer site stays
  // current after they end.
  if (outermost_) tl_site = &site_;
}

CallSite::~CallSite() {
  if (outermost_) tl_site = nullptr;
}

const std::source_location* CallSite::Current() { return tl_site; }

std::string ShortSite(const std::source_location& site) {
  std::string_view file = site.file_name();
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  return std::string(file) + ":" + std::to_string(site.line());
}

}  // namespace platform::db
