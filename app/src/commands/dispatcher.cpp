#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <future>

#include "commands/capabilities.hpp"
#include "json/write.hpp"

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
      promise->set_value(
          std::unexpected(fmt::format("the blocking work of `{}` failed: {}", name, e.what())));
    } catch (...) {
      promise->set_value(std::unexpected(fmt::format("the blocking work of `{}` failed", name)));
    }
  });
  return result.get();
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
