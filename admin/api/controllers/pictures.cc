// Pictures go below the picture directory, each upload under a new object
// id of its own.
#include "admin/api/controllers/pictures.h"

#include "bll/backend/answer.h"
#include "bll/ops/pictures.h"
#include "mirel/utils/object_id.h"

namespace admin::api::controllers {

void BindPictures(bll::backend::RouteTable& table, const Deps& deps) {
  table.BindOrDie("UploadPic", [deps](platform::http::Request& req, platform::http::Response& res) {
    const std::string id = mirel::GetMongoObjectId();
    auto r = bll::ops::UploadPicture(*deps.domain->Cases().PicUC.Repository(),
                                     {deps.profile->pic_path, deps.profile->pic_max_bytes}, id,
                                     bll::ops::ReadPictureForm(req));
    if (auto* e = std::get_if<bll::Error>(&r)) {
      bll::backend::AnswerError(res, *e);
      return;
    }
    bll::backend::AnswerJson(res, {{"path", std::get<std::string>(r)}});
  });
}

}  // namespace admin::api::controllers
