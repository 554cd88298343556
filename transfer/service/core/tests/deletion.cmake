# Tests of package deletion, the delayed real deletion with archive copies
# and package expiry.
zerin_add_test(transfer_core_deletion_test
  SOURCES deletion_fixture.cc package_delete_test.cc real_delete_test.cc package_expires_test.cc
  LIBS zerin_transfer_core_testing nlohmann_json::nlohmann_json LABELS transfer)
