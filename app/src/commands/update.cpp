// Page -> native: the self-update, step by step, as the agent interface drives it (check,
// download, install, then relaunch_for_update). Network and disk work: on the blocking pool.
#include "commands/handlers.hpp"

namespace zarvo_pos::commands {

Outcome updater_check(Context& c, const Args&) {
  return c.blocking([&]() -> Outcome {
    auto offer = c.shell.updater().check();
    if (!offer) return std::unexpected(offer.error());
    if (!*offer) return ok_null();
    zarvo_core::json::Value v = zarvo_core::json::Value::object();
    v.set("version", (*offer)->version);
    v.set("notes", (*offer)->notes);
    v.set("date", (*offer)->date);
    return ok(v);
  });
}

Outcome updater_download(Context& c, const Args&) {
  return c.blocking([&] { return answer(c.shell.updater().download()); });
}

Outcome updater_install(Context& c, const Args&) {
  return c.blocking([&] { return answer(c.shell.updater().install()); });
}

}  // namespace zarvo_pos::commands
