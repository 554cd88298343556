// A company administrator's pictures are named by his user id, so a second
// upload of one name replaces the first.
#include "company/api/controllers/pictures.h"

#include "bll/ops/pictures.h"
#include "company/api/controllers/bind.h"

namespace company::api::controllers {

void BindPictures(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "UploadPic", [deps](bll::UseCases& uc, const bll::ops::Scope&, platform::http::Request& req) {
    return Reply::Of(
        bll::ops::UploadPicture(*uc.PicUC.Repository(), {deps.profile->pic_path, deps.profile->pic_max_bytes},
                                Caller(req).id, bll::ops::ReadPictureForm(req)),
        [](const std::string& path) {
          return nlohmann::ordered_json{{"path", path}};
        });
  });
}

}  // namespace company::api::controllers
