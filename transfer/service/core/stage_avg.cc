// StageAvg: fold full stages, weigh each as stage_cnt samples.
#include "transfer/service/core/stage_avg.h"

#include <cstddef>
#include <numeric>

namespace transfer::core {

// Keeps a mean over a growing stream by folding full stages and weighing their means together with
// the unfolded rest.
void StageAvg::Input(uint64_t v) {
  values.push_back(v);
  if (stage_cnt > 0 && values.size() >= static_cast<size_t>(stage_cnt)) {
    uint64_t sum = std::accumulate(values.begin(), values.end(), uint64_t{0});
    stage_values.push_back(sum / values.size());
    values.clear();
  }
}

uint64_t StageAvg::CalcAvg() const {
  const uint64_t cnt = stage_cnt > 0 ? static_cast<uint64_t>(stage_cnt) : 0;
  const uint64_t n = values.size() + cnt * stage_values.size();
  if (n == 0) return 0;
  uint64_t stages = std::accumulate(stage_values.begin(), stage_values.end(), uint64_t{0});
  uint64_t rest = std::accumulate(values.begin(), values.end(), uint64_t{0});
  // With stage_cnt 3 and samples 1, 2, 6, 9 the stage mean is 3, so this gives (3 * 3 + 9) / 4 =
  // 4.
  return (cnt * stages + rest) / n;
}

}  // namespace transfer::core
