// A company administrator's pictures are named by his user id, so a second
// upload of one name replaces the first.
#include "company/api/controllers/pictures.h"

#include "bll/backend/answer.h"
#include "bll/ops/pictures.h"
#include "company/api/msg/errors.h"

namespace company::api::controllers {

void BindPictures(bll::backend::RouteTable& table, const Deps& deps) {
  table.BindOrDie("UploadPic", [deps](platform::http::Request& req, platform::http::Response& res) {
    auto r = bll::ops::UploadPicture(*deps.domain->Cases().PicUC.Repository(),
                                     {deps.profile->pic_path, deps.profile->pic_max_bytes}, Caller(req).id,
                                     bll::ops::ReadPictureForm(req));
    if (auto* e = std::get_if<msg::Error>(&r)) {
      msg::Answer(res, *e);
      return;
    }
    bll::backend::AnswerJson(res, {{"path", std::get<std::string>(r)}});
  });
}

}  // namespace company::api::controllers
