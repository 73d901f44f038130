// Calendar dates and times of day as the log files name and stamp them: "%Y-%m-%d", "%H:%M:%S"
// and "%H:%M". Reading accepts the canonical forms and one- or two-digit months, days, hours,
// minutes and seconds; no signs, no trailing text, and only dates that exist.
#pragma once

#include <chrono>
#include <compare>
#include <ctime>
#include <expected>
#include <string>
#include <string_view>

namespace zarvo_core::logs {

using Date = std::chrono::year_month_day;

struct TimeOfDay {
  int hour = 0, minute = 0, second = 0;
  friend auto operator<=>(const TimeOfDay&, const TimeOfDay&) = default;
};

// The messages are the date reader's own: "premature end of input", "input contains invalid
// characters", "input is out of range", "trailing input".
std::expected<Date, std::string> parse_date(std::string_view text);              // "%Y-%m-%d"
std::expected<TimeOfDay, std::string> parse_time(std::string_view text);         // "%H:%M:%S"
std::expected<TimeOfDay, std::string> parse_hour_minute(std::string_view text);  // "%H:%M"

std::string date_text(Date d);  // YYYY-MM-DD

// The local calendar date at a moment (the TZ rules of the process).
Date local_date(std::time_t t);
Date today_local();

}  // namespace zarvo_core::logs
