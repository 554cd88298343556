# Reads saved XLSX workbooks back for tests: cells, styles, widths.
add_library(zerin_testing_xlsx STATIC ${CMAKE_CURRENT_LIST_DIR}/xlsx_reader.cc)
target_link_libraries(zerin_testing_xlsx PUBLIC zerin_platform_base PRIVATE PkgConfig::MINIZIP pugixml::pugixml)
target_include_directories(zerin_testing_xlsx PUBLIC ${CMAKE_SOURCE_DIR})
