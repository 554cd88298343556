// ErrModelNotExist and SessionRelease.
#include "osvik/utils/db/model.h"

#include "osvik/utils/log/log.h"

namespace osvik::db {

namespace {
// A missing row is told from other failures by code and text together, so a kNotFound with another
// message does not match.
constexpr const char* kModelNotExist = "model not existed";
}  // namespace

platform::Status ErrModelNotExist() { return {platform::Code::kNotFound, kModelNotExist}; }

bool IsModelNotExist(const platform::Status& s) {
  return s.code() == platform::Code::kNotFound && s.message() == kModelNotExist;
}

void SessionRelease(const platform::Status& err, platform::db::Tx& tx) {
  // A still active tx is rolled back even when err is ok; err only adds its message to the log
  // line.
  if (!tx.active()) return;
  platform::Status st = tx.Rollback();
  if (!st.ok()) OSVIK_ERRORF("session release: rollback after \"%s\": %s\n", err.message(), st.message());
}

}  // namespace osvik::db
