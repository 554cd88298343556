# Package deletion, the delayed real deletion with archive copies and the
# package-expiry schedule, part of the transfer core library.
target_sources(zerin_transfer_core PRIVATE
  archive.cc
  package_delete.cc
  package_expires.cc
  package_expires_by_poll.cc
  real_delete.cc
  schedule_util.cc)
