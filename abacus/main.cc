// The data query service: dashboard figures from the report tables.
#include "abacus/service.h"

int main(int argc, char** argv) { return abacus::RunService(argc, argv); }
