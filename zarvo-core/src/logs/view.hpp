// Reading the daily log files back: the last lines over all files (the agent's log panel) and the
// lines of a day or range of days under a query (the back office's TailLogs command). Every line
// either view returns is redacted first, because it leaves the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/read.hpp"
#include "logs/dates.hpp"

namespace zarvo_core::logs {

// "[redacted]"
inline constexpr std::string_view kRedacted = "[redacted]";

// Replaces every secret of at least 8 bytes, then the token-like value after each of the markers
// "Bearer ", "token=", "\"token\":\"", "api_key=" and "apiKey=".
std::string redact(std::string_view line, std::span<const std::string> secrets);

// The last n lines over all log files (undated ones first, then the dated ones by date and part),
// redacted and joined by "\n". Files that cannot be read are passed over; a file's reading stops
// at its first line that is not valid UTF-8.
std::string tail(std::size_t n, std::span<const std::string> secrets);
std::string tail(const std::filesystem::path& dir, std::size_t n, std::span<const std::string> secrets);

enum class LogCategory { Kitchen, Receipts, System };

struct DayQuery {
  std::optional<Date> date;   // without it the query is a plain tail
  std::optional<Date> until;  // the last day, inclusive
  std::optional<TimeOfDay> from, to;
  std::optional<std::string> contains;
  std::optional<LogCategory> category;
  std::optional<std::uint64_t> before, after;

  // No text or a blank one: no restriction. "{...}": the JSON form. Otherwise a bare YYYY-MM-DD.
  // Errors: "bad log query: {}", "`{}` is not a date (YYYY-MM-DD)", "`until` {} is before `date` {}".
  static std::expected<DayQuery, std::string> parse(std::optional<std::string_view> text);
  // The JSON reader of a query (members absent or null mean no restriction; unknown ones ignored).
  static json::Result<void> deserialize(json::Node n, DayQuery& out);
};

// The lines of the query's day or range, filtered, numbered and cut to max_lines lines and less
// than max_bytes bytes, under a header "# {label}: lines {first}-{last} of {total}" when not every
// match is shown. A query without a date gives tail(max_lines).
std::string day(const DayQuery& query, std::size_t max_lines, std::size_t max_bytes,
                std::span<const std::string> secrets);
std::string day(const std::filesystem::path& dir, const DayQuery& query, std::size_t max_lines,
                std::size_t max_bytes, std::span<const std::string> secrets);

}  // namespace zarvo_core::logs

namespace zarvo_core::json {
template <>
struct EnumNames<logs::LogCategory> {
  static constexpr std::array<std::string_view, 3> names{"kitchen", "receipts", "system"};
};
}  // namespace zarvo_core::json
