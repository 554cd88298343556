// A running average of many samples in bounded memory: samples gather in a
// stage, and every full stage folds into one stage mean.
#pragma once

#include <cstdint>
#include <vector>

namespace transfer::core {

struct StageAvg {
  int stage_cnt = 1000;                // "StageCnt": samples per stage
  std::vector<uint64_t> values;        // "Values": samples not yet folded
  std::vector<uint64_t> stage_values;  // "StageValues": one integer mean per full stage

  // Appends v; once values holds stage_cnt samples or more, their integer
  // mean goes to stage_values and values empties.
  void Input(uint64_t v);
  // The integer mean of every sample, a stage counting as stage_cnt samples
  // of its mean; 0 without samples. Unsigned 64-bit arithmetic throughout.
  uint64_t CalcAvg() const;
};

}  // namespace transfer::core
