// The transfer node program: node [--conf-dir DIR] [--rm-script PATH]
// [--host-root DIR] [--metadata-url URL].
#include "node/app/startup.h"
#include "node/app/task_factory.h"

int main(int argc, char** argv) { return node::app::Main(argc, argv, node::app::MakeNodeTasks); }
