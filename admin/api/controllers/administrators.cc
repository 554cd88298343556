// The administrator accounts and the notification records.
#include "admin/api/controllers/administrators.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

#include "admin/api/controllers/permission.h"
#include "admin/api/controllers/bind_fn.h"
#include "admin/api/msg/views.h"
#include "bll/backend/answer.h"
#include "bll/backend/bind.h"
#include "bll/backend/params.h"
#include "mirel/utils/convert.h"
#include "mirel/utils/password.h"
#include "osvik/utils/log/log.h"

namespace admin::api::controllers {
namespace {

namespace m = domain::models;
using bll::Error;
using bll::backend::AnswerError;
using platform::http::Request;
using platform::http::Response;

constexpr size_t kMaxNameBytes = 150;
constexpr size_t kMaxEmailBytes = 254;

// The body as an object, or the answer already written.
std::optional<nlohmann::json> bindObject(const Request& req, Response& res) {
  auto bound = bll::backend::BindJson(req);
  if (auto* e = std::get_if<Error>(&bound)) {
    AnswerError(res, *e);
    return std::nullopt;
  }
  auto& body = std::get<nlohmann::json>(bound);
  if (!body.is_object()) {
    AnswerError(res, bll::backend::TypeError("object", body, ""));
    return std::nullopt;
  }
  return std::move(body);
}

// Reads the string members in order; the first wrong type is answered.
bool readStrings(const nlohmann::json& body, std::initializer_list<std::pair<const char*, std::string*>> fields,
                 Response& res) {
  for (const auto& [key, out] : fields) {
    if (auto e = bll::backend::ReadField(body, key, out)) {
      AnswerError(res, *e);
      return false;
    }
  }
  return true;
}

// The new-password rules both password changes apply: at least 6
// characters, then the character rule.
std::optional<Error> newPasswordRules(const std::string& password) {
  if (mirel::Len(password) < 6) return bll::ErrPasswordTooShort;
  if (!mirel::IsLetterNumber(password)) return bll::ErrOnlyLetterNumber;
  return std::nullopt;
}

struct PasswordBody {
  std::string old_password, new_password, new_password2;
};

std::optional<PasswordBody> bindPasswords(const Request& req, Response& res) {
  auto body = bindObject(req, res);
  if (!body) return std::nullopt;
  PasswordBody p;
  if (!readStrings(*body,
                   {{"old_password", &p.old_password},
                    {"new_password", &p.new_password},
                    {"new_password2", &p.new_password2}},
                   res)) {
    return std::nullopt;
  }
  return p;
}

void administrators(const Deps& deps, const Request& req, Response& res) {
  auto paging = bll::backend::GetPagination(req);
  if (paging.error) {
    OSVIK_ERRORF("[Administrators] getPagination error = %s\n", paging.error->reason.c_str());
    AnswerError(res, bll::NewInvalidParamError(paging.error->Text()));
    return;
  }
  domain::repos::Query q;
  if (paging.pagination) std::tie(q.limit, q.offset) = paging.pagination->LimitOffset();
  auto list = deps.domain->Cases().BackgroundAdminUC.Repository()->Administrators(&q);
  if (!list.ok()) {
    AnswerError(res, bll::NewDatabaseError(list.status().message()));
    return;
  }
  admin::msg::Json users = admin::msg::Json::array();
  for (const auto& a : list->rows) users.push_back(admin::msg::NewAdministrator(a));
  bll::backend::AnswerJson(res, {{"total", list->total}, {"users", std::move(users)}});
}

void createAdministrators(const Deps& deps, const Request& req, Response& res) {
  if (!HasPermission(Caller(req), "create_admin_user")) {
    AnswerError(res, bll::ErrForbidden);
    return;
  }
  auto body = bindObject(req, res);
  if (!body) return;
  std::string name, password, email;
  if (!readStrings(*body, {{"username", &name}, {"password", &password}, {"email", &email}}, res)) return;
  if (name.empty() || password.empty() || email.empty()) {
    AnswerError(res, bll::ErrInvalidParam);
    return;
  }
  name = mirel::NvlStr(name);
  email = mirel::NvlStr(email);
  // A name of blanks only would make an account nobody can name.
  if (name.empty() || email.empty() || name.size() > kMaxNameBytes || email.size() > kMaxEmailBytes) {
    AnswerError(res, bll::ErrInvalidParam);
    return;
  }
  auto* repo = deps.domain->Cases().BackgroundAdminUC.Repository();
  auto by_email = repo->CheckEmailIsExist(email);
  if (!by_email.ok()) {
    AnswerError(res, bll::ErrDatabaseError);
    return;
  }
  if (by_email->found) {
    AnswerError(res, bll::ErrEmailAlreadyUsed);
    return;
  }
  auto by_name = repo->CheckNameIsExist(name);
  if (!by_name.ok()) {
    AnswerError(res, bll::ErrDatabaseError);
    return;
  }
  if (by_name->found) {
    AnswerError(res, bll::ErrNameAlreadyUsed);
    return;
  }
  if (mirel::Len(password) < 8) {
    AnswerError(res, bll::ErrPasswordTooShort);
    return;
  }
  if (!mirel::IsLetterNumber(password)) {
    AnswerError(res, bll::ErrOnlyLetterNumber);
    return;
  }
  if (!mirel::IsEmail(email)) {
    AnswerError(res, bll::ErrEmailError);
    return;
  }
  m::AuthUser a;
  a.user_name = name;
  a.email = email;
  a.password = mirel::Pbkdf2(password);
  a.is_superuser = false;
  a.date_joined = deps.now();
  if (auto [id, s] = repo->CreateAuthUser(a); !s.ok()) {
    AnswerError(res, bll::NewDatabaseError(s.message()));
    return;
  }
  res.SetStatus(200);
}

void editAdministrators(const Deps& deps, const Request& req, Response& res) {
  if (!Caller(req).is_superuser) {
    AnswerError(res, bll::ErrForbidden);
    return;
  }
  auto* repo = deps.domain->Cases().BackgroundAdminUC.Repository();
  auto stored = repo->GetAuthUserById(req.Param("id"));
  if (!stored.ok()) {
    AnswerError(res, bll::ErrDatabaseError);
    return;
  }
  auto body = bindObject(req, res);
  if (!body) return;
  std::optional<std::string> name, email;
  for (auto [key, out] : {std::pair{"username", &name}, std::pair{"email", &email}}) {
    if (auto e = bll::backend::ReadField(*body, key, out)) {
      AnswerError(res, *e);
      return;
    }
  }
  m::AuthUser changed = *stored;
  if (name) {
    std::string n = mirel::NvlStr(*name);
    // A name of blanks only would make an account nobody can name.
    if (n.empty() || n.size() > kMaxNameBytes) {
      AnswerError(res, bll::ErrInvalidParam);
      return;
    }
    auto taken = repo->CheckNameIsExist(n);
    if (!taken.ok()) {
      AnswerError(res, bll::ErrDatabaseError);
      return;
    }
    if (taken->found && taken->admin && taken->admin->id != stored->id) {
      AnswerError(res, bll::ErrNameAlreadyUsed);
      return;
    }
    changed.user_name = n;
  }
  if (email) {
    std::string e = mirel::NvlStr(*email);
    if (e.size() > kMaxEmailBytes) {
      AnswerError(res, bll::ErrInvalidParam);
      return;
    }
    if (!mirel::IsEmail(e)) {
      AnswerError(res, bll::ErrEmailError);
      return;
    }
    auto taken = repo->CheckEmailIsExist(e);
    if (!taken.ok()) {
      AnswerError(res, bll::ErrDatabaseError);
      return;
    }
    if (taken->found && (taken->user || (taken->admin && taken->admin->id != stored->id))) {
      AnswerError(res, bll::ErrEmailAlreadyUsed);
      return;
    }
    changed.email = e;
  }
  if (!repo->UpdateAuthUser(changed).ok()) {
    AnswerError(res, bll::ErrDatabaseError);
    return;
  }
  res.SetStatus(200);
}

void deleteAdministrators(const Deps& deps, const Request& req, Response& res) {
  if (!Caller(req).is_superuser) {
    AnswerError(res, bll::ErrForbidden);
    return;
  }
  auto* repo = deps.domain->Cases().BackgroundAdminUC.Repository();
  const std::string id = req.Param("id");
  auto target = repo->GetAuthUserById(id);
  if (!target.ok() && !domain::repos::IsNotFound(target.status())) {
    AnswerError(res, bll::ErrDatabaseError);
    return;
  }
  // Without a superuser nobody could manage administrators any more, and
  // the first-superuser route stays closed once accounts exist.
  if (target.ok() && target->is_superuser) {
    auto all = repo->Administrators(nullptr);
    if (!all.ok()) {
      AnswerError(res, bll::ErrDatabaseError);
      return;
    }
    auto supers = std::count_if(all->rows.begin(), all->rows.end(), [](const m::AuthUser& a) { return a.is_superuser; });
    if (supers <= 1) {
      OSVIK_WARNINGF("[DeleteAdministrators] refused: %s is the last superuser\n", target->user_name.c_str());
      AnswerError(res, bll::ErrForbidden);
      return;
    }
  }
  if (!repo->DeleteAuthUser(id).ok()) {
    AnswerError(res, bll::ErrDatabaseError);
    return;
  }
  res.SetStatus(200);
}

void password(const Deps& deps, const Request& req, Response& res) {
  const m::AuthUser& caller = Caller(req);
  auto p = bindPasswords(req, res);
  if (!p) return;
  if (p->old_password.empty() || p->new_password.empty() || p->new_password2.empty() ||
      p->new_password2 != p->new_password) {
    AnswerError(res, bll::ErrInvalidParam);
    return;
  }
  if (auto e = newPasswordRules(p->new_password)) {
    AnswerError(res, *e);
    return;
  }
  if (!mirel::PasswordMatches(p->old_password, caller.password)) {
    AnswerError(res, bll::ErrPasswordIncorrect);
    return;
  }
  m::AuthUser changed = caller;
  changed.password = mirel::Pbkdf2(p->new_password);
  if (auto s = deps.domain->Cases().BackgroundAdminUC.Repository()->AlterPassword(changed); !s.ok()) {
    AnswerError(res, bll::NewDatabaseError(s.message()));
    return;
  }
  res.SetStatus(200);
}

void editPassword(const Deps& deps, const Request& req, Response& res) {
  if (!Caller(req).is_superuser) {
    AnswerError(res, bll::ErrForbidden);
    return;
  }
  auto p = bindPasswords(req, res);
  if (!p) return;
  if (p->new_password.empty() || p->new_password2.empty() || p->new_password2 != p->new_password) {
    AnswerError(res, bll::ErrInvalidParam);
    return;
  }
  if (auto e = newPasswordRules(p->new_password)) {
    AnswerError(res, *e);
    return;
  }
  auto* repo = deps.domain->Cases().BackgroundAdminUC.Repository();
  auto target = repo->GetAuthUserById(req.Param("id"));
  if (!target.ok()) {
    AnswerError(res, bll::ErrDatabaseError);
    return;
  }
  target->password = mirel::Pbkdf2(p->new_password);
  if (auto s = repo->AlterPassword(*target); !s.ok()) {
    AnswerError(res, bll::NewDatabaseError(s.message()));
    return;
  }
  res.SetStatus(200);
}

// "order_by" as the records' repository takes it: a column of the record,
// "-" before it for descending; nullopt for any other form.
std::optional<std::string> notificationSortKey(const std::string& order_by) {
  static const std::array<const char*, 7> kColumns = {"id", "title", "send", "receiver", "state", "details",
                                                      "create_at"};
  auto isColumn = [](const std::string& c) {
    return std::any_of(kColumns.begin(), kColumns.end(), [&](const char* k) { return c == k; });
  };
  if (!order_by.empty() && order_by.front() == '-') {
    std::string c = order_by.substr(1);
    return isColumn(c) ? std::optional(order_by) : std::nullopt;
  }
  auto blank = order_by.find(' ');
  std::string c = order_by.substr(0, blank);
  if (!isColumn(c)) return std::nullopt;
  if (blank == std::string::npos) return c;
  std::string dir = order_by.substr(blank + 1);
  for (char& ch : dir) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (dir == "asc") return c;
  if (dir == "desc") return "-" + c;
  return std::nullopt;
}

void getNotificationRecord(const Deps& deps, const Request& req, Response& res) {
  auto paging = bll::backend::GetPagination(req);
  if (paging.error) {
    AnswerError(res, bll::ErrInvalidParam);
    return;
  }
  domain::repos::Query q;
  if (paging.pagination) std::tie(q.limit, q.offset) = paging.pagination->LimitOffset();
  if (std::string order_by = req.Query("order_by"); !order_by.empty()) {
    auto key = notificationSortKey(order_by);
    if (!key) {
      AnswerError(res, bll::ErrInvalidParam);
      return;
    }
    q.orders = {*key};
  }
  auto list = deps.domain->Cases().BackgroundAdminUC.Repository()->GetNotificationRecord(&q);
  if (!list.ok()) {
    AnswerError(res, bll::NewDatabaseError(list.status().message()));
    return;
  }
  admin::msg::Json items = admin::msg::Json::array();
  for (const auto& r : list->rows) items.push_back(*admin::msg::NewNotificationRecord(&r));
  bll::backend::AnswerJson(res, {{"total", list->total}, {"items", std::move(items)}});
}

}  // namespace

void BindAdministrators(bll::backend::RouteTable& table, const Deps& deps) {
  BindFn(table, deps, "Administrators", administrators);
  BindFn(table, deps, "CreateAdministrators", createAdministrators);
  BindFn(table, deps, "EditAdministrators", editAdministrators);
  BindFn(table, deps, "DeleteAdministrators", deleteAdministrators);
  BindFn(table, deps, "Password", password);
  BindFn(table, deps, "EditPassword", editPassword);
  BindFn(table, deps, "GetNotificationRecord", getNotificationRecord);
}

}  // namespace admin::api::controllers
