// The texts of the spreadsheet exports' cells: durations, sizes, speeds,
// times and the progress percentage. Pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace bll {

// "59s", "1m0s", "1h0m0s", "1d1h1m1s"; "" for a negative count.
std::string DurationFormat(int64_t seconds);
// Bytes as mebibytes with two decimals: "1.50".
std::string FileSizeFormatForMB(int64_t bytes);
// Bits per second: "1023bps", "1.00Kbps", "1.00Mbps", "1.00Gbps"; from
// 1024 Gbps on (and below 0) the plain number and "bps".
std::string SpeedFormat(int64_t bits_per_second);
// Bytes: "1023B", "1.50KB", "2.00MB", "3.00GB"; from 1 TiB on the plain
// number of bytes (at least two digits) and "B".
std::string FileFizeFormat(int64_t bytes);

// `unix_seconds` + `offset` in UTC as "2019-7-5 08:03:09" (month and day
// without leading zeros); "" for a time of 0 or less (before the offset).
std::string CellTime(int64_t unix_seconds, int64_t offset);
// The Duration cell: DurationFormat(finish - start), without any offset.
std::string CellDuration(int64_t start, int64_t finish);

// The whole-number percentage of `done` rows of `total`, as the quotient
// printed with six decimals and cut; 0 when total is 0 or less.
int64_t Percent(int64_t done, int64_t total);

}  // namespace bll
