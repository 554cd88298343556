// Fields and answer form of zones.
#include "domain/models/zone.h"

namespace domain::models {

const FieldList<Zone>& Zone::Fields() {
  using R = Zone;
  static const FieldList<R> f{
      F("ID", "id", &R::id),
      F("Name", "name", &R::name),
      F("Host", "host", &R::host),
      F("Description", "description", &R::description),
      Secret("SecretKey", &R::secret_key),
      F("Type", "type", &R::type),
      Time("CreateAt", nullptr, &R::create_at),
      Time("UpdateAt", nullptr, &R::update_at),
  };
  return f;
}

void to_json(Json& j, const Zone& r) {
  j = Json::object();
  AnswerFields(r, Zone::Fields(), j);
}

}  // namespace domain::models
