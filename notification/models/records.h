// The notification_record rows: one per recipient of every mail the
// service tried to send.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/db/table.h"

namespace notification {

struct NotificationRecord {
  std::string title;     // the mail's subject
  std::string send;      // the sender address
  std::string receiver;  // one recipient
  int64_t state = 0;     // 1 sent, 0 failed
  std::string details;   // the send error, "" when sent
};

// The columns this service writes; id and creation time keep the table's
// defaults.
extern const platform::db::Table<NotificationRecord> kNotificationRecords;

// Inserts one row per receiver, in order. A failed insert is logged and
// the receivers after it still get their rows; the first error is
// returned.
[[nodiscard]] platform::Status InsertNotificationRecord(platform::db::Executor& db, const std::string& title,
                                                        const std::string& send,
                                                        const std::vector<std::string>& receivers, int64_t state,
                                                        const std::string& details);

}  // namespace notification
