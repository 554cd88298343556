// The transfer service program.
#include "transfer/api/core_adapter.h"
#include "transfer/api/startup.h"

int main(int argc, char** argv) { return transfer::api::Run(argc, argv, transfer::api::NewCore); }
