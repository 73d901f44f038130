// The spooler transport's inner steps, shared by spooler.cpp and its tests only.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/spooler.hpp"

namespace zarvo_core::transport::spooler {

namespace imp {

// A scheduler that does not answer must not hold a print worker for ever.
inline constexpr std::chrono::seconds kLpTimeLimit{120};
inline constexpr std::chrono::seconds kToolTimeLimit{30};

std::expected<void, PrintError> send_raw(std::string_view queue, std::string_view title, Bytes bytes);
// One line of `lpstat -o`: job id, owner, size, date words.
std::optional<SpoolerJob> parse_job_line(std::string_view line);
// The date text of a listing in the C locale ("Fri Dec 19 09:00:00 2026", local time) as
// seconds since the epoch.
std::optional<std::uint64_t> parse_submitted(std::string_view when);
std::expected<void, PrintError> run_cancel(std::string_view queue, const std::vector<std::string>& args);

}  // namespace imp
}  // namespace zarvo_core::transport::spooler
