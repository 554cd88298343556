// Mails per second of the notification service's package events: an event
// for 10 users with 2 monitors each (30 mails), built from the shipped
// templates and delivered to the SMTP stand-in one connection per mail,
// each recipient recorded in MariaDB. Needs the servers of scripts/servers
// (ZERIN_TEST_MYSQL*).
//   notification_events_load [--events N]   (default 10)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "notification/email/message.h"
#include "notification/models/mail_server.h"
#include "notification/models/package_events.h"
#include "testing/admin_schema.h"
#include "testing/smtp/stand_in.h"

int main(int argc, char** argv) {
  int events = 10;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--events") == 0) events = std::atoi(argv[++i]);
  }
  auto dbs = testing_util::AdminDatabases::Create();
  if (!dbs.ok()) {
    std::fprintf(stderr, "databases: %s\n", dbs.status().ToString().c_str());
    return 1;
  }
  auto& db = (*dbs)->db(testing_util::AdminDb::kZerin);
  testing_util::SmtpStandIn stand_in({});
  if (!stand_in.ok()) {
    std::fprintf(stderr, "stand-in did not start\n");
    return 1;
  }
  auto ins = db.Exec(
      "INSERT INTO mail_server_config (is_enable, contact_name, host, port, account, password, tls) "
      "VALUES (1, 'Bench', '127.0.0.1', ?, 'sender@x.test', '', 0)",
      stand_in.port());
  if (!ins.ok()) return 1;
  notification::MailServer server(&db, {});
  server.LoadConfig(false);

  notification::Event e;
  e.ev_type = "new";
  e.package.title = "Quarterly report";
  e.package.size = 5LL << 30;
  e.package.sender.user = {"s1", "Sam"};
  for (int u = 0; u < 10; ++u) {
    notification::UserInfoPub user;
    user.name = "user" + std::to_string(u);
    user.email = user.name + "@y.test";
    user.pub_methods = {"email"};
    user.url_pkg_download = "https://x.test/d/" + std::to_string(u);
    e.users.push_back(user);
  }
  e.email_monitor = {{"Mo", "mo@y.test"}, {"Max", "max@y.test"}};
  const std::string root = std::string(NOTIFICATION_SOURCE_DIR) + "/";

  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < events; ++i) {
    if (auto st = notification::EventsNofity(server, root, e); !st.ok()) {
      std::fprintf(stderr, "event failed: %s\n", st.message().c_str());
      return 1;
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int mails = events * 30;
  std::printf("%d events, %d mails in %.2f s: %.1f mails/s, %.1f ms per event\n", events, mails, secs, mails / secs,
              secs * 1000 / events);
  return 0;
}
