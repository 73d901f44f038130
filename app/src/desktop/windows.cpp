/*
 * Finds, opens, moves and raises the application's windows by label and answers with an address or
 * a plain error text. A lookup and the creation that may follow it run in one piece on the main
 * thread through on_main, so no other opening slips in between. An address is trimmed and, before
 * a window is made for it, checked by check_absolute_url. The two commands near the end load the
 * configuration first and then use the same paths.
 */
#include "desktop/windows.hpp"

#include <fmt/format.h>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "common/log_targets.hpp"
#include "logs/log.hpp"

namespace zarvo_pos::windows {
namespace logs = zarvo_core::logs;
using zarvo_core::config::AppConfig;

namespace {

constexpr std::string_view kTarget = targets::kLib;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A minimised window is restored first and focused last. The results are dropped: a window that
// closed in the meantime leaves nothing to raise.
void bring_forward(shell::Window& w) {
  (void)w.unminimize();
  (void)w.show();
  (void)w.set_focus();
}

template <class F>
auto on_main(shell::Shell& shell, F&& f) -> decltype(f()) {
  std::optional<decltype(f())> out;
  // The work fills out by reference, so call_on_main has to be finished with it when it returns:
  // out is read straight after. The optional spares the result type a default value.
  shell.call_on_main([&] { out.emplace(f()); });
  return std::move(*out);
}

std::string invalid_url(std::string_view address, const std::string& reason) {
  return fmt::format("`{}` is not a valid URL: {}", address, reason);
}

}  // namespace

shell::WindowSpec main_window_spec() {
  shell::WindowSpec s;
  s.label = "main";
  s.url = std::string(shell::kEmbeddedEntry);
  s.title = "zarvo-pos";
  s.width = 1040;
  s.height = 760;
  s.min_width = 720;
  s.min_height = 560;
  return s;
}

// Walks the text by hand. The scheme starts with a letter and ends at the first colon, so
// till/pos, having no colon, is relative. Blanks and control characters are refused anywhere. The
// schemes listed below are checked on to host and port; for others a well-formed scheme is enough.
std::expected<void, std::string> check_absolute_url(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0]))
    return std::unexpected(std::string("relative URL without a base"));
  for (char c : text.substr(0, colon))
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
      return std::unexpected(std::string("relative URL without a base"));
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f || c == ' ') return std::unexpected(std::string("invalid character"));
  std::string scheme(text.substr(0, colon));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    std::string_view rest = text.substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    const auto end = rest.find_first_of("/?#\\");
    std::string_view authority = rest.substr(0, end);
    // The last @ ends the user part: from u@till:8443/pos the authority is u@till:8443, the host
    // till and the port 8443.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // A bracketed IPv6 host has colons of its own, so it is not cut at the first one.
    if (!host.starts_with('[')) host = host.substr(0, host.find(':'));
    if (host.empty()) return std::unexpected(std::string("empty host"));
    if (!authority.starts_with('[') && authority.find(':') != std::string_view::npos) {
      const auto port = authority.substr(authority.find(':') + 1);
      for (char c : port)
        if (!is_digit(c)) return std::unexpected(std::string("invalid port number"));
      // The length is tested first, so std::stoul sees at most five digits and cannot overflow; an
      // empty port, on which it would throw, never reaches it. 65535 passes, 65536 does not.
      if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535))
        return std::unexpected(std::string("invalid port number"));
    }
  }
  return {};
}

void open_in_browser(shell::Shell& shell, const std::string& url) {
  if (auto r = shell.open_url(url); !r)
    logs::warn(kTarget, "could not open link in the browser", {{"url", url}, {"error", r.error()}});
}

Text show_pos_at(shell::Shell& shell, AppState& state, std::string_view address,
                 const std::optional<std::string>& token) {
  const std::string trimmed(zarvo_core::text::trim_white_space(address));
  if (trimmed.empty()) return std::unexpected(std::string(kNoPosUrl));
  return on_main(shell, [&]() -> Text {
    auto lock = state.pos_window_lock.lock();
    if (!lock) return std::unexpected(std::string(kPoisonedLockText));
    if (auto pos = shell.window("pos")) {
      bring_forward(*pos);
      return trimmed;
    }
    if (auto ok = check_absolute_url(trimmed); !ok) return std::unexpected(invalid_url(trimmed, ok.error()));
    std::string url = trimmed;
    // A fragment already there gives way to the token: till/pos#old with token T becomes
    // till/pos#token=T. Only url carries it; the log line and the returned address use trimmed.
    if (token) url = url.substr(0, url.find('#')) + "#token=" + *token;
    shell::WindowSpec spec;
    spec.label = "pos";
    spec.url = url;
    spec.title = "Zarvo POS";
    spec.width = 1280;
    spec.height = 860;
    spec.min_width = 900;
    spec.min_height = 600;
    // The lambda keeps a reference to shell, which must outlive the window.
    spec.on_new_window = [&shell](std::string target) { open_in_browser(shell, target); };
    if (auto w = shell.create_window(spec); !w)
      return std::unexpected(fmt::format("could not open the POS window: {}", w.error()));
    logs::info(kTarget, "POS window opened", {{"url", trimmed}});
    return trimmed;
  });
}

