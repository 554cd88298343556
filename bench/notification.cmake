# Mails per second of a package event against the SMTP stand-in.
add_executable(notification_events_load ${CMAKE_CURRENT_LIST_DIR}/notification_events_load.cc)
target_link_libraries(notification_events_load PRIVATE zerin_notification zerin_testing_smtp zerin_testing_admin_schema)
target_compile_definitions(notification_events_load PRIVATE NOTIFICATION_SOURCE_DIR="${CMAKE_SOURCE_DIR}/notification")
