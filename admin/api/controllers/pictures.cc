// Pictures go below the picture directory, each upload under a new object
// id of its own.
#include "admin/api/controllers/pictures.h"

#include "admin/api/controllers/bind.h"
#include "bll/ops/pictures.h"
#include "mirel/utils/object_id.h"

namespace admin::api::controllers {

void BindPictures(bll::backend::RouteTable& table, const Deps& deps) {
  Bind(table, deps, "UploadPic", [deps](bll::UseCases& uc, const bll::ops::Scope&, platform::http::Request& req) {
    const std::string id = mirel::GetMongoObjectId();
    return Reply::Of(
        bll::ops::UploadPicture(*uc.PicUC.Repository(), {deps.profile->pic_path, deps.profile->pic_max_bytes}, id,
                                bll::ops::ReadPictureForm(req)),
        [](const std::string& path) {
          return nlohmann::ordered_json{{"path", path}};
        });
  });
}

}  // namespace admin::api::controllers
