// Writes numbered records through the real logger and daily log file at a fixed pace, so a test
// can run it under faketime across local midnight: log_probe DIR COUNT INTERVAL_MS
#include <chrono>
#include <cstdlib>
#include <thread>

#include "logs/dates.hpp"
#include "logs/file.hpp"
#include "logs/log.hpp"

namespace logs = zarvo_core::logs;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  logs::set_stderr(false);
  logs::install(logs::LogFile::open(argv[1], logs::today_local));
  const int count = std::atoi(argv[2]);
  const auto interval = std::chrono::milliseconds(std::atoi(argv[3]));
  for (int i = 0; i < count; ++i) {
    logs::info("zarvo_core::probe", "tick", {{"i", i}});
    std::this_thread::sleep_for(interval);
  }
  return 0;
}
