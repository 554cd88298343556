// The statistics job's run: command line, profile, logger, single run,
// pools, Redis database, the two hourly passes and the release.
#pragma once

namespace statistics {

// Runs the job as the program does and returns its exit status: 2 for a
// command line the parser refuses (the usage is printed), else 0.
int RunJob(int argc, const char* const* argv);

}  // namespace statistics
