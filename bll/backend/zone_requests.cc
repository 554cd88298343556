// Reading the zone and node requests.
#include "bll/backend/zone_requests.h"

#include "bll/backend/bind.h"
#include "bll/backend/params.h"

namespace bll::backend {
namespace {

// The body's members `fields`, in order, into `out`, or the first refusal.
template <class T, class Field>
std::optional<bll::Error> readFields(const nlohmann::json& body, T* out,
                                     std::initializer_list<std::pair<const char*, Field T::*>> fields) {
  // The table names fields by pointer to member, so it does not depend on a particular record;
  // out->*member picks the field in this one. Reading stops at the first refusal, in the table's
  // order.
  for (const auto& [key, member] : fields) {
    if (auto e = ReadField(body, key, &(out->*member))) return e;
  }
  return std::nullopt;
}

// The bound body read into a T by `read`, or the first refusal.
template <class T, class Read>
bll::Outcome<T> readZoneBody(const platform::http::Request& req, Read read) {
  // The JSON stays in this local while `read` works on it, and a refusal drops the partly filled
  // T.
  auto body = BindJson(req);
  if (!body.ok()) return body.error();
  T out;
  if (auto e = read(body.value(), &out)) return *e;
  return out;
}

}  // namespace

bll::Outcome<ops::ZoneListRequest> ReadZoneListRequest(const platform::http::Request& req) {
  ops::ZoneListRequest ask;
  auto page = GetPagination(req);
  // The paging error is wrapped anew as an invalid-parameter error around its text, where the user
  // and blacklist lists return it unchanged.
  if (page.error) return bll::NewInvalidParamError(page.error->Text());
  if (page.pagination) std::tie(ask.limit, ask.offset) = page.pagination->LimitOffset();
  ask.filter = req.Query("filter");
  ask.company_id = req.Query("company");
  // An empty or absent "type" leaves ask.type at its default; "type=3" sets it to 3, and a value
  // that does not parse ends the reading with the parser's error.
  if (const std::string type = req.Query("type"); !type.empty()) {
    auto t = ParseInteger(type);
    if (!t.ok()) return t.error();
    ask.type = t.value();
  }
  ask.order_by = req.Query("order_by");
  return ask;
}

bll::Outcome<domain::models::Zone> ReadZoneFormRequest(const platform::http::Request& req) {
  using Z = domain::models::Zone;
  return readZoneBody<Z>(req, [](const nlohmann::json& j, Z* z) -> std::optional<bll::Error> {
    // One table can hold only fields of one type, so the strings are read together and "type"
    // separately after them. A bad string is therefore reported before a bad "type".
    if (auto e = readFields<Z, std::string>(j, z,
                                            {{"id", &Z::id},
                                             {"name", &Z::name},
                                             {"host", &Z::host},
                                             {"description", &Z::description},
                                             {"secret_key", &Z::secret_key}})) {
      return e;
    }
    return ReadField(j, "type", &z->type);
  });
}

bll::Outcome<ops::ZoneEdit> ReadZoneEditRequest(const platform::http::Request& req) {
  using E = ops::ZoneEdit;
  return readZoneBody<E>(req, [](const nlohmann::json& j, E* edit) -> std::optional<bll::Error> {
    // The same keys as the zone form but without "id", which is not looked up in an edit. The
    // fields are optionals, so an absent member differs from an empty text.
    if (auto e = readFields<E, std::optional<std::string>>(j, edit,
                                                           {{"name", &E::name},
                                                            {"host", &E::host},
                                                            {"description", &E::description},
                                                            {"secret_key", &E::secret_key}})) {
      return e;
    }
    // Its result is the reader's result: nullopt here means that the whole body was read.
    return ReadField(j, "type", &edit->type);
  });
}

bll::Outcome<ops::NodeEdit> ReadNodeEditRequest(const platform::http::Request& req) {
  using N = ops::NodeEdit;
  return readZoneBody<N>(req, [](const nlohmann::json& j, N* edit) -> std::optional<bll::Error> {
    // Two tables because the texts and the bandwidths differ in type. The texts go first, so with
    // "description" and "rx_bandwidth" both of the wrong type the refusal is for "description".
    if (auto e = readFields<N, std::optional<std::string>>(
            j, edit, {{"public_address", &N::public_address}, {"description", &N::description}})) {
      return e;
    }
    return readFields<N, std::optional<int64_t>>(
        j, edit, {{"rx_bandwidth", &N::rx_bandwidth}, {"tx_bandwidth", &N::tx_bandwidth}});
  });
}

}  // namespace bll::backend
