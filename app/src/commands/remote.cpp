// Page -> native: the control channel to the back office and activation by link.
#include "remote/remote.hpp"

#include "commands/handlers.hpp"
#include "remote/activation.hpp"

namespace zarvo_pos::commands {

Outcome ensure_control_channel(Context& c, const Args&) {
  return answer(remote::ensure_control_channel(remote::App{&c.shell, &c.state, c.launcher}));
}

Outcome open_pos_with_session(Context& c, const Args&) {
  return answer(activation::open_pos_with_session(c.shell, c.state, c.pending));
}

Outcome open_connect_page(Context& c, const Args&) { return answer(activation::open_connect_page(c.shell)); }

Outcome take_activation_key(Context& c, const Args&) {
  auto key = activation::take_activation_key(c.pending);
  return key ? ok(zarvo_core::json::Value(*key)) : ok_null();
}

}  // namespace zarvo_pos::commands
