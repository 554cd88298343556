// The picture upload of the platform back end.
#pragma once

#include "admin/api/controllers/controller.h"

namespace admin::api::controllers {

// UploadPic.
void BindPictures(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
