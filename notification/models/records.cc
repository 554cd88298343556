// Writing the per-recipient records.
#include "notification/models/records.h"

#include "notification/conf/log.h"

namespace notification {

namespace db = platform::db;

const db::Table<NotificationRecord> kNotificationRecords{
    "notification_record",
    {db::Col("title", &NotificationRecord::title), db::Col("send", &NotificationRecord::send),
     db::Col("receiver", &NotificationRecord::receiver), db::Col("state", &NotificationRecord::state),
     db::Col("details", &NotificationRecord::details).Text()}};

platform::Status InsertNotificationRecord(db::Executor& ex, const std::string& title, const std::string& send,
                                          const std::vector<std::string>& receivers, int64_t state,
                                          const std::string& details) {
  platform::Status first;
  // The "====...1====" / "====...2====" lines, at error level, are the ones
  // operators grep for one record per receiver; kept as they know them.
  for (const auto& receiver : receivers) {
    Log(Level::kError, "====================1====: " + receiver);
    NotificationRecord r{title, send, receiver, state, details};
    if (auto s = kNotificationRecords.Insert(ex, r); !s.ok()) {
      Log(Level::kError, "====================2====: " + s.message());
      if (first.ok()) first = s;
    }
  }
  return first;
}

}  // namespace notification
