// The company back end's sign-in: captchas, sign-in through the management
// service, token renewal, sign-out and the caller's own password.
#pragma once

#include "company/api/controllers/controller.h"

namespace company::api::controllers {

// Binds NewCaptcha, VerifyCaptcha, GetCaptchaImg, Login, TokenRefresh,
// Logout and Password.
void BindSession(bll::backend::RouteTable& table, const Deps& deps);

}  // namespace company::api::controllers
