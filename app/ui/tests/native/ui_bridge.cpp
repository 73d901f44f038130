// The page's named commands answered by the real shell core on a headless shell, for the page
// tests that check what the native side does with what the page sends (config.json written, bytes
// reaching a printer). Reads one call a line from stdin and writes replies and events to stdout:
//   in:  <id> TAB <command> TAB <arguments as JSON>
//   out: R TAB <id> TAB <1|0> TAB <reply JSON>     (0: the reply is the error text as a JSON string)
//        E TAB <event> TAB <payload JSON>
// The data directory is whatever XDG_CONFIG_HOME names. Ends when stdin closes.
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.hpp"
#include "state/state.hpp"
#include "support/headless.hpp"

namespace {

std::mutex out_mu;

void write_line(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::cout << line << '\n' << std::flush;
}

// JSON text never holds a raw line break or tab, so the fields can be split on tabs.
std::vector<std::string> split_tabs(const std::string& line, std::size_t parts) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (out.size() + 1 < parts) {
    auto tab = line.find('\t', start);
    if (tab == std::string::npos) break;
    out.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  out.push_back(line.substr(start));
  return out;
}

}  // namespace

int main() {
  using namespace zarvo_pos;
  auto shell = std::make_shared<shell::HeadlessShell>();
  AppState state;
  PendingKey pending;
  auto dispatcher = std::make_unique<commands::Dispatcher>(shell, state, pending);
  shell::Hooks hooks;
  hooks.deliver = [d = dispatcher.get()](shell::Call call) { d->handle(std::move(call)); };
  shell->set_hooks(hooks);

  std::atomic<bool> done{false};
  std::thread events([&] {
    std::size_t seen = 0;
    while (!done) {
      shell->wait_emitted(seen + 1, std::chrono::milliseconds(100));
      auto all = shell->emitted();
      for (; seen < all.size(); ++seen) write_line("E\t" + all[seen].event + "\t" + all[seen].payload);
    }
  });

  std::vector<std::thread> calls;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto f = split_tabs(line, 3);
    if (f.size() != 3) continue;
    // Each call waits on its own thread, so a slow one (a scan, a test print) holds up no other.
    calls.emplace_back([shell, id = f[0], command = f[1], args = f[2]] {
      auto reply = shell->invoke("main", std::string(shell::kEmbeddedOrigin), command, args).get();
      write_line("R\t" + id + "\t" + (reply.ok ? "1" : "0") + "\t" + reply.json);
    });
  }
  for (auto& t : calls) t.join();
  done = true;
  events.join();
  shell->set_hooks({});
  dispatcher.reset();
  return 0;
}
