// The zone service program: zone [--conf-dir DIR].
#include "zone/app/startup.h"

int main(int argc, char** argv) { return zone::app::Run(argc, argv); }
