// The zone service program: zone [--conf-dir DIR] [--exschd-profile FILE].
#include "node_schedule/node_schedule.h"
#include "zone/app/startup.h"

int main(int argc, char** argv) {
  zone::app::StartupHooks hooks;
  hooks.start_ex_scheduler = [](const std::string& profile, zone::service::Services& services) {
    node_schedule::Options options;
    options.spawn = services.spawn;  // its alerts count among the work a stop waits for
    return node_schedule::StartForZone(profile, services, options);
  };
  return zone::app::Run(argc, argv, hooks);
}
