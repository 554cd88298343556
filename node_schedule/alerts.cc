// Node alerts: the check every alert period and the alert POST.
#include "mirel/utils/datetime.h"
#include "node_schedule/node_schedule.h"
#include "node_schedule/records.h"
#include "osvik/utils/http/client.h"

namespace node_schedule {

// Looks for an idle node on each timer pass and raises an alert when none is found, when a node
// has gone silent, or when the node list is empty or can't be read. A pass holds a Redis lock,
// leaves early if the last check is too recent, then compares the node list with the records the
// refresh methods keep in Redis. Alerts go as JSON to the profile's URL through options_.spawn, so
// the pass doesn't see whether the POST succeeded.
#define SCHED_LOG(level, ...) OSVIK_LOGF(*log_, level, __VA_ARGS__)

namespace {

constexpr char kAlertTitle[] = "node报警";
constexpr char kAlertLock[] = "timerNodeAlert";

// Blanks around an address are cut and empty items dropped: "a, ,b," gives {"a", "b"}. After a
// trailing comma start equals the text's size, which substr still accepts.
std::vector<std::string> splitEmails(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t b = item.find_first_not_of(" \t");
    size_t e = item.find_last_not_of(" \t");
    if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

void NodeSchedule::DoAlert(const std::string& title, const std::string& msg, const std::vector<std::string>& emails) {
  const std::string url = profile_.url_alert;
  const std::string body = EncodeRecord(AlertPara{title, msg, emails});
  SCHED_LOG(osvik::log::kDebug, "alert: %s, url: %s, body: %s\n", msg, url, body);
  // The task captures copies and not this, because it may still run after the schedule is gone.
  // That is also why it logs through its own log pointer instead of SCHED_LOG.
  options_.spawn([log = log_, url, body, timeout = options_.alert_timeout] {
    const nlohmann::json value = nlohmann::json::parse(body);
    auto rsp = osvik::http::CallJSONAPI("POST", url, &value, nullptr, timeout);
    if (!rsp.ok()) {
      OSVIK_LOGF(*log, osvik::log::kError, "alert to %s failed: %s\n", url, rsp.status().message());
    } else if (rsp->status != 200) {
      OSVIK_LOGF(*log, osvik::log::kError, "alert to %s failed: status %d %s\n", url, rsp->status, rsp->body);
    }
  });
}

void NodeSchedule::TimerNodeAlertDo() {
  SCHED_LOG(osvik::log::kDebug, "开始执行空闲node检查\n");
  auto token = lock(kAlertLock);
  if (!token) {
    SCHED_LOG(osvik::log::kError, "没有取得共享锁，timerNodeAlert失败。\n");
    return;
  }
  struct Release {
    NodeSchedule* self;
    const std::string& token;
    ~Release() {
      self->unlock(kAlertLock, token);
      OSVIK_LOGF(*self->log_, osvik::log::kDebug, "执行空闲node检查结束\n");
    }
  } release{this, *token};

  if (profile_.email_list_alert.empty()) {
    SCHED_LOG(osvik::log::kError, "报警邮件列表没有定义，退出。\n");
    return;
  }
  const std::vector<std::string> emails = splitEmails(profile_.email_list_alert);
  const int64_t now = options_.clock();
  if (auto last = redis_.Get(AlertCheckKey()); last.ok() && *last) {
    // A stored time that can't be parsed counts as no earlier check, so the pass goes on.
    auto at = mirel::ParseDateTime(**last);
    if (at && now - *at < kAlertSpacingSec) {
      SCHED_LOG(osvik::log::kDebug, "时间未到，退出。上次node报警检查时间：%s 当前时间：%s\n", **last,
                mirel::FormatDateTime(now));
      return;
    }
  }
  // Declared after release, so it is destroyed first: the check time is stored while the lock is
  // still held. Each return below stores it too, which spaces out failed checks as well.
  struct Stamp {
    NodeSchedule* self;
    int64_t now;
    ~Stamp() {
      platform::redis::SetOptions opt;
      opt.ex = std::chrono::seconds(kRecordLifetimeSec);
      (void)self->redis_.Set(AlertCheckKey(), mirel::FormatDateTime(now), opt);
    }
  } stamp{this, now};

  auto nodes = GetNodeList();
  if (!nodes.ok()) {
    DoAlert(kAlertTitle, "取得node列表时报错.err:" + nodes.status().message(), emails);
    return;
  }
  if (nodes->empty()) {
    DoAlert(kAlertTitle, "node列表为空", emails);
    return;
  }
  // The list is ordered oldest first and GetNode takes the first node that fits, so the newest
  // nodes are the likeliest to be idle.
  for (auto it = nodes->rbegin(); it != nodes->rend(); ++it) {
    const std::string& id = it->node_id;
    auto info = getNodeInfo(id);
    if (!info) {
      NodeInfo fresh;
      fresh.all_size = 1000000000;
      fresh.update_at_4_cache = now;
      fresh.update_at_4_task = now;
      fresh.node_id = id;
      (void)putNodeInfo(fresh);
      SCHED_LOG(osvik::log::kWarning, "没有取得node当前使用情况信息。node:%s\n", id);
      return;
    }
    if (info->is_alerted == 1) continue;
    if (now - info->update_at_4_cache > kStaleCacheSec) {
      // The flag keeps later passes from alerting again for this node; NodeInfoRefresh clears it
      // at the next cache report.
      info->is_alerted = 1;
      (void)putNodeInfo(*info);
      DoAlert(kAlertTitle, "node长时间没有相应，可能奔溃了，请调查。node_id:" + id, emails);
      continue;
    }
    int64_t rx = 0;
    int64_t tx = 0;
    for (const auto& t : nodeTasks(id)) {
      rx += t.rx_band_width;
      tx += t.tx_band_width;
    }
    // One idle node is enough to end the pass without the final alert.
    if (rx == 0 && tx == 0 && info->cache_size == 0) {
      SCHED_LOG(osvik::log::kDebug, "有空闲node。node：%s\n", id);
      return;
    }
  }
  DoAlert(kAlertTitle, "没有可用node。", emails);
}

}  // namespace node_schedule
