// The admin program's shutdown while its worker runs an export.
#include "admin/tests/shutdown_world.h"

namespace admin::testing {
namespace {

TEST_F(ShutdownWorld, LongExportIsCancelledBeforeTheStoresClose) { ExpectLongExportCancelledBeforeTheStoresClose(); }

TEST_F(ShutdownWorld, ShortExportIsSavedBeforeTheStoresClose) { ExpectShortExportSavedBeforeTheStoresClose(); }

}  // namespace
}  // namespace admin::testing
