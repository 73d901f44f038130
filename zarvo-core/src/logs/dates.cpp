#include "logs/dates.hpp"

#include <fmt/format.h>
#include <time.h>

#include <optional>

namespace zarvo_core::logs {

namespace {

constexpr const char* kShort = "premature end of input";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kRange = "input is out of range";
constexpr const char* kTrailing = "trailing input";

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // A number of `min` to `max` digits.
  std::expected<int, std::string> number(std::size_t min, std::size_t max) {
    std::size_t n = 0;
    int v = 0;
    // Stops after max digits, which also keeps v far from overflow. A further digit is left for
    // the next step: in 20245-01-01 the year takes 2024 and the 5 then fails the test for '-'.
    while (n < max && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      v = v * 10 + (s_[pos_] - '0');
      ++pos_, ++n;
    }
    if (n >= min) return v;
    // Too few digits count as short input only when the text has run out: for a four-digit year,
    // 202 ends prematurely while 202x has an invalid character.
    return std::unexpected(std::string(pos_ == s_.size() ? kShort : kInvalid));
  }

  std::expected<void, std::string> literal(char c) {
    if (pos_ == s_.size()) return std::unexpected(std::string(kShort));
    if (s_[pos_] != c) return std::unexpected(std::string(kInvalid));
    ++pos_;
    return {};
  }

  std::expected<void, std::string> end() const {
    if (pos_ != s_.size()) return std::unexpected(std::string(kTrailing));
    return {};
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

std::expected<TimeOfDay, std::string> read_time(std::string_view text, bool with_seconds) {
  Scanner sc(text);
  TimeOfDay t;
  auto h = sc.number(1, 2);
  if (!h) return std::unexpected(h.error());
  if (auto r = sc.literal(':'); !r) return std::unexpected(r.error());
  auto m = sc.number(1, 2);
  if (!m) return std::unexpected(m.error());
  t.hour = *h, t.minute = *m;
  if (with_seconds) {
    if (auto r = sc.literal(':'); !r) return std::unexpected(r.error());
    auto s = sc.number(1, 2);
    if (!s) return std::unexpected(s.error());
    t.second = *s;
  }
  if (auto r = sc.end(); !r) return std::unexpected(r.error());
  // number() never gives a negative, so upper bounds suffice. A leap second such as 23:59:60 is
  // refused.
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::unexpected(std::string(kRange));
  return t;
}

}  // namespace

std::expected<Date, std::string> parse_date(std::string_view text) {
  Scanner sc(text);
  auto y = sc.number(4, 4);
  if (!y) return std::unexpected(y.error());
  if (auto r = sc.literal('-'); !r) return std::unexpected(r.error());
  auto m = sc.number(1, 2);
  if (!m) return std::unexpected(m.error());
  if (auto r = sc.literal('-'); !r) return std::unexpected(r.error());
  auto d = sc.number(1, 2);
  if (!d) return std::unexpected(d.error());
  if (auto r = sc.end(); !r) return std::unexpected(r.error());
  Date date{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*m)},
            std::chrono::day{static_cast<unsigned>(*d)}};
  // ok() knows month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not.
  if (!date.ok()) return std::unexpected(std::string(kRange));
  return date;
}

std::expected<TimeOfDay, std::string> parse_time(std::string_view text) { return read_time(text, true); }
std::expected<TimeOfDay, std::string> parse_hour_minute(std::string_view text) {
  return read_time(text, false);
}

std::string date_text(Date d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

Date local_date(std::time_t t) {
  // localtime_r fills this local struct, so threads share no result. tm_year counts from 1900 and
  // tm_mon from 0: 124 and 0 become January 2024.
  struct tm tm {};
  localtime_r(&t, &tm);
  return Date{std::chrono::year{tm.tm_year + 1900}, std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
              std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

Date today_local() { return local_date(std::time(nullptr)); }

}  // namespace zarvo_core::logs
