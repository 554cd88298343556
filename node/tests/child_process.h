// The node tests run programs through the shared test helper's ChildProcess.
#pragma once

#include "testing/child_process.h"

namespace nodetest {

using ChildProcess = testing_util::ChildProcess;

}  // namespace nodetest