Text show_order_monitor(shell::Shell& shell, const AppConfig& config) {
  std::string base(zarvo_core::text::trim_white_space(config.pos_url));
  if (base.empty()) return std::unexpected(std::string(kNoPosUrl));
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Trailing slashes are gone by now, so till/pos// gives till/pos/order.
  const std::string address = base + "/order";
  return on_main(shell, [&]() -> Text {
    // With neither window open, or when the displays cannot be read, the list stays empty and the
    // answer is the same as for a single display.
    auto reference = shell.window("order_monitor");
    if (!reference) reference = shell.window("main");
    std::vector<shell::Display> displays;
    if (reference)
      if (auto d = shell.displays(); d) displays = std::move(*d);
    if (displays.size() < 2) return std::unexpected(std::string("No second monitor detected."));
    // The first display stands unless the agent window's own is known; then the first one with
    // another origin is taken: with the agent on 0,0 and displays at 0,0 and 1920,0 it is the
    // second. chosen points into displays, which must not change from here on.
    const shell::Display* chosen = &displays.front();
    if (auto main = shell.window("main")) {
      if (auto current = main->current_display(); current && *current) {
        for (const auto& d : displays)
          if (d.x != (*current)->x || d.y != (*current)->y) {
            chosen = &d;
            break;
          }
      }
    }
    if (auto monitor = shell.window("order_monitor")) {
      (void)monitor->move_to(chosen->x, chosen->y);
      (void)monitor->resize(chosen->width, chosen->height);
      (void)monitor->show();
      (void)monitor->set_focus();
      return address;
    }
    if (auto ok = check_absolute_url(address); !ok) return std::unexpected(invalid_url(address, ok.error()));
    // Displays come in physical pixels and the spec wants logical ones: 3840 wide at scale 2 opens
    // 1920 wide. move_to and resize above take the physical values. A scale of zero or less counts
    // as 1, so the division holds.
    const double scale = chosen->scale > 0 ? chosen->scale : 1.0;
    shell::WindowSpec spec;
    spec.label = "order_monitor";
    spec.url = address;
    spec.title = "Zarvo — Order Monitor";
    spec.position = std::pair{static_cast<int>(chosen->x / scale), static_cast<int>(chosen->y / scale)};
    spec.width = static_cast<unsigned>(chosen->width / scale);
    spec.height = static_cast<unsigned>(chosen->height / scale);
    spec.bridge = false;
    if (auto w = shell.create_window(spec); !w)
      return std::unexpected(fmt::format("could not open the order monitor window: {}", w.error()));
    logs::info(kTarget, "order monitor window opened on the second display", {{"url", address}});
    return address;
  });
}

Text show_agent_ui(shell::Shell& shell) {
  return on_main(shell, [&]() -> Text {
    // show_main goes through call_on_main again from the main thread, so nested work has to run at
    // once; waiting for the loop here would never end.
    tray::show_main(shell);
    auto main = shell.window("main");
    if (!main) return std::unexpected(std::string("no main window"));
    return main->url();
  });
}

Text open_pos(shell::Shell& shell, AppState& state, bool reload) {
  auto config = state.config.current();
  if (!config) return std::unexpected(config.error());
  if (reload) {
    // Three outcomes: nullopt means there is no window to reload and the normal opening below
    // takes over; an inner error or address is final and goes back to the caller.
    auto reopened = on_main(shell, [&]() -> std::optional<Text> {
      auto pos = shell.window("pos");
      if (!pos) return std::nullopt;
      const std::string trimmed(zarvo_core::text::trim_white_space(config->pos_url));
      if (auto ok = check_absolute_url(trimmed); !ok)
        return Text(std::unexpected(invalid_url(trimmed, ok.error())));
      if (auto nav = pos->navigate(trimmed); !nav)
        return Text(std::unexpected(fmt::format("could not reopen the POS: {}", nav.error())));
      bring_forward(*pos);
      logs::info(kTarget, "POS window reopened", {{"url", trimmed}});
      return Text(trimmed);
    });
    if (reopened) return std::move(*reopened);
  }
  // The window is looked for again inside, so one opened since the check above is raised and not
  // doubled.
  return show_pos_at(shell, state, config->pos_url, std::nullopt);
}

Text open_order_monitor(shell::Shell& shell, AppState& state) {
  auto config = state.config.current();
  if (!config) return std::unexpected(config.error());
  return show_order_monitor(shell, *config);
}

}  // namespace zarvo_pos::windows

namespace zarvo_pos::tray {

void show_main(shell::Shell& shell) {
  shell.call_on_main([&] {
    auto main = shell.window("main");
    if (!main) {
      zarvo_core::logs::warn(targets::kTray, "no main window to show");
      return;
    }
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
  });
}

}  // namespace zarvo_pos::tray
