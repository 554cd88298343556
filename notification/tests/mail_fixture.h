// A test's own administration databases with a mail server row, an SMTP
// stand-in, and reading back the records.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "notification/email/message.h"
#include "notification/models/records.h"
#include "testing/admin_schema.h"
#include "testing/smtp/stand_in.h"

namespace notification_test {

// Column values for one mail_server_config row, filled with defaults so that a test changes just
// the fields it is about. The default port 0 does not count as usable settings, so a test that
// expects mail to go out has to set a port first.
struct Row {
  bool is_enable = true;
  std::string contact_name = "Zerin Ops";
  std::string host = "127.0.0.1";
  int port = 0;
  std::string account = "sender@x.test";
  std::string password;  // in clear; stored as Base64
  bool tls = false;
};

class MailDbTest : public testing_util::AdminSchemaTest {
 protected:
  platform::db::Db& shared() { return db(testing_util::AdminDb::kZerin); }

  // The bound values follow the column list, with the description fixed in the SQL. A failed
  // ASSERT here leaves this helper but not the calling test, which runs on without its row.
  void InsertRow(const Row& r) {
    auto res = shared().Exec(
        "INSERT INTO mail_server_config (is_enable, contact_name, description, host, port, account, password, tls) "
        "VALUES (?, ?, 'test', ?, ?, ?, ?, ?)",
        r.is_enable, r.contact_name, r.host, r.port, r.account, notification::email::Base64Encode(r.password), r.tls);
    ASSERT_TRUE(res.ok()) << res.status().ToString();
  }

  // Ordering by id lets tests compare records by index. A NULL state reads as -1, which keeps it
  // apart from 0 (failed) and 1 (sent).
  std::vector<notification::NotificationRecord> Records() {
    std::vector<notification::NotificationRecord> out;
    auto rows = shared().Query("SELECT title, send, receiver, state, details FROM notification_record ORDER BY id");
    EXPECT_TRUE(rows.ok()) << rows.status().ToString();
    if (!rows.ok()) return out;
    for (auto row : *rows) {
      out.push_back({row.String("title").value_or(""), row.String("send").value_or(""),
                     row.String("receiver").value_or(""), row.Int64("state").value_or(-1),
                     row.String("details").value_or("")});
    }
    return out;
  }
};

}  // namespace notification_test
