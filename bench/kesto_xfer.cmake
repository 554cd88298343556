# kesto-xfer: either role of the transfer library's UDP back end from the
# command line, for the two-process tests and the goodput figures.
add_executable(kesto-xfer ${CMAKE_CURRENT_LIST_DIR}/kesto_xfer.cc)
target_link_libraries(kesto-xfer PRIVATE zerin_kesto Threads::Threads)
