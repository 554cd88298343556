// The package-event mails: decoding the event, the texts of each event
// type and language for users and monitors, and the notification loop.
#include "notification/models/package_events.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "notification/conf/log.h"
#include "notification/models/requests.h"

namespace notification {

using platform::Code;
using platform::Result;
using platform::Status;

namespace {

using Texts = std::array<const char*, 3>;  // "en", "zh-cn", "zh-tw"

// Gives the position used in every Texts array and in the three-string arrays below. The match is
// exact and case-sensitive, so "zh-CN" yields -1. Callers must reject -1 before indexing with it.
int languageIndex(const std::string& language) {
  if (language == "en") return 0;
  if (language == "zh-cn") return 1;
  if (language == "zh-tw") return 2;
  return -1;
}

void decodeUser(JsonFields& f, UserInfo& u) {
  f.Text("id", u.id);
  f.Text("name", u.name);
}

// One decoder serves the package's sender and the four per-type members of the event, since they
// share the TransferState shape.
void decodeState(JsonFields& f, TransferState& s) {
  f.Object("user", [&](JsonFields& o) { decodeUser(o, s.user); });
  f.Int("start_time", s.start_time);
  f.Int("finish_time", s.finish_time);
  f.Int("finished_size", s.finished_size);
  f.Int("finished_times", s.finished_times);
  f.Int("state", s.state);
}

// Used for both deletion events. Only downloadDeletion looks at recv_deleted_by; uploadDeletion
// decides from the other three fields.
void decodeDelete(JsonFields& f, DeleteReason& d) {
  f.Object("deleted_by", [&](JsonFields& o) { decodeUser(o, d.deleted_by); });
  f.Int("expired", d.expired);
  f.Int("admin", d.admin);
  f.Object("recv_deleted_by", [&](JsonFields& o) { decodeUser(o, d.recv_deleted_by); });
}

// The event types: template, time label, whether monitors get a copy.
struct EventKind {
  // Compared exactly with the event's ev_type.
  const char* type;
  // File name inside static/templates/events_notify/. It also steers code: "table5.html" makes
  // buildMail show the start and finish times instead of the event time.
  const char* file;
  // Caption of the first time row; buildMail appends the zone text to it.
  Texts label;
  // When false, InitToMonitor returns an empty optional instead of a mail.
  bool monitors;
};

// A new type needs more than a row here: contentText must get a branch, because whatever it does
// not recognise is worded as a transfer error, and stateOf must know the type if it has a
// downloader or its own times.
const EventKind kKinds[] = {
    {"new", "table4.html", {"Sending time", "发件时间", "發件時間"}, true},
    {"transfer_error", "table4.html", {"Abnormal time", "异常时间", "異常時間"}, true},
    {"start_downloading", "table4.html", {"Starting time", "开始时间", "開始時間"}, true},
    {"upload_pkg_delete", "table4.html", {"Deletion time", "删除时间", "刪除時間"}, true},
    {"download_pkg_delete", "table4.html", {"Deletion time", "删除时间", "刪除時間"}, true},
    {"account_kickout", "table1.html", {"Offline time", "下线时间", "下線時間"}, false},
    {"finish_own_upload", "table5.html", {"Start time", "开始时间", "開始時間"}, true},
    {"finish_own_download", "table5.html", {"Start time", "开始时间", "開始時間"}, true},
    {"finish_downloading", "table5.html", {"Start time", "开始时间", "開始時間"}, true},
};

// The pointer refers to the static table, so it stays valid for the life of the process. Null
// means an unknown type, which both Init functions turn into an error.
const EventKind* kindOf(const std::string& type) {
  for (const auto& k : kKinds) {
    if (type == k.type) return &k;
  }
  return nullptr;
}

// "%s" filled in order.
std::string fmt(const char* text, std::initializer_list<std::string> values) {
  std::string out;
  auto it = values.begin();
  for (const char* p = text; *p; ++p) {
    // Placeholders beyond the given values are copied as they stand, and surplus values are
    // ignored. Reading p[1] is within bounds because p[0] is not the terminator. Inserted values
    // are not scanned again, so a title containing "%s" cannot shift the later ones.
    if (p[0] == '%' && p[1] == 's' && it != values.end()) {
      out += *it++;
      // Steps over the "%"; the loop's own increment then steps over the "s".
      ++p;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

// The member of the event named like its type, for downloader and times.
const TransferState* stateOf(const Event& e) {
  // The other five types have no such member and give null, so callers test the pointer before
  // reading a name or time.
  if (e.ev_type == "finish_own_upload") return &e.finish_own_upload;
  if (e.ev_type == "finish_own_download") return &e.finish_own_download;
  if (e.ev_type == "start_downloading") return &e.start_downloading;
  if (e.ev_type == "finish_downloading") return &e.finish_downloading;
  return nullptr;
}

// kNone produces an empty text. kNamed comes only from downloadDeletion and is the one kind that
// carries a name.
enum class Deletion { kNone, kExpired, kSystemAdmin, kWorkspaceAdmin, kNamed };

struct DeletionRule {
  Deletion kind = Deletion::kNone;
  std::string deleter;
};

// The order is the priority: expiry wins over the system administrator, and both win over the
// comparison of ids. With expired and admin both 1, the mail speaks of expiry. Only when neither
// is 1 does the deleter's id matter: the sender's own deletion is kNone, anyone else's counts as
// the workspace administrator's.
DeletionRule uploadDeletion(const Event& e) {
  const DeleteReason& d = e.upload_pkg_delete;
  if (d.expired == 1) return {Deletion::kExpired, ""};
  if (d.admin == 1) return {Deletion::kSystemAdmin, ""};
  if (d.deleted_by.id == e.package.sender.user.id) return {Deletion::kNone, ""};
  return {Deletion::kWorkspaceAdmin, ""};
}

DeletionRule downloadDeletion(const Event& e) {
  const DeleteReason& d = e.download_pkg_delete;
  const std::string& sender = e.package.sender.user.id;
  if (d.expired == 1) return {Deletion::kExpired, ""};
  if (d.admin == 1) return {Deletion::kSystemAdmin, ""};
  // The receiver-side deleter is tried first, and the first entry with a name decides alone. If
  // recv_deleted_by has no name and deleted_by is "Ann" with the sender's id, the result is kNamed
  // with "Ann"; with another id it is kWorkspaceAdmin. Without any name it is kNone.
  for (const UserInfo* by : {&d.recv_deleted_by, &d.deleted_by}) {
    if (by->name.empty()) continue;
    if (by->id == sender) return {Deletion::kNamed, by->name};
    return {Deletion::kWorkspaceAdmin, ""};
  }
  return {Deletion::kNone, ""};
}

// Joins up to three pieces: what happened to which package, the reason, and the error code. For a
// user, in English, operation 1, title "A" and error 19 give "The file A you sent is abnormal!
// Because of network error. Error code: 19".
std::string transferError(const Event& e, int l, const std::string& user, bool monitor) {
  const std::string& title = e.package.title;
  const int64_t op = e.transfer_error.operation;
  std::string out;
  if (op == 1) {
    // All three languages are built and one is picked by l, so l must already be 0, 1 or 2. An
    // operation other than 1 or 2 leaves this first piece empty.
    out = monitor ? std::array<std::string, 3>{user + " Send File " + title + ", an exception occurred! ",
                                               user + " 发送包裹 " + title + " ", user + " 發送包裹 " + title + " "}[l]
                  : std::array<std::string, 3>{"The file " + title + " you sent is abnormal! ",
                                               "您发送的包裹 " + title + " ", "您發送的包裹 " + title + " "}[l];
  } else if (op == 2) {
    out = monitor ? std::array<std::string, 3>{user + " Receive file " + title + ", an exception occurred! ",
                                               user + " 接收包裹 " + title + " ", user + " 接收包裹 " + title + " "}[l]
                  : std::array<std::string, 3>{"An abnormality has occurred in the file you received " + title + "! ",
                                               "您接收的包裹 " + title + " ", "您接收的包裹 " + title + " "}[l];
  }
  // The class only selects the wording. The raw number is still appended at the end, so codes that
  // fall into class 0 remain identifiable in the mail.
  const int cls = ReasonClass(e.transfer_error.err_no);
  static const Texts languages = {"en", "zh-cn", "zh-tw"};
  const std::string reason = ReasonText(cls, languages[l]);
  if (cls != 0) {
    // The two tables differ only in the traditional Chinese text, where the user's version has an
    // extra word.
    static const Texts user_texts = {"Because of %s. ", "由于%s发生传输异常! ", "由於%s原因發生傳輸異常! "};
    static const Texts monitor_texts = {"Because of %s. ", "由于%s发生传输异常! ", "由於%s發生傳輸異常! "};
    out += fmt((monitor ? monitor_texts : user_texts)[l], {reason});
  } else {
    // With class 0 no reason is named. English adds nothing here, while the Chinese first pieces
    // contain no mention of a failure and get it from this line.
    static const Texts none = {"", "发生传输异常! ", "發生傳輸異常! "};
    out += none[l];
  }
  static const Texts code = {"Error code: ", "错误码: ", "錯誤碼: "};
  return out + code[l] + std::to_string(e.transfer_error.err_no);
}

// The content text of a user's mail (monitor false) or of a monitor's copy.
std::string contentText(const Event& e, int l, const std::string& user, bool monitor) {
  // Expects a type found by kindOf and a checked language index. The parameter user is the
  // notified user's name in both versions: a monitor's copy talks about that user, not about the
  // monitor. The result serves as the mail's subject as well as its content line.
  const std::string& title = e.package.title;
  const std::string& sender = e.package.sender.user.name;
  const TransferState* st = stateOf(e);
  // Empty for types without a transfer state; the branches that print it are those for which
  // stateOf returns one.
  const std::string downloader = st ? st->user.name : "";
  using T3 = std::array<std::string, 3>;
  const std::string& t = e.ev_type;
  if (t == "new") {
    return monitor ? T3{fmt("%s has a new package %s from %s.", {user, title, sender}),
                        user + " 收到一份来自 " + sender + " 的新包裹 " + title + ".",
                        user + " 收到一份來自 " + sender + " 的新包裹 " + title + "."}[l]
                   : T3{fmt("You have a new package %s from %s.", {title, sender}),
                        "您收到一份来自 " + sender + " 的新包裹 " + title + ".",
                        "您收到一份來自 " + sender + " 的新包裹 " + title + "."}[l];
  }
  if (t == "start_downloading") {
    return monitor ? T3{fmt("%s started to download the package %s from %s.", {downloader, title, sender}),
                        sender + "发送的包裹 " + title + "，收件人 " + downloader + " 开始下载.",
                        sender + " 發送的包裹 " + title + "，收件人 " + downloader + " 開始下載."}[l]
                   : T3{fmt("%s started to download your package %s.", {downloader, title}),
                        "您发送的包裹 " + title + "，收件人 " + downloader + " 开始下载.",
                        "你發送的包裹 " + title + "，收件人 " + downloader + " 開始下載."}[l];
  }
  if (t == "upload_pkg_delete") {
    // The monitor's wording adds the sender's name, where the user's version addresses the sender
    // directly as the package's owner.
    switch (uploadDeletion(e).kind) {
      case Deletion::kExpired:
        return monitor ? T3{fmt("The package %s from %s has been expired and deleted.", {title, sender}),
                            sender + " 发送的包裹" + title + "，已经过期被删除。",
                            sender + " 發送的包裹" + title + "，已經過期被刪除。"}[l]
                       : T3{fmt("Your package %s has been expired and deleted", {title}),
                            fmt("您发送的包裹%s, 已经过期被删除.", {title}),
                            fmt("你發送的包裹%s, 已經過期被刪除。", {title})}[l];
      case Deletion::kSystemAdmin:
        return monitor ? T3{fmt("The package %s from %s has been deleted by system administrator.", {title, sender}),
                            sender + " 发送的包裹" + title + "，已被系统管理员删除。",
                            sender + " 發送的包裹" + title + "，已被系統管理員刪除。"}[l]
                       : T3{fmt("Your package %s has been deleted by system administrator", {title}),
                            "您发送的包裹" + title + "，已被系统管理员删除。",
                            "你發送的包裹" + title + "，已被系統管理員刪除。"}[l];
      case Deletion::kWorkspaceAdmin:
        return monitor ? T3{fmt("The package %s from %s has been deleted by workspace administrator.", {title, sender}),
                            sender + " 发送的包裹" + title + "，已被工作区管理员删除。",
                            sender + " 發送的包裹" + title + "，已被工作區管理員刪除。"}[l]
                       : T3{fmt("Your package %s has been deleted by workspace administrator", {title}),
                            "您发送的包裹" + title + "，已被工作区管理员删除。",
                            "你發送的包裹" + title + "，已被工作區管理員刪除。"}[l];
      // Reached for kNone, when the sender deleted the package: there is no wording for it.
      default: return "";
    }
  }
  if (t == "download_pkg_delete") {
    // Kept whole rather than just its kind, because the kNamed texts also need the deleter's name.
    const DeletionRule r = downloadDeletion(e);
    switch (r.kind) {
      case Deletion::kExpired:
        return monitor ? T3{fmt("The package %s to %s from %s has been expired and deleted.", {title, user, sender}),
                            user + " 收到的来自 " + sender + " 的包裹 " + title + "，已经过期被删除。",
                            user + " 收到的来自 " + sender + "的包裹 " + title + "，已經過期被刪除。"}[l]
                       : T3{fmt("The package %s from %s has been expired and deleted.", {title, sender}),
                            fmt("来自%s的包裹%s, 已经过期被删除.", {sender, title}),
                            "来自 " + sender + "的包裹 " + title + " 已經過期被刪除。"}[l];
      case Deletion::kSystemAdmin:
        return monitor ? T3{fmt("The package %s to %s from %s has been deleted by system administrator.",
                                {title, user, sender}),
                            user + " 收到的来自 " + sender + " 的包裹 " + title + "，已被系统管理员删除。",
                            user + " 收到的来自 " + sender + "的包裹 " + title + "，已被系統管理員刪除。"}[l]
                       : T3{fmt("The package %s from %s has been deleted by system administrator.", {title, sender}),
                            "来自 " + sender + " 的包裹 " + title + "，已被系统管理员删除。",
                            "来自 " + sender + "的包裹 " + title + " 已被系統管理員刪除。"}[l];
      // Here the deleter is the sender, yet the text prints the name recorded with the deletion,
      // not the one in the package.
      case Deletion::kNamed:
        return monitor
                   ? T3{fmt("The package %s to %s from %s has been deleted by %s.", {title, user, sender, r.deleter}),
                        user + " 收到的来自 " + sender + " 的包裹 " + title + "，已被" + r.deleter + "删除。",
                        user + " 收到的来自 " + sender + "的包裹 " + title + "，已被" + r.deleter + "刪除。"}[l]
                   : T3{fmt("The package %s from %s has been deleted by %s.", {title, sender, r.deleter}),
                        "来自 " + sender + " 的包裹 " + title + "，已被" + r.deleter + "删除。",
                        "来自 " + sender + "的包裹 " + title + "，已被" + r.deleter + "刪除。"}[l];
      case Deletion::kWorkspaceAdmin:
        return monitor ? T3{fmt("The package %s to %s from %s has been deleted by workspace administrator",
                                {title, user, sender}),
                            user + " 收到的来自 " + sender + " 的包裹 " + title + "，已被工作区管理员删除。",
                            user + " 收到的来自 " + sender + "的包裹 " + title + "，已被工作區管理員刪除。"}[l]
                       : T3{fmt("The package %s from %s has been deleted by workspace administrator.", {title, sender}),
                            "来自 " + sender + " 的包裹 " + title + "，已被工作区管理员删除。",
                            "来自 " + sender + "的包裹 " + title + "，已被工作區管理員刪除。"}[l];
      default: return "";
    }
  }
  // The monitor flag is not consulted, since kKinds gives this type no monitor copies.
  if (t == "account_kickout") {
    static const Texts kickout = {"Your account was forced offline!", "您的账号被强制下线!", "您的賬號被強制下線!"};
    return kickout[l];
  }
  if (t == "finish_own_upload") {
    return monitor ? T3{fmt("The package %s from %s has been uploaded completely.", {title, sender}),
                        sender + " 发送的包裹 " + title + " 已经上传完成.",
                        sender + " 發送的包裹 " + title + " 已經上傳完成."}[l]
                   : T3{fmt("Your package %s has been uploaded completely.", {title}),
                        "您发送的包裹 " + title + " 已经上传完成.", "您發送的包裹 " + title + " 已經上傳完成."}[l];
  }
  // Addressed to the person who downloaded, so only the monitor's version needs to name the
  // downloader. In "finish_downloading" below the reader is the package's owner, and both versions
  // name the downloader.
  if (t == "finish_own_download") {
    return monitor
               ? T3{fmt("The package %s from %s has been downloaded completely by %s.", {title, sender, downloader}),
                    downloader + " 收到来自 " + sender + " 的 " + title + " 包裹,已经下载完成.",
                    downloader + " 收到来自 " + sender + " 的 " + title + " 包裹,已經下載完成."}[l]
               : T3{fmt("The package %s from %s has been downloaded completely.", {title, sender}),
                    "您收到来自 " + sender + "的" + title + "包裹,已经下载完成.",
                    "您收到来自 " + sender + "的" + title + "包裹,已經下載完成."}[l];
  }
  if (t == "finish_downloading") {
    return monitor ? T3{fmt("The package %s from %s has been downloaded by %s.", {title, sender, downloader}),
                        sender + " 发送的包裹 " + title + ", 收件人 " + downloader + " 已下载完成.",
                        sender + " 發送的包裹 " + title + ", 收件人 " + downloader + " 已經下載完成."}[l]
                   : T3{fmt("Your package %s has been downloaded by %s.", {title, downloader}),
                        "您发送的包裹 " + title + ", 收件人 " + downloader + " 已下载完成.",
                        "您發送的包裹 " + title + ", 收件人 " + downloader + " 已經下載完成."}[l];
  }
  // No test of the type here: callers have already rejected unknown types through kindOf, so this
  // is the only one left.
  return transferError(e, l, user, monitor);  // "transfer_error"
}

// Renders, frames and addresses one mail. `to` is the one recipient.
Result<MailConnect> buildMail(MailServer& server, const std::string& root, const EventKind& kind, const Event& e,
                              const UserInfoPub& user, int l, const std::string& greeted, const std::string& content,
                              bool show_button, const std::string& to, const char* no_recipient) {
  static const Texts hello = {"Hello, ", "您好, ", "您好，"};
  static const Texts project = {"Workspace", "工作区", "工作區"};
  static const Texts files = {"Number of files", "文件数量", "文件數量"};
  static const Texts size = {"Total Size", "包裹总大小", "包裹總大小"};
  static const Texts end = {"Finished time", "完成时间", "完成時間"};
  static const Texts notes = {"Remarks: ", "备注: ", "備註: "};
  static const Texts button = {"Download immediately", "立即下载", "立即下載"};
  const std::string zone = GetTimeZone(user.time_zone);
  const TransferState* st = stateOf(e);
  // Tested by file name, so moving a type to another template in kKinds also changes which times
  // it shows.
  const bool table5 = std::string(kind.file) == "table5.html";
  // For table5 the first time row is the start of the transfer; otherwise it is the moment of the
  // event. A "start_downloading" event has a state too but uses table4, so it shows ev_time.
  const int64_t shown = table5 && st ? st->start_time : e.ev_time;
  const std::string languages[3] = {"en", "zh-cn", "zh-tw"};
  // One list of values serves all the templates; ctemplate ignores a value whose name a template
  // does not contain. Values are given raw, because GetHTML escapes them for their place in the
  // HTML.
  TemplateData data = {
      {"UiHello", hello[l] + greeted + ":"},
      {"UiContent", content},
      {"UiProjectNameTH", project[l]},
      {"ProjectName", e.package.project_name},
      {"UiFileNumberTD", files[l]},
      {"Files", std::to_string(e.package.files_num)},
      {"UiFileSizeTD", size[l]},
      {"FileSize", MathChangeUnit(e.package.size)},
      {"UISendTimeTD", kind.label[l] + zone},
      {"SendTime", GetTimeZoneTime(shown, user.time_zone)},
      {"UIEndTimeTD", end[l] + zone},
      {"EventTime", GetTimeZoneTime(table5 && st ? st->finish_time : 0, user.time_zone)},
      {"UINotes", notes[l] + e.package.notes},
      {"URL", user.url_pkg_download},
      {"SHOW", show_button ? "inline-block" : "none"},
      {"ButtonName", show_button ? button[l] : ""},
      {"UiTovan", *Footnote(languages[l])},
  };
  // The root is joined without a separator, so it must be empty or end with a slash.
  auto html = GetHTML(root + "static/templates/events_notify/" + kind.file, data);
  if (!html.ok()) {
    Log(Level::kCritical, "渲染邮件正文出错:" + html.status().message());
    return html.status();
  }
  // The settings are taken here and travel with the mail, so a reload between building and sending
  // does not affect it.
  MailConnect mail = NewMail(server.Settings());
  // The subject gets the plain content text, while the same text in the body has gone through the
  // template's escaping.
  mail.message.subject = content;
  mail.message.body = MailFrame(*html);
  // Checked only after rendering, so a broken template is reported before a missing address. The
  // caller supplies the message because users and monitors have different ones.
  if (to.empty()) return Status(Code::kInvalid, no_recipient);
  mail.message.to = {to};
  return mail;
}

// One user's methods; errors appended to `errors`, each led by its address.
void sendToNotify(MailServer& server, const std::string& root, UserInfoPub user, const Event& e,
                  std::vector<std::string>& errors) {
  // Collects an error and optionally logs it. The "wechat" answer is returned without a log entry;
  // the other failures are logged as well.
  auto fail = [&errors](const std::string& text, bool log) {
    if (log) Log(Level::kError, text);
    errors.push_back(text);
  };
  // Methods are handled independently and in order: a failed or unknown one does not stop the
  // next. Duplicates are not filtered, so "email" listed twice sends two mails.
  for (const auto& method : user.pub_methods) {
    if (method == "wechat") {
      fail(user.email + ": 系统目前还不支持微信推送!", false);
      continue;
    }
    if (method != "email") {
      fail(user.email + ": 通知类型是未知的类型！", true);
      continue;
    }
    Log(Level::kNotice, user.email + ": 开始发送邮件通知，请稍后。。。");
    // May set the language of user to "en". That is why this function takes the user by value: the
    // caller's event stays unchanged.
    auto mail = InitEventNofity(server, root, user, e);
    // SendMail also returns Ok for a mail that was only queued and for a server that is not
    // capable, so the monitors' copies are attempted in those cases too.
    Status st = mail.ok() ? SendMail(server, *mail) : mail.status();
    if (!st.ok()) {
      // The monitors' copies go with a sent mail only.
      fail(user.email + ": " + st.message(), true);
      continue;
    }
    Log(Level::kNotice, user.email + ": 邮件通知，已经发送成功!");
    if (!e.email_monitor.empty()) Log(Level::kNotice, "发送邮件给监控人员，请稍后。。。");
    // Copies are made per user and per monitor: two users with one email method each and three
    // monitors give up to six copies.
    for (const auto& m : e.email_monitor) {
      auto copy = InitToMonitor(server, root, user, e, m);
      // An empty optional means this type has no monitor copies, which is neither an error nor
      // worth a log line.
      if (copy.ok() && !copy->has_value()) continue;
      Status cs = copy.ok() ? SendMail(server, **copy) : copy.status();
      // A failed copy is reported under the monitor's address and the remaining monitors are still
      // tried.
      if (!cs.ok()) {
        fail(m.email + ": " + cs.message(), true);
        continue;
      }
      Log(Level::kNotice, m.email + ": 附加邮件通知，已经发送成功!");
    }
  }
}

}  // namespace

// Reads field after field without stopping and looks at the reader's status once at the end, so no
// partly decoded event is returned as a success.
Result<Event> DecodeEvent(const nlohmann::json& body) {
  Event e;
  JsonFields f(body);
  f.Objects("users", e.users, [](JsonFields& o, UserInfoPub& u) {
    o.Text("id", u.id);
    o.Text("name", u.name);
    o.Text("language", u.language);
    o.Int("time_zone", u.time_zone);
    o.Text("email", u.email);
    o.TextList("pub_methods", u.pub_methods);
    o.Text("url_pkg_download", u.url_pkg_download);
  });
  f.Object("package", [&](JsonFields& o) {
    Package& p = e.package;
    o.Text("id", p.id);
    o.Text("title", p.title);
    o.Text("notes", p.notes);
    o.Text("project_id", p.project_id);
    o.Text("project_name", p.project_name);
    o.Int("size", p.size);
    o.Int("files_num", p.files_num);
    o.Object("sender", [&](JsonFields& s) { decodeState(s, p.sender); });
  });
  f.Int("ev_time", e.ev_time);
  f.Text("ev_type", e.ev_type);
  f.Object("finish_own_upload", [&](JsonFields& o) { decodeState(o, e.finish_own_upload); });
  f.Object("finish_own_download", [&](JsonFields& o) { decodeState(o, e.finish_own_download); });
  f.Object("start_downloading", [&](JsonFields& o) { decodeState(o, e.start_downloading); });
  f.Object("finish_downloading", [&](JsonFields& o) { decodeState(o, e.finish_downloading); });
  f.Object("upload_pkg_delete", [&](JsonFields& o) { decodeDelete(o, e.upload_pkg_delete); });
  f.Object("download_pkg_delete", [&](JsonFields& o) { decodeDelete(o, e.download_pkg_delete); });
  f.Object("transfer_error", [&](JsonFields& o) {
    o.Text("package_id", e.transfer_error.package_id);
    o.Int("operation", e.transfer_error.operation);
    // The JSON key is "errno", but the member is called err_no because errno is a macro in the C
    // library.
    o.Int("errno", e.transfer_error.err_no);
  });
  f.Objects("email_monitor", e.email_monitor, [](JsonFields& o, Monitor& m) {
    o.Text("name", m.name);
    o.Text("email", m.email);
  });
  if (!f.status().ok()) return f.status();
  return e;
}

// The zone counts whole hours with the sign reversed from the usual notation: positive is west of
// Greenwich. So -8 gives "(GMT +08:00)", 5 gives "(GMT -05:00)" and 0 gives "(GMT +00:00)".
std::string GetTimeZone(int64_t z) {
  const int64_t h = z > 0 ? z : -z;
  return std::string("(GMT ") + (z > 0 ? "-" : "+") + (h >= 10 ? "" : "0") + std::to_string(h) + ":00)";
}

std::string GetTimeZoneTime(int64_t seconds, int64_t zone) {
  // Subtracting matches the reversed sign: zone -8 adds 28,800 seconds, so second 0 is shown as
  // 1970-01-01 08:00:00. Must stay in step with GetTimeZone, whose text stands beside this time.
  const time_t t = static_cast<time_t>(seconds - 3600 * zone);
  struct tm tm {};
  // The shift is already applied, so the UTC conversion is used; a local one would add the host's
  // zone again. The _r form writes into the caller's struct, which keeps concurrent requests
  // apart.
  gmtime_r(&t, &tm);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Sizes below 1024, negative ones included, are printed as whole bytes; larger ones get two
// decimals, so 1536 becomes "1.50KB".
std::string MathChangeUnit(int64_t n) {
  if (n < 1024) return std::to_string(n) + "B";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(n);
  int unit = 0;
  v /= 1024;
  // The unit is chosen from the integer, not from the rounded value: 1048576 gives "1.00MB", but
  // 1048575 gives "1024.00KB". TB is the last unit, so the bound of 3 keeps the index inside
  // kUnits and larger sizes simply get bigger numbers.
  for (int64_t limit = int64_t{1} << 20; unit < 3 && n >= limit; limit <<= 10) {
    v /= 1024;
    ++unit;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f%s", v, kUnits[unit]);
  return buf;
}

// A row's position is its class and must match the row of kReasons in ReasonText: 1152 stands in
// row 5 and reads "no enough storage". Row 0 stays empty because class 0 is the answer for a code
// not listed. The sign counts: -398 is class 2, 398 is class 0.
int ReasonClass(int64_t e) {
  static const std::vector<std::vector<int64_t>> kClasses = {
      {},
      {-1499, -1497, -1495, -1494, -1490, -1489, -1483, 19},
      {-1484, -1480, -1399, -398, 13, 14, 20},
      {-1498, 15, 17, 18, 21, 22, 23, 26},
      {1120, 1147, 1148, 1150, 1151},
      {1152, 1153},
      {1106, 1108, 1109, 1110, 1112},
  };
  for (size_t c = 1; c < kClasses.size(); ++c) {
    for (int64_t n : kClasses[c]) {
      if (n == e) return static_cast<int>(c);
    }
  }
  return 0;
}

std::string ReasonText(int c, const std::string& language) {
  static const std::array<Texts, 7> kReasons = {{
      {"Unknown", "未知", "未知"},
      {"network error", "网络错误", "網路錯誤"},
      {"file I/O error", "文件错误", "檔案錯誤"},
      {"client error", "客户端错误", "客戶端錯誤"},
      {"server error", "服务器错误", "服務器錯誤"},
      {"no enough storage", "存储空间不足", "存儲空間不足"},
      {"account limited", "账号受限", "賬號受限"},
  }};
  const int l = languageIndex(language);
  // An unsupported language or a class outside 0 to 6 gives an empty string rather than an error.
  // The size is cast to int so that the comparison stays signed.
  if (l < 0 || c < 0 || c >= static_cast<int>(kReasons.size())) return "";
  return kReasons[c][l];
}

Result<MailConnect> InitEventNofity(MailServer& server, const std::string& root, UserInfoPub& user, const Event& e) {
  const EventKind* kind = kindOf(e.ev_type);
  // The type is checked before the language, so an event wrong in both reports the type.
  if (!kind) return Status(Code::kInvalid, "事件类型: " + e.ev_type + ", 是没有定义的事件类型!");
  // Written back into the caller's user, so the default remains visible after the call.
  if (user.language.empty()) user.language = "en";
  const int l = languageIndex(user.language);
  if (l < 0) {
    // The message ends with a space for the table1 type only; callers that compare error texts see
    // the difference.
    return Status(Code::kInvalid,
                  std::string("不是系统支持的语言类型!") + (std::string(kind->file) == "table1.html" ? " " : ""));
  }
  const std::string content = contentText(e, l, user.name, false);
  // Only a "new" event shows the download button.
  return buildMail(server, root, *kind, e, user, l, user.name, content, e.ev_type == "new", user.email,
                   "收件人不允许为空!");
}

// Three outcomes: an empty optional when the type has no copies, an error, or a mail. Callers must
// test both the result and the optional before using the mail.
Result<std::optional<MailConnect>> InitToMonitor(MailServer& server, const std::string& root, const UserInfoPub& user,
                                                 const Event& e, const Monitor& monitor) {
  const EventKind* kind = kindOf(e.ev_type);
  if (kind && !kind->monitors) return std::optional<MailConnect>();
  if (!kind) return Status(Code::kInvalid, "事件类型: " + e.ev_type + ", 是没有定义的事件类型!");
  // The same default as in InitEventNofity, kept in a local because the user is const here.
  const std::string language = user.language.empty() ? "en" : user.language;
  const int l = languageIndex(language);
  if (l < 0) return Status(Code::kInvalid, "不是系统支持的语言类型! ");
  const std::string content = contentText(e, l, user.name, true);
  // The monitor is greeted and addressed, but language, time zone and wording follow the notified
  // user. The button is off even for "new".
  auto mail = buildMail(server, root, *kind, e, user, l, monitor.name, content, false, monitor.email,
                        "监控人员的email，不允许为空! ");
  if (!mail.ok()) return mail.status();
  return std::optional<MailConnect>(std::move(*mail));
}

Status EventsNofity(MailServer& server, const std::string& root, const Event& e) {
  std::vector<std::string> errors;
  for (const auto& user : e.users) {
    // A user without methods is an error of its own, and the loop goes on with the next user.
    if (user.pub_methods.empty()) {
      errors.push_back(user.email + ": 通知方法至少应该有一个!");
      continue;
    }
    sendToNotify(server, root, user, e, errors);
  }
  // Also the result for an event without users.
  if (errors.empty()) return Status::Ok();
  std::string text;
  // Joined with "; " in the order of the users, so two failures read "a: x; b: y".
  for (const auto& err : errors) text += (text.empty() ? "" : "; ") + err;
  // The code is kInvalid whatever the single causes were; a full delivery queue, for example, can
  // be told only from the text.
  return Status(Code::kInvalid, text);
}

}  // namespace notification
