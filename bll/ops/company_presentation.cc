// The company presentation rules.
#include "bll/ops/company_presentation.h"

#include "mirel/utils/convert.h"

namespace bll::ops {

namespace {
constexpr size_t kMaxBytes = 255;
}  // namespace

std::optional<bll::Error> ApplyCompanyPresentation(domain::repos::ICompanyRepo& companies,
                                                          const CompanyPresentation& edit,
                                                          domain::models::Company* company) {
  domain::models::Company c = *company;
  if (edit.name) {
    std::string name = mirel::NvlStr(*edit.name);
    if (name.empty() || name.size() > kMaxBytes) return bll::NewInvalidParamError("Name is invalid");
    auto other = companies.GetByName(name);
    if (!other.ok() && !domain::repos::IsNotFound(other.status())) return bll::ErrDatabaseError;
    if (other.ok() && other->id != c.id) return bll::ErrNameAlreadyUsed;
    c.name = name;
  }
  const struct {
    const std::optional<std::string>& given;
    std::string* out;
    const char* refusal;
  } texts[] = {{edit.short_name, &c.short_name, "shortName is invalid"},
               {edit.pic_url, &c.pic_url, "PicUrl is invalid"},
               {edit.description, &c.description, "Description is invalid"}};
  for (const auto& t : texts) {
    if (!t.given) continue;
    std::string v = mirel::NvlStr(*t.given);
    if (v.size() > kMaxBytes) return bll::NewInvalidParamError(t.refusal);
    *t.out = v;
  }
  *company = std::move(c);
  return std::nullopt;
}

}  // namespace bll::ops
