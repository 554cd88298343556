// The zone service program: zone [--conf-dir DIR] [--exschd-profile FILE].
#include "node_schedule/node_schedule.h"
#include "zone/app/startup.h"

int main(int argc, char** argv) {
  zone::app::StartupHooks hooks;
  hooks.start_ex_scheduler = [](const std::string& profile, zone::service::Services& services) {
    return node_schedule::StartForZone(profile, services);
  };
  return zone::app::Run(argc, argv, hooks);
}
