// Activation by link: the back office's connect page hands a new till its API key (and maybe a
// point-of-sale sign-in token) as a "zarvo-pos:" link. The key waits in memory until the agent
// interface takes it; a till that is already set up never takes a key from a link.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_targets.hpp"
#include "shell/shell.hpp"
#include "state/state.hpp"

namespace zarvo_pos::activation {

inline constexpr std::string_view kTarget = targets::kActivation;
inline constexpr std::string_view kKeyEvent = "zarvo://activation-key";
inline constexpr std::size_t kMaxKey = 512;
inline constexpr std::size_t kMaxToken = 8192;

// The scheme "zarvo-pos" (any letter case) with the host "activate", or no host and the path
// "activate" between any slashes.
bool is_activation(std::string_view url);
// The first query pair named `name` exactly, form-decoded and trimmed; empty counts as absent.
std::optional<std::string> param(std::string_view url, std::string_view name);
// The shape of a JSON Web Token: at most 8,192 bytes, two dots, letters, digits, "-", "." and "_".
bool token_acceptable(std::string_view token);

// Takes the first usable activation link of `urls`: brings "main" forward and, on a till not yet
// onboarded, stores its key and token and tells "main" with "zarvo://activation-key".
void accept(shell::Shell& shell, PendingKey& pending, const std::vector<std::string>& urls);
// The links the application started with. Later links reach `accept` through the shell's links
// hook, which start-up points here.
void install(shell::Shell& shell, PendingKey& pending);

// The waiting key, handed out once.
std::optional<std::string> take_activation_key(PendingKey& pending);
// Opens "<posUrl>/updates/install?connect=1" in the browser (http and https addresses only).
std::expected<void, std::string> open_connect_page(shell::Shell& shell);
// The named command: opens "pos" with the waiting sign-in token; false when there was none.
std::expected<bool, std::string> open_pos_with_session(shell::Shell& shell, AppState& state,
                                                       PendingKey& pending);

}  // namespace zarvo_pos::activation
