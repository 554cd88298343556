// The administrator accounts and the notification records.
#include "admin/api/controllers/administrators.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>

#include "admin/api/controllers/bind.h"
#include "admin/api/controllers/permission.h"
#include "admin/api/msg/views.h"
#include "bll/backend/bind.h"
#include "bll/backend/params.h"
#include "mirel/utils/convert.h"
#include "mirel/utils/password.h"
#include "osvik/utils/log/log.h"

namespace admin::api::controllers {
namespace {

namespace m = domain::models;
using bll::Error;
using platform::http::Request;

constexpr size_t kMaxNameBytes = 150;
constexpr size_t kMaxEmailBytes = 254;

// Reads the string members in order; the first wrong type is the refusal.
std::optional<Error> readStrings(const nlohmann::json& body,
                                 std::initializer_list<std::pair<const char*, std::string*>> fields) {
  for (const auto& [key, out] : fields) {
    if (auto e = bll::backend::ReadField(body, key, out)) return e;
  }
  return std::nullopt;
}

// The new-password rules both password changes apply: at least 6
// characters, then the character rule.
std::optional<Error> newPasswordRules(const std::string& password) {
  if (mirel::Len(password) < 6) return bll::ErrPasswordTooShort;
  if (!mirel::IsLetterNumber(password)) return bll::ErrOnlyLetterNumber;
  return std::nullopt;
}

struct PasswordRequest {
  std::string old_password, new_password, new_password2;
};

std::variant<PasswordRequest, Error> bindPasswords(const Request& req) {
  auto body = bll::backend::BindJsonObject(req);
  if (auto* e = std::get_if<Error>(&body)) return *e;
  PasswordRequest p;
  if (auto e = readStrings(std::get<nlohmann::json>(body), {{"old_password", &p.old_password},
                                                            {"new_password", &p.new_password},
                                                            {"new_password2", &p.new_password2}})) {
    return *e;
  }
  return p;
}

Reply administrators(const Deps& deps, const Request& req) {
  auto paging = bll::backend::GetPagination(req);
  if (paging.error) {
    OSVIK_ERRORF("[Administrators] getPagination error = %s\n", paging.error->reason.c_str());
    return bll::NewInvalidParamError(paging.error->Text());
  }
  domain::repos::Query q;
  if (paging.pagination) std::tie(q.limit, q.offset) = paging.pagination->LimitOffset();
  auto list = deps.domain->Cases().BackgroundAdminUC.Repository()->Administrators(&q);
  if (!list.ok()) return bll::NewDatabaseError(list.status().message());
  admin::msg::Json users = admin::msg::Json::array();
  for (const auto& a : list->rows) users.push_back(admin::msg::NewAdministrator(a));
  return Reply::View(nlohmann::ordered_json{{"total", list->total}, {"users", std::move(users)}});
}

Reply createAdministrators(const Deps& deps, const Request& req) {
  if (!HasPermission(Caller(req), "create_admin_user")) return bll::ErrForbidden;
  auto bound = bll::backend::BindJsonObject(req);
  if (auto* e = std::get_if<Error>(&bound)) return *e;
  std::string name, password, email;
  if (auto e = readStrings(std::get<nlohmann::json>(bound),
                           {{"username", &name}, {"password", &password}, {"email", &email}})) {
    return *e;
  }
  if (name.empty() || password.empty() || email.empty()) return bll::ErrInvalidParam;
  name = mirel::NvlStr(name);
  email = mirel::NvlStr(email);
  // A name of blanks only would make an account nobody can name.
  if (name.empty() || email.empty() || name.size() > kMaxNameBytes || email.size() > kMaxEmailBytes) {
    return bll::ErrInvalidParam;
  }
  auto* repo = deps.domain->Cases().BackgroundAdminUC.Repository();
  auto by_email = repo->CheckEmailIsExist(email);
  if (!by_email.ok()) return bll::ErrDatabaseError;
  if (by_email->found) return bll::ErrEmailAlreadyUsed;
  auto by_name = repo->CheckNameIsExist(name);
  if (!by_name.ok()) return bll::ErrDatabaseError;
  if (by_name->found) return bll::ErrNameAlreadyUsed;
  if (mirel::Len(password) < 8) return bll::ErrPasswordTooShort;
  if (!mirel::IsLetterNumber(password)) return bll::ErrOnlyLetterNumber;
  if (!mirel::IsEmail(email)) return bll::ErrEmailError;
  m::AuthUser a;
  a.user_name = name;
  a.email = email;
  a.password = mirel::Pbkdf2(password);
  a.is_superuser = false;
  a.date_joined = deps.now();
  if (auto [id, s] = repo->CreateAuthUser(a); !s.ok()) return bll::NewDatabaseError(s.message());
  return Reply();
}

Reply editAdministrators(const Deps& deps, const Request& req) {
  if (!Caller(req).is_superuser) return bll::ErrForbidden;
  auto* repo = deps.domain->Cases().BackgroundAdminUC.Repository();
  auto stored = repo->GetAuthUserById(req.Param("id"));
  if (!stored.ok()) return bll::ErrDatabaseError;
  auto bound = bll::backend::BindJsonObject(req);
  if (auto* e = std::get_if<Error>(&bound)) return *e;
  std::optional<std::string> name, email;
  for (auto [key, out] : {std::pair{"username", &name}, std::pair{"email", &email}}) {
    if (auto e = bll::backend::ReadField(std::get<nlohmann::json>(bound), key, out)) return *e;
  }
  m::AuthUser changed = *stored;
  if (name) {
    std::string n = mirel::NvlStr(*name);
    // A name of blanks only would make an account nobody can name.
    if (n.empty() || n.size() > kMaxNameBytes) return bll::ErrInvalidParam;
    auto taken = repo->CheckNameIsExist(n);
    if (!taken.ok()) return bll::ErrDatabaseError;
    if (taken->found && taken->admin && taken->admin->id != stored->id) return bll::ErrNameAlreadyUsed;
    changed.user_name = n;
  }
  if (email) {
    std::string e = mirel::NvlStr(*email);
    if (e.size() > kMaxEmailBytes) return bll::ErrInvalidParam;
    if (!mirel::IsEmail(e)) return bll::ErrEmailError;
    auto taken = repo->CheckEmailIsExist(e);
    if (!taken.ok()) return bll::ErrDatabaseError;
    if (taken->found && (taken->user || (taken->admin && taken->admin->id != stored->id))) {
      return bll::ErrEmailAlreadyUsed;
    }
    changed.email = e;
  }
  if (!repo->UpdateAuthUser(changed).ok()) return bll::ErrDatabaseError;
  return Reply();
}

Reply deleteAdministrators(const Deps& deps, const Request& req) {
  if (!Caller(req).is_superuser) return bll::ErrForbidden;
  auto* repo = deps.domain->Cases().BackgroundAdminUC.Repository();
  const std::string id = req.Param("id");
  auto target = repo->GetAuthUserById(id);
  if (!target.ok() && !domain::repos::IsNotFound(target.status())) return bll::ErrDatabaseError;
  // Without a superuser nobody could manage administrators any more, and
  // the first-superuser route stays closed once accounts exist.
  if (target.ok() && target->is_superuser) {
    auto all = repo->Administrators(nullptr);
    if (!all.ok()) return bll::ErrDatabaseError;
    auto supers =
        std::count_if(all->rows.begin(), all->rows.end(), [](const m::AuthUser& a) { return a.is_superuser; });
    if (supers <= 1) {
      OSVIK_WARNINGF("[DeleteAdministrators] refused: %s is the last superuser\n", target->user_name.c_str());
      return bll::ErrForbidden;
    }
  }
  if (!repo->DeleteAuthUser(id).ok()) return bll::ErrDatabaseError;
  return Reply();
}

Reply password(const Deps& deps, const Request& req) {
  const m::AuthUser& caller = Caller(req);
  auto bound = bindPasswords(req);
  if (auto* e = std::get_if<Error>(&bound)) return *e;
  const PasswordRequest* p = &std::get<PasswordRequest>(bound);
  if (p->old_password.empty() || p->new_password.empty() || p->new_password2.empty() ||
      p->new_password2 != p->new_password) {
    return bll::ErrInvalidParam;
  }
  if (auto e = newPasswordRules(p->new_password)) return *e;
  if (!mirel::PasswordMatches(p->old_password, caller.password)) return bll::ErrPasswordIncorrect;
  m::AuthUser changed = caller;
  changed.password = mirel::Pbkdf2(p->new_password);
  if (auto s = deps.domain->Cases().BackgroundAdminUC.Repository()->AlterPassword(changed); !s.ok()) {
    return bll::NewDatabaseError(s.message());
  }
  return Reply();
}

Reply editPassword(const Deps& deps, const Request& req) {
  if (!Caller(req).is_superuser) return bll::ErrForbidden;
  auto bound = bindPasswords(req);
  if (auto* e = std::get_if<Error>(&bound)) return *e;
  const PasswordRequest* p = &std::get<PasswordRequest>(bound);
  if (p->new_password.empty() || p->new_password2.empty() || p->new_password2 != p->new_password) {
    return bll::ErrInvalidParam;
  }
  if (auto e = newPasswordRules(p->new_password)) return *e;
  auto* repo = deps.domain->Cases().BackgroundAdminUC.Repository();
  auto target = repo->GetAuthUserById(req.Param("id"));
  if (!target.ok()) return bll::ErrDatabaseError;
  target->password = mirel::Pbkdf2(p->new_password);
  if (auto s = repo->AlterPassword(*target); !s.ok()) return bll::NewDatabaseError(s.message());
  return Reply();
}

// "order_by" as the records' repository takes it: a column of the record,
// "-" before it for descending; nullopt for any other form.
std::optional<std::string> notificationSortKey(const std::string& order_by) {
  static const std::array<const char*, 7> kColumns = {"id",    "title",   "send",     "receiver",
                                                      "state", "details", "create_at"};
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

Reply getNotificationRecord(const Deps& deps, const Request& req) {
  auto paging = bll::backend::GetPagination(req);
  if (paging.error) return bll::ErrInvalidParam;
  domain::repos::Query q;
  if (paging.pagination) std::tie(q.limit, q.offset) = paging.pagination->LimitOffset();
  if (std::string order_by = req.Query("order_by"); !order_by.empty()) {
    auto key = notificationSortKey(order_by);
    if (!key) return bll::ErrInvalidParam;
    q.orders = {*key};
  }
  auto list = deps.domain->Cases().BackgroundAdminUC.Repository()->GetNotificationRecord(&q);
  if (!list.ok()) return bll::NewDatabaseError(list.status().message());
  admin::msg::Json items = admin::msg::Json::array();
  for (const auto& r : list->rows) items.push_back(*admin::msg::NewNotificationRecord(&r));
  return Reply::View(nlohmann::ordered_json{{"total", list->total}, {"items", std::move(items)}});
}

}  // namespace

void BindAdministrators(bll::backend::RouteTable& table, const Deps& deps) {
  BindEach(table, deps,
           {
               {"Administrators", administrators},
               {"CreateAdministrators", createAdministrators},
               {"EditAdministrators", editAdministrators},
               {"DeleteAdministrators", deleteAdministrators},
               {"Password", password},
               {"EditPassword", editPassword},
               {"GetNotificationRecord", getNotificationRecord},
           });
}

}  // namespace admin::api::controllers
