// Logs from a thread while the program's static objects are being destroyed, after main has
// returned: log_teardown_probe DIR. Under AddressSanitizer any logger state freed by then is a
// reported use after free and a failed exit; otherwise every record lands in DIR's log file.
#include <thread>

#include "logs/dates.hpp"
#include "logs/file.hpp"
#include "logs/log.hpp"

namespace logs = zarvo_core::logs;

namespace {

// Made before main, so destroyed after every static object main's logging brought to life.
struct LogsDuringTeardown {
  ~LogsDuringTeardown() {
    std::thread worker([] {
      for (int i = 0; i < 100; ++i) logs::info("zarvo_core::probe", "print worker stopped", {{"i", i}});
    });
    worker.join();
  }
} teardown;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  logs::set_stderr(false);
  logs::install(logs::LogFile::open(argv[1], logs::today_local));
  // Every piece of the logger's state in use: a filter set twice, the default one, a writer.
  logs::set_filter(logs::Filter::defaults());
  logs::reload_filter_from_env();
  logs::info("zarvo_core::probe", "main returns");
  return 0;
}
