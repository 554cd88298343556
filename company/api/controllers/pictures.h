// The picture upload of the company back end.
#pragma once

#include "company/api/controllers/controller.h"

namespace company::api::controllers {

// UploadPic.
void BindPictures(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace company::api::controllers
