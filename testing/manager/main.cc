// zerin-manager: the management stand-in as a program, for the demo. Serves
// the document given with --config on 127.0.0.1 until SIGINT or SIGTERM and
// writes its port to --port-file (and "manager listening on" to stderr).
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "testing/manager/stand_in.h"

int main(int argc, char** argv) {
  std::string config;
  std::string port_file;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--config")
      config = argv[i + 1];
    else if (a == "--port-file")
      port_file = argv[i + 1];
  }
  if (config.empty()) {
    std::fprintf(stderr, "usage: zerin-manager --config FILE [--port-file FILE]\n");
    return 2;
  }
  std::ifstream in(config);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "zerin-manager: cannot read %s\n", config.c_str());
    return 1;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the server's threads inherit the mask
  manager::StandIn stand_in;
  if (auto s = stand_in.Start(text.str()); !s.ok()) {
    std::fprintf(stderr, "zerin-manager: %s\n", s.ToString().c_str());
    return 1;
  }
  if (!port_file.empty()) std::ofstream(port_file) << stand_in.port() << "\n";
  std::fprintf(stderr, "manager listening on %s\n", stand_in.BaseUrl().c_str());
  int sig = 0;
  sigwait(&set, &sig);
  stand_in.Stop();
  return 0;
}
