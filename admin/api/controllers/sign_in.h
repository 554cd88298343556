// The platform back end's first contact: installation information, the
// first administrator, image captchas, sign-in, token renewal and sign-out.
#pragma once

#include "admin/api/controllers/controller.h"

namespace admin::api::controllers {

// Binds GetInformation, CreateSuperUser, GetCaptcha, VerifyCaptcha,
// GetCaptchaImg, Login, TokenRefresh and Logout.
void BindSignIn(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace admin::api::controllers
