// The company presentation rules.
#include "bll/ops/company_presentation.h"

#include "bll/ops/column_fit.h"
#include "domain/models/tables.h"
#include "mirel/utils/convert.h"

namespace bll::ops {

namespace {
// Works on a copy of the company: each given text is trimmed, measured and stored in the copy,
// which replaces the caller's company only after the last check has passed. The name and the short
// name are also looked up in the repository, after their length check, and the id decides whether
// a match is the company itself.
constexpr size_t kMaxBytes = 255;

// The name lookup's answer: 500/298 for another company's, 500/151 for a
// failed lookup.
std::optional<bll::Error> takenByAnother(const domain::repos::Result<domain::models::Company>& other,
                                         const std::string& own_id) {
  // A lookup that finds nothing is a failed status too, so it is sorted out first; otherwise a
  // free name would be answered as a database error.
  if (!other.ok()) {
    if (domain::repos::IsNotFound(other.status())) return std::nullopt;
    return bll::ErrDatabaseError;
  }
  if (other->id != own_id) return bll::ErrNameAlreadyUsed;
  return std::nullopt;
}
}  // namespace

bool FitsCompanyColumn(const std::string& text, const char* column) {
  // Bytes and characters are limited separately. For a 24-character column the characters decide:
  // 25 ASCII letters pass the byte test and fail the second, while 24 four-byte characters are
  // only 96 bytes.
  return text.size() <= kMaxBytes && FitsColumn(domain::models::CompanyTable().schema(), column, text);
}

std::optional<bll::Error> ApplyCompanyPresentation(domain::repos::ICompanyRepo& companies,
                                                   const CompanyPresentation& edit, domain::models::Company* company) {
  domain::models::Company c = *company;
  if (edit.name) {
    std::string name = mirel::NvlStr(*edit.name);
    if (name.empty() || !FitsCompanyColumn(name, "name")) return bll::NewInvalidParamError("Name is invalid");
    if (auto e = takenByAnother(companies.GetByName(name), c.id)) return e;
    c.name = name;
  }
  const struct {
    const std::optional<std::string>& given;
    std::string* out;
    const char* column;
    const char* refusal;
  } texts[] = {{edit.short_name, &c.short_name, "short_name", "shortName is invalid"},
               {edit.pic_url, &c.pic_url, "pic_url", "PicUrl is invalid"},
               {edit.description, &c.description, "description", "Description is invalid"}};
  for (const auto& t : texts) {
    if (!t.given) continue;
    std::string v = mirel::NvlStr(*t.given);
    if (!FitsCompanyColumn(v, t.column)) return bll::NewInvalidParamError(t.refusal);
    *t.out = v;
  }
  // The short name is unique too; a company may keep its own, and any
  // number may have none.
  if (edit.short_name && !c.short_name.empty() && c.short_name != company->short_name) {
    if (auto e = takenByAnother(companies.GetByShortName(c.short_name), c.id)) return e;
  }
  *company = std::move(c);
  return std::nullopt;
}

}  // namespace bll::ops
