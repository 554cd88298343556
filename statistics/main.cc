// The statistics job: aggregates the transfer logs of every ended hour into
// the report tables, then exits.
#include "statistics/job.h"

int main(int argc, char** argv) { return statistics::RunJob(argc, argv); }
