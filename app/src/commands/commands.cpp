#include "commands/commands.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <future>

#include "remote/activation.hpp"
#include "commands/apkupdate.hpp"
#include "commands/backoffice_commands.hpp"
#include "commands/capabilities.hpp"
#include "till/config.hpp"
#include "json/write.hpp"
#include "commands/mbankpos.hpp"
#include "commands/printing_handlers.hpp"
#include "till/queue.hpp"
#include "remote/remote.hpp"
#include "commands/window_commands.hpp"

namespace zarvo_pos::commands {

namespace json = zarvo_core::json;

std::string fail(const zarvo_core::PrintError& e) { return e.message(); }
std::string fail(Poisoned) { return std::string(kPoisonedLockText); }

Outcome ok(const json::Value& v) { return json::write(v); }

shell::Reply reply(const Outcome& outcome) {
  if (outcome) return shell::Reply{true, *outcome};
  return shell::Reply{false, json::write(json::Value(outcome.error()))};
}

// ---------------------------------------------------------------------------------------------
// Arguments

const json::Value* Args::find(std::string_view key) const { return object_ ? object_->find(key) : nullptr; }

std::string Args::missing(std::string_view key) const {
  return fmt::format("command `{}`: missing required argument `{}`", command_, key);
}

std::string Args::invalid(std::string_view key, const std::string& why) const {
  return fmt::format("command `{}`: invalid argument `{}`: {}", command_, key, why);
}

Outcome Context::blocking(std::function<Outcome()> work) const {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto result = promise->get_future();
  runtime_.blocking().submit([promise, work = std::move(work), name = command_] {
    try {
      promise->set_value(work());
    } catch (const std::exception& e) {
      promise->set_value(std::unexpected(fmt::format("the blocking work of `{}` failed: {}", name, e.what())));
    } catch (...) {
      promise->set_value(std::unexpected(fmt::format("the blocking work of `{}` failed", name)));
    }
  });
  return result.get();
}

// ---------------------------------------------------------------------------------------------
// The commands

namespace {

template <class T>
Outcome from(const std::expected<T, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  if constexpr (std::is_void_v<T>)
    return ok_null();
  else
    return ok(json::Value(*r));
}

// Agent control

Outcome start_agent(Context& c, const Args&) { return from(agent_control::start_agent(c.shell, c.state, c.launcher)); }
Outcome stop_agent(Context& c, const Args&) { return from(agent_control::stop_agent(c.state)); }
Outcome restart_agent(Context& c, const Args&) {
  return from(agent_control::restart_agent(c.shell, c.state, c.launcher));
}

Outcome agent_status(Context& c, const Args&) {
  auto status = agent_control::agent_status(c.state);
  if (!status) return std::unexpected(status.error());
  return ok_record(*status);
}

Outcome agent_health_ipc(Context& c, const Args&) {
  auto health = agent_control::agent_health(c.state);
  if (!health) return std::unexpected(health.error());
  return ok(*health);
}

Outcome set_kitchen_paused(Context& c, const Args& a) {
  ZARVO_ARG(paused, a.required<bool>("paused"));
  return from(agent_control::set_kitchen_paused(c.state, paused));
}

Outcome update_gate(Context& c, const Args&) {
  auto gate = agent_control::update_gate(c.state);
  if (!gate) return std::unexpected(gate.error());
  return ok(*gate);
}

// Remote control and activation

remote::App remote_app(Context& c) { return remote::App{&c.shell, &c.state, c.launcher}; }

Outcome ensure_control_channel(Context& c, const Args&) { return from(remote::ensure_control_channel(remote_app(c))); }

Outcome open_pos_with_session(Context& c, const Args&) {
  return from(activation::open_pos_with_session(c.shell, c.state, c.pending));
}

Outcome open_connect_page(Context& c, const Args&) { return from(activation::open_connect_page(c.shell)); }

Outcome take_activation_key(Context& c, const Args&) {
  auto key = activation::take_activation_key(c.pending);
  return key ? ok(json::Value(*key)) : ok_null();
}

// Configuration and logs

Outcome load_config(Context& c, const Args&) {
  auto config = config_commands::load_config(c.state.config);
  if (!config) return std::unexpected(config.error());
  return config->to_json(json::Style::Compact);
}

Outcome save_config(Context& c, const Args& a) {
  ZARVO_ARG(config, a.required<zarvo_core::config::AppConfig>("config"));
  auto problems = config_commands::save_config(c.state.config, config);
  if (!problems) return std::unexpected(problems.error());
  json::Writer w;
  w.begin_array();
  for (const auto& p : *problems) p.serialize(w);
  w.end_array();
  return w.take();
}

Outcome config_location(Context&, const Args&) { return ok(json::Value(config_commands::config_location())); }

Outcome log_ipc(Context&, const Args& a) {
  ZARVO_ARG(level, a.required<std::string>("level"));
  ZARVO_ARG(message, a.required<std::string>("message"));
  config_commands::log_ipc(level, message);
  return ok_null();
}

Outcome open_logs(Context& c, const Args&) { return from(config_commands::open_logs(c.shell)); }

Outcome tail_logs(Context&, const Args& a) {
  ZARVO_ARG(lines, a.optional<std::uint64_t>("lines"));
  return ok(json::Value(config_commands::tail_logs(lines)));
}

Outcome app_version(Context& c, const Args&) { return ok(json::Value(config_commands::app_version(c.shell))); }

Outcome is_dev(Context&, const Args&) { return "false"; }

// Queue

Outcome queue_list(Context&, const Args&) {
  auto rows = queue_commands::queue_list();
  if (!rows) return std::unexpected(rows.error());
  return queue_commands::to_json(*rows, json::Style::Compact);
}

Outcome queue_reprint(Context& c, const Args& a) {
  ZARVO_ARG(id, a.required<std::string>("id"));
  return from(queue_commands::queue_reprint(id, &c.state));
}

Outcome queue_discard(Context&, const Args& a) {
  ZARVO_ARG(id, a.required<std::string>("id"));
  ZARVO_ARG(queue_name, a.optional<std::string>("queueName"));
  return from(queue_commands::queue_discard(id, queue_name));
}

Outcome queue_clear(Context&, const Args&) { return from(queue_commands::queue_clear()); }

// Android-only and card payments: the arguments are read all the same, so a malformed call
// learns about its arguments first.

Outcome zizud_available(Context&, const Args&) { return "false"; }

Outcome zizud_void(Context&, const Args& a) {
  ZARVO_ARG(trace_no, a.required<std::string>("traceNo"));
  ZARVO_ARG(print_receipt, a.required<bool>("printReceipt"));
  return std::unexpected(std::string(mbankpos::kAndroidOnly));
}

Outcome zizud_lookup_invoice(Context&, const Args& a) {
  ZARVO_ARG(invoice_id, a.required<std::string>("invoiceId"));
  return std::unexpected(std::string(mbankpos::kAndroidOnly));
}

Outcome zizud_pay(Context&, const Args& a) {
  ZARVO_ARG(amount, a.required<std::string>("amount"));
  ZARVO_ARG(invoice_id, a.required<std::string>("invoiceId"));
  ZARVO_ARG(print_receipt, a.required<bool>("printReceipt"));
  return std::unexpected(std::string(mbankpos::kAndroidOnly));
}

Outcome android_update_install(Context&, const Args& a) {
  ZARVO_ARG(url, a.required<std::string>("url"));
  return std::unexpected(std::string(apkupdate::kAndroidOnly));
}

Outcome android_update_open_settings(Context&, const Args&) { return ok_null(); }
Outcome android_update_can_install(Context&, const Args&) { return apkupdate::can_install() ? "true" : "false"; }
Outcome android_update_check(Context&, const Args&) { return ok_record(apkupdate::check()); }

// The self-update, step by step: network and disk work on the blocking pool.

Outcome updater_check(Context& c, const Args&) {
  return c.blocking([&]() -> Outcome {
    auto offer = c.shell.updater().check();
    if (!offer) return std::unexpected(offer.error());
    if (!*offer) return ok_null();
    json::Value v = json::Value::object();
    v.set("version", (*offer)->version);
    v.set("notes", (*offer)->notes);
    v.set("date", (*offer)->date);
    return ok(v);
  });
}

Outcome updater_download(Context& c, const Args&) {
  return c.blocking([&] { return from(c.shell.updater().download()); });
}

Outcome updater_install(Context& c, const Args&) {
  return c.blocking([&] { return from(c.shell.updater().install()); });
}

using enum Mode;

constexpr std::array kTable{
    Command{"start_agent", Immediate, start_agent},
    Command{"stop_agent", Immediate, stop_agent},
    Command{"restart_agent", Immediate, restart_agent},
    Command{"agent_status", Immediate, agent_status},
    Command{"agent_health_ipc", Immediate, agent_health_ipc},
    Command{"set_kitchen_paused", Immediate, set_kitchen_paused},
    Command{"update_gate", Immediate, update_gate},
    Command{"ensure_control_channel", Immediate, ensure_control_channel},
    Command{"queue_list", Immediate, queue_list},
    Command{"queue_reprint", Immediate, queue_reprint},
    Command{"queue_discard", Immediate, queue_discard},
    Command{"queue_clear", Immediate, queue_clear},
    Command{"load_config", Immediate, load_config},
    Command{"save_config", Immediate, save_config},
    Command{"config_location", Immediate, config_location},
    Command{"log_ipc", Immediate, log_ipc},
    Command{"open_logs", Immediate, open_logs},
    Command{"tail_logs", Immediate, tail_logs},
    Command{"app_version", Immediate, app_version},
    Command{"is_dev", Immediate, is_dev},
    Command{"open_pos", Task, window_commands::open_pos},
    Command{"open_order_monitor", Task, window_commands::open_order_monitor},
    Command{"show_agent_ui", Immediate, window_commands::show_agent_ui},
    Command{"open_pos_with_session", Task, open_pos_with_session},
    Command{"relaunch_for_update", Immediate, window_commands::relaunch_for_update},
    Command{"open_connect_page", Immediate, open_connect_page},
    Command{"take_activation_key", Immediate, take_activation_key},
    Command{"list_spooler_printers", Immediate, list_spooler_printers},
    Command{"scan_network", Pooled, scan_network},
    Command{"detect_printers", Pooled, detect_printers},
    Command{"probe_printer", Pooled, probe_printer},
    Command{"has_builtin_printer", Immediate, has_builtin_printer},
    Command{"codepages", Immediate, codepages},
    Command{"print_test_ticket", Pooled, print_test_ticket},
    Command{"print_codepage_test", Pooled, print_codepage_test},
    Command{"print_codepage_sweep", Pooled, print_codepage_sweep},
    Command{"print_raster_command_test", Pooled, print_raster_command_test},
    Command{"preview_ticket", Immediate, preview_ticket},
    Command{"print_receipt_ipc", Pooled, print_receipt_ipc},
    Command{"test_connection", Pooled, test_connection},
    Command{"test_admin_connection", Pooled, test_admin_connection},
    Command{"load_catalog", Pooled, load_catalog},
    Command{"this_device", Pooled, this_device},
    Command{"zizud_available", Task, zizud_available},
    Command{"zizud_void", Task, zizud_void},
    Command{"zizud_lookup_invoice", Task, zizud_lookup_invoice},
    Command{"zizud_pay", Task, zizud_pay},
    Command{"android_update_install", Task, android_update_install},
    Command{"android_update_open_settings", Task, android_update_open_settings},
    Command{"android_update_can_install", Task, android_update_can_install},
    Command{"android_update_check", Task, android_update_check},
};
static_assert(kTable.size() == 51);

// The shell's own calls beside the named commands.
constexpr std::array kShellTable{
    Command{"plugin:updater|check", Pooled, updater_check},
    Command{"plugin:updater|download", Pooled, updater_download},
    Command{"plugin:updater|install", Pooled, updater_install},
};

}  // namespace

std::span<const Command> table() { return kTable; }
std::span<const Command> shell_table() { return kShellTable; }

const Command* find(std::string_view name) {
  for (const auto& c : kTable)
    if (c.name == name) return &c;
  for (const auto& c : kShellTable)
    if (c.name == name) return &c;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Dispatcher

Dispatcher::Dispatcher(std::shared_ptr<shell::Shell> shell, AppState& state, PendingKey& pending,
                       agent_control::Launcher launcher)
    : shell_(std::move(shell)), state_(state), pending_(pending), launcher_(std::move(launcher)) {}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::dispatch(shell::Call& call) {
  const Command* command = find(call.command);
  if (!command) return false;
  run(*command, std::move(call));
  return true;
}

void Dispatcher::handle(shell::Call call) {
  const capabilities::Caller caller{call.label, call.origin, call.main_frame};
  if (!capabilities::allowed(caller, call.command, capabilities::build_pos_origins())) {
    if (call.resolve) call.resolve(reply(std::unexpected(capabilities::refusal(call.label, call.command))));
    return;
  }
  if (dispatch(call)) return;
  if (call.resolve) call.resolve(reply(std::unexpected(not_found(call.command))));
}

std::string Dispatcher::not_found(std::string_view name) {
  if (name.starts_with(capabilities::kUpdaterPrefix)) return fmt::format("unknown command {}", name);
  return fmt::format("command `{}` not found", name);
}

namespace {

// The arguments as one object: the value the shell read, or the call's text read here, once,
// with repeated keys kept so that record readers can refuse them.
std::expected<const json::Value*, std::string> arguments(std::string_view command, shell::Call& call) {
  if (!call.parsed_args) {
    auto doc = json::parse(call.args.empty() ? std::string_view("{}") : std::string_view(call.args),
                           json::ParseOptions{.keep_duplicates = true});
    if (!doc)
      return std::unexpected(
          fmt::format("command `{}`: the arguments are not a JSON object: {}", command, doc.error().text()));
    call.parsed_args = std::move(*doc);
  }
  if (!call.parsed_args->is_object())
    return std::unexpected(fmt::format("command `{}`: the arguments are not a JSON object", command));
  return &*call.parsed_args;
}

}  // namespace

void Dispatcher::run(const Command& command, shell::Call call) {
  auto job = [this, &command, call = std::move(call)]() mutable {
    Outcome out;
    try {
      auto object = arguments(command.name, call);
      if (!object) {
        out = std::unexpected(std::move(object.error()));
      } else {
        Context context(*shell_, state_, pending_, launcher_, runtime_);
        context.command_ = std::string(command.name);
        Args args(command.name, *object);
        out = command.run(context, args);
      }
    } catch (const std::exception& e) {
      out = std::unexpected(fmt::format("command `{}` failed: {}", command.name, e.what()));
    } catch (...) {
      out = std::unexpected(fmt::format("command `{}` failed", command.name));
    }
    if (call.resolve) call.resolve(reply(out));
  };
  if (command.mode == Mode::Immediate)
    runtime_.calls().submit(std::move(job));
  else
    runtime_.tasks().submit(std::move(job));
}

}  // namespace zarvo_pos::commands
