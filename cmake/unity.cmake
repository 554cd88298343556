# Units that a unity build (ZERIN_UNITY) compiles on their own: the test
# programs' main(), which the linker takes from its library only for a
# program without one of its own (the benchmarks have theirs), and units
# that share a file-local name with another unit of their target (a helper
# or a test's constant of the same name), so the two cannot sit in one
# batch (a test is named by its program; with ZERIN_TEST_GROUPS that is
# the program of its folder that it is built into, so units of two test
# programs of one folder meet there too). Kept here, apart from the
# targets, so the modules' own lists stay as they are.
function(zerin_unity_exclusions)
  set(pairs
      zerin_testing_main testing/main.cc
      zerin_transfer_core transfer/service/core/package_job_manage.cc
      zerin_transfer_core transfer/service/core/task_manage.cc
      zerin_transfer_core transfer/service/core/real_delete.cc
      zerin_transfer_core transfer/service/core/package_job_events.cc
      zerin_transfer_api transfer/api/package_views.cc
      transfer_api_process_test transfer/api/tests/transfer_test.cc
      transfer_core_test transfer/service/core/tests/package_job_manage_test.cc
      transfer_core_deletion_test transfer/service/core/tests/real_delete_test.cc
      transfer_core_deletion_test transfer/service/core/tests/package_expires_test.cc
      admin_job_reports_test admin/tests/job_reports_test.cc
      admin_exports_test admin/tests/exports_test.cc
      admin_traffic_test admin/tests/traffic_test.cc
      company_reports_test company/tests/reports_test.cc
      kesto_checkpoint_test kesto/tests/checkpoint_test.cc
      kesto_ratecontroll_delivery_test kesto/tests/ratecontroll_delivery_test.cc
      kesto_ratecontroll_sharing_test kesto/tests/ratecontroll_sharing_test.cc)
  while(pairs)
    list(POP_FRONT pairs target file)
    zerin_test_program(program ${target})
    if(program)
      set(target ${program})
    endif()
    if(TARGET ${target})
      set_source_files_properties(${CMAKE_SOURCE_DIR}/${file} TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endwhile()
endfunction()
