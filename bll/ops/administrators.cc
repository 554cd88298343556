// The administrator accounts and the notification records.
#include "bll/ops/administrators.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "mirel/utils/convert.h"
#include "mirel/utils/password.h"
#include "osvik/utils/log/log.h"

namespace bll::ops {
namespace {

namespace m = domain::models;

// Both limits are compared with std::string::size(), so they count bytes, not characters: fifty
// characters of three UTF-8 bytes each already fill the 150 of a name.
constexpr size_t kMaxNameBytes = 150;
constexpr size_t kMaxEmailBytes = 254;

// The new-password rules both password changes apply: at least 6
// characters, then the character rule.
std::optional<Error> newPasswordRules(const std::string& password) {
  // Length comes first, so a password that is both short and breaks the character rule is answered
  // as too short.
  if (mirel::Len(password) < 6) return bll::ErrPasswordTooShort;
  if (!mirel::IsLetterNumber(password)) return bll::ErrOnlyLetterNumber;
  return std::nullopt;
}

// "order_by" as the records' repository takes it: a column of the record,
// "-" before it for descending; nullopt for any other form.
std::optional<std::string> notificationSortKey(const std::string& order_by) {
  // Only these names can get from the caller's text into the query's orders; a new sortable column
  // has to be added here.
  static const std::array<const char*, 7> kColumns = {"id",    "title",   "send",     "receiver",
                                                      "state", "details", "create_at"};
  auto isColumn = [](const std::string& c) {
    return std::any_of(kColumns.begin(), kColumns.end(), [&](const char* k) { return c == k; });
  };
  // The dash form takes no direction after it: "-title" passes unchanged, while "-title desc" is
  // looked up as a column named "title desc" and refused.
  if (!order_by.empty() && order_by.front() == '-') {
    std::string c = order_by.substr(1);
    return isColumn(c) ? std::optional(order_by) : std::nullopt;
  }
  // Without a blank, find gives npos and substr takes the whole text as the column. "title DESC"
  // splits into "title" and "DESC" and becomes "-title"; a second blank stays in the direction, so
  // that form is refused.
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

}  // namespace

Outcome<domain::repos::ListResult<m::AuthUser>> ListAdministrators(UseCases& uc, const AdministratorListRequest& ask) {
  if (const auto& paging_error = ask.paging_error) {
    OSVIK_ERRORF("[Administrators] getPagination error = %s\n", paging_error->reason.c_str());
    return bll::NewInvalidParamError(paging_error->Text());
  }
  domain::repos::Query q = ask.query;
  auto list = uc.BackgroundAdminUC.Repository()->Administrators(&q);
  if (!list.ok()) return bll::NewDatabaseError(list.status().message());
  return std::move(list).value();
}

// Runs every check before the single write, so a refusal stores nothing. The rank is tested before
// the form, so a caller without it hears nothing of the form's errors.
std::optional<Error> CreateAdministrator(UseCases& uc, const m::AuthUser& caller,
                                         const Outcome<AdministratorForm>& form, int64_t now) {
  // Only superusers create administrators.
  if (!caller.is_superuser) return bll::ErrForbidden;
  if (!form.ok()) return form.error();
  std::string name = form.value().username;
  std::string email = form.value().email;
  const std::string& password = form.value().password;
  if (name.empty() || password.empty() || email.empty()) return bll::ErrInvalidParam;
  name = mirel::NvlStr(name);
  email = mirel::NvlStr(email);
  // A name of blanks only would make an account nobody can name.
  if (name.empty() || email.empty() || name.size() > kMaxNameBytes || email.size() > kMaxEmailBytes) {
    return bll::ErrInvalidParam;
  }
  auto* repo = uc.BackgroundAdminUC.Repository();
  // The mail is looked up before the name: when both are taken, the answer is the one for the
  // mail.
  auto by_email = repo->CheckEmailIsExist(email);
  if (!by_email.ok()) return bll::ErrDatabaseError;
  if (by_email->found) return bll::ErrEmailAlreadyUsed;
  auto by_name = repo->CheckNameIsExist(name);
  if (!by_name.ok()) return bll::ErrDatabaseError;
  if (by_name->found) return bll::ErrNameAlreadyUsed;
  // Eight here, against the six that newPasswordRules asks for in later changes, so the helper
  // cannot stand in for this test.
  if (mirel::Len(password) < 8) return bll::ErrPasswordTooShort;
  if (!mirel::IsLetterNumber(password)) return bll::ErrOnlyLetterNumber;
  if (!mirel::IsEmail(email)) return bll::ErrEmailError;
  m::AuthUser a;
  a.user_name = name;
  a.email = email;
  // Only the derived hash is stored; ChangeOwnAdministratorPassword later checks a typed password
  // against it with PasswordMatches.
  a.password = mirel::Pbkdf2(password);
  a.is_superuser = false;
  a.date_joined = now;
  if (auto [id, s] = repo->CreateAuthUser(a); !s.ok()) return bll::NewDatabaseError(s.message());
  return std::nullopt;
}

// Changes a copy of the stored account and writes it once at the end, so a refused mail also
// leaves a valid new name unsaved. The account is read before the form's refusal is answered, so a
// failed read wins over a malformed form.
std::optional<Error> EditAdministrator(UseCases& uc, const m::AuthUser& caller, const std::string& id,
                                       const Outcome<AdministratorEdit>& edit) {
  if (!caller.is_superuser) return bll::ErrForbidden;
  auto* repo = uc.BackgroundAdminUC.Repository();
  auto stored = repo->GetAuthUserById(id);
  if (!stored.ok()) return bll::ErrDatabaseError;
  if (!edit.ok()) return edit.error();
  const std::optional<std::string>& name = edit.value().username;
  const std::optional<std::string>& email = edit.value().email;
  m::AuthUser changed = *stored;
  if (name) {
    std::string n = mirel::NvlStr(*name);
    // A name of blanks only would make an account nobody can name.
    if (n.empty() || n.size() > kMaxNameBytes) return bll::ErrInvalidParam;
    auto taken = repo->CheckNameIsExist(n);
    if (!taken.ok()) return bll::ErrDatabaseError;
    // The name may belong to the edited account itself, so sending it back unchanged is no
    // conflict.
    if (taken->found && taken->admin && taken->admin->id != stored->id) return bll::ErrNameAlreadyUsed;
    changed.user_name = n;
  }
  if (email) {
    std::string e = mirel::NvlStr(*email);
    if (e.size() > kMaxEmailBytes) return bll::ErrInvalidParam;
    if (!mirel::IsEmail(e)) return bll::ErrEmailError;
    auto taken = repo->CheckEmailIsExist(e);
    if (!taken.ok()) return bll::ErrDatabaseError;
    // A mail held by a user is a conflict in every case; one held by an administrator only when
    // that is another account.
    if (taken->found && (taken->user || (taken->admin && taken->admin->id != stored->id))) {
      return bll::ErrEmailAlreadyUsed;
    }
    changed.email = e;
  }
  if (!repo->UpdateAuthUser(changed).ok()) return bll::ErrDatabaseError;
  return std::nullopt;
}

// An id that is not found passes the first read and goes on to DeleteAuthUser, whose result then
// decides the answer.
std::optional<Error> DeleteAdministrator(UseCases& uc, const m::AuthUser& caller, const std::string& id) {
  if (!caller.is_superuser) return bll::ErrForbidden;
  auto* repo = uc.BackgroundAdminUC.Repository();
  auto target = repo->GetAuthUserById(id);
  if (!target.ok() && !domain::repos::IsNotFound(target.status())) return bll::ErrDatabaseError;
  // Without a superuser nobody could manage administrators any more, and
  // the first-superuser route stays closed once accounts exist.
  if (target.ok() && target->is_superuser) {
    auto all = repo->Administrators(nullptr);
    if (!all.ok()) return bll::ErrDatabaseError;
    // Counts the rows themselves, the target included: with two superusers the count is 2 and one
    // may go, with a single one it is 1 and the deletion is refused. Other targets skip this read.
    auto supers =
        std::count_if(all->rows.begin(), all->rows.end(), [](const m::AuthUser& a) { return a.is_superuser; });
    if (supers <= 1) {
      OSVIK_WARNINGF("[DeleteAdministrators] refused: %s is the last superuser\n", target->user_name.c_str());
      return bll::ErrForbidden;
    }
  }
  if (!repo->DeleteAuthUser(id).ok()) return bll::ErrDatabaseError;
  return std::nullopt;
}

// The new password's rules are tested before the old password, so a bad new one is reported even
// when the old one is wrong too.
std::optional<Error> ChangeOwnAdministratorPassword(UseCases& uc, const m::AuthUser& caller,
                                                    const Outcome<AdministratorPasswords>& body) {
  if (!body.ok()) return body.error();
  const AdministratorPasswords* p = &body.value();
  if (p->old_password.empty() || p->new_password.empty() || p->new_password2.empty() ||
      p->new_password2 != p->new_password) {
    return bll::ErrInvalidParam;
  }
  if (auto e = newPasswordRules(p->new_password)) return *e;
  // The caller's record carries the stored hash, so the typed old password is matched against it
  // without another read.
  if (!mirel::PasswordMatches(p->old_password, caller.password)) return bll::ErrPasswordIncorrect;
  m::AuthUser changed = caller;
  changed.password = mirel::Pbkdf2(p->new_password);
  if (auto s = uc.BackgroundAdminUC.Repository()->AlterPassword(changed); !s.ok()) {
    return bll::NewDatabaseError(s.message());
  }
  return std::nullopt;
}

// Here the superuser's rank takes the place of the old password, whose field is not looked at even
// if it is sent.
std::optional<Error> SetAdministratorPassword(UseCases& uc, const m::AuthUser& caller, const std::string& id,
                                              const Outcome<AdministratorPasswords>& body) {
  if (!caller.is_superuser) return bll::ErrForbidden;
  if (!body.ok()) return body.error();
  const AdministratorPasswords* p = &body.value();
  if (p->new_password.empty() || p->new_password2.empty() || p->new_password2 != p->new_password) {
    return bll::ErrInvalidParam;
  }
  if (auto e = newPasswordRules(p->new_password)) return *e;
  auto* repo = uc.BackgroundAdminUC.Repository();
  auto target = repo->GetAuthUserById(id);
  if (!target.ok()) return bll::ErrDatabaseError;
  target->password = mirel::Pbkdf2(p->new_password);
  if (auto s = repo->AlterPassword(*target); !s.ok()) return bll::NewDatabaseError(s.message());
  return std::nullopt;
}

Outcome<domain::repos::ListResult<m::NotificationRecord>> ListNotificationRecords(
    UseCases& uc, const NotificationRecordListRequest& ask) {
  if (ask.paging_error) return bll::ErrInvalidParam;
  domain::repos::Query q = ask.query;
  if (!ask.order_by.empty()) {
    auto key = notificationSortKey(ask.order_by);
    if (!key) return bll::ErrInvalidParam;
    // Replaces any orders the query brought; an empty order_by leaves those as they are.
    q.orders = {*key};
  }
  auto list = uc.BackgroundAdminUC.Repository()->GetNotificationRecord(&q);
  if (!list.ok()) return bll::NewDatabaseError(list.status().message());
  return std::move(list).value();
}

}  // namespace bll::ops
