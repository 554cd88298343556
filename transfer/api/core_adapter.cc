// The transfer program's CorePort.
#include "transfer/api/core_adapter.h"

#include "transfer/api/unavailable_core.h"

namespace transfer::api {

std::unique_ptr<CorePort> NewCore(const App&) { return NewUnavailableCore(); }

}  // namespace transfer::api
