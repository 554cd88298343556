// A company's name and presentation as an edit changes them: the name
// (trimmed, 1 to 255 bytes, no other company's), the short name (no other
// company's unless empty), the picture URL and the description (trimmed,
// at most 255 bytes each); none longer than its column holds.
#pragma once

#include <optional>
#include <string>

#include "bll/error.h"
#include "domain/repos/repositories.h"

namespace bll::ops {

// The members an edit gives; an absent one leaves the value as it is.
struct CompanyPresentation {
  std::optional<std::string> name, short_name, pic_url, description;
};

// Whether a trimmed text may be stored in the company table's `column`: at
// most 255 bytes and no more characters than the column is declared with
// (24 for "name" and "short_name").
bool FitsCompanyColumn(const std::string& text, const char* column);

// Checks the given members in the order name, short name, picture URL,
// description and writes each into *company (whose id tells the company's
// own name from another's). The first that breaks its rule is the answer
// and *company is left as it was: 400/107 "Name is invalid", "shortName is
// invalid", "PicUrl is invalid" or "Description is invalid"; 500/151
// "database error" when a name lookup fails; 500/298 when another company
// has the name or the (non-empty) short name. Nothing is written.
std::optional<bll::Error> ApplyCompanyPresentation(domain::repos::ICompanyRepo& companies,
                                                   const CompanyPresentation& edit, domain::models::Company* company);

}  // namespace bll::ops
