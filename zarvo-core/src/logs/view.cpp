#include "logs/view.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unicode/ucasemap.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>

#include "base/text.hpp"
#include "json/fields.hpp"
#include "logs/file.hpp"
#include "logs/targets.hpp"

namespace zarvo_core::logs {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarkers[] = {"Bearer ", "token=", "\"token\":\"", "api_key=", "apiKey="};

// The bytes a redacted value may consist of; the first other byte, such as a quote, a space or
// `&`, ends it. `[` is not among them, so a value that already became kRedacted counts as empty
// and is not replaced again by a marker.
bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.~+/=").find(c) != std::string_view::npos;
}

// One log file read line by line through an 8 KiB buffer. Reading ends at the end of the file,
// at a read error, or at the first line that is not valid UTF-8.
class LineReader {
 public:
  explicit LineReader(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
  bool ok() const { return static_cast<bool>(fd_); }

  // Pieces are appended until a newline turns up, so a line may span several buffer fills. Once
  // this has returned false, done_ makes every later call return false as well.
  bool next(std::string& line) {
    line.clear();
    if (done_) return false;
    for (;;) {
      if (pos_ == len_) {
        ssize_t n = ::read(fd_.get(), buf_, sizeof buf_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          done_ = true;
          // The last line of a file need not end with "\n"; a read error drops the piece.
          if (n < 0 || line.empty()) return false;
          return accept(line);
        }
        pos_ = 0, len_ = static_cast<std::size_t>(n);
      }
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      if (!nl) {
        line.append(start, len_ - pos_);
        pos_ = len_;
        continue;
      }
      std::size_t take = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
      line.append(start, take);
      pos_ += take + 1;
      // A file with "\r\n" line ends gives the same text as one with "\n".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return accept(line);
    }
  }

 private:
  bool accept(const std::string& line) {
    if (text::valid_utf8(line)) return true;
    done_ = true;
    return false;
  }

  Fd fd_;
  char buf_[8192];
  std::size_t pos_ = 0, len_ = 0;
  bool done_ = false;
};

// Calls f(line) for every line of every file, in order; files that cannot be opened are skipped.
template <class F>
void for_each_line(const std::vector<fs::path>& files, F&& f) {
  std::string line;
  for (const auto& p : files) {
    LineReader r(p);
    if (!r.ok()) continue;
    while (r.next(line)) f(line);
  }
}

// "More than twice n lines" without overflow for a count taken from outside.
std::size_t twice(std::size_t n) {
  // Saturates at the largest size_t, a limit no deque exceeds, so a huge n means that nothing is
  // trimmed.
  return n > std::numeric_limits<std::size_t>::max() / 2 ? std::numeric_limits<std::size_t>::max() : 2 * n;
}

template <class T>
void keep_last(std::deque<T>& lines, std::size_t n) {
  while (lines.size() > n) lines.pop_front();
}

// Full Unicode lower-casing (root locale), as the text filter and the categories need it.
class Lower {
 public:
  Lower() {
    UErrorCode err = U_ZERO_ERROR;
    map_.reset(ucasemap_open("", 0, &err));
    if (U_FAILURE(err)) map_.reset();
  }

  // The result lives in out_, which the next call overwrites; a caller that needs it longer has to
  // copy it.
  const std::string& operator()(std::string_view s) {
    // Lower-casing can lengthen UTF-8: U+0130 takes two bytes, its lower form three. The spare 16
    // bytes cover a few such characters; beyond that ICU reports an overflow together with the
    // length needed, and the second attempt uses exactly that size. ICU then has no room for a
    // terminator, but it signals this as a warning, which U_SUCCESS accepts.
    out_.resize(s.size() + 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode err = U_ZERO_ERROR;
      int32_t n = map_ ? ucasemap_utf8ToLower(map_.get(), out_.data(), static_cast<int32_t>(out_.size()),
                                              s.data(), static_cast<int32_t>(s.size()), &err)
                       : -1;
      if (n >= 0 && U_SUCCESS(err)) {
        out_.resize(static_cast<std::size_t>(n));
        return out_;
      }
      if (err != U_BUFFER_OVERFLOW_ERROR) break;
      out_.resize(static_cast<std::size_t>(n));
    }
    // Without ICU's case map (it never fails for valid UTF-8), fall back to ASCII.
    out_.assign(s);
    for (char& c : out_)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out_;
  }

 private:
  struct Close {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
  };
  std::unique_ptr<UCaseMap, Close> map_;
  std::string out_;
};

bool in_category(LogCategory c, std::string_view line, Lower& lower) {
  bool receipt = lower(line).find("receipt") != std::string::npos;
  bool ticket = line.find(targets::kTicket) != std::string_view::npos;
  switch (c) {
    case LogCategory::Receipts:
      return receipt;
    case LogCategory::Kitchen:
      return ticket && !receipt && line.find("kind=test") == std::string_view::npos;
    case LogCategory::System:
      return !ticket && !receipt;
  }
  return false;
}

// The time of day a line is stamped with: bytes 12 to 19 of "YYYY-MM-DD HH:MM:SS...".
std::optional<TimeOfDay> stamp_of(std::string_view line) {
  // In "2024-01-05 09:00:00.123  INFO ..." byte 10 is the space and the eight bytes from 11 on are
  // "09:00:00". The length check comes first because both accesses need it.
  if (line.size() < 19 || line[10] != ' ') return std::nullopt;
  auto t = parse_time(line.substr(11, 8));
  if (!t) return std::nullopt;
  return *t;
}

template <auto Parse, class T>
json::Result<void> read_trimmed(json::Node n, std::optional<T>& out) {
  if (n.value.is_null()) {
    out.reset();
    return {};
  }
  if (!n.value.is_string()) return std::unexpected(json::invalid_type(n, "a string"));
  std::string_view s = text::trim_white_space(n.value.as_string());
  if (s.empty()) {
    out.reset();
    return {};
  }
  auto v = Parse(s);
  if (!v) return std::unexpected(n.error(v.error()));
  out = *v;
  return {};
}

json::Result<void> read_date(json::Node n, std::optional<Date>& out) {
  return read_trimmed<parse_date>(n, out);
}

// The full time of day is tried first. If both forms fail, the caller sees the error of the
// hour-and-minute form.
std::expected<TimeOfDay, std::string> parse_time_either(std::string_view s) {
  if (auto t = parse_time(s)) return t;
  return parse_hour_minute(s);
}

json::Result<void> read_time(json::Node n, std::optional<TimeOfDay>& out) {
  return read_trimmed<parse_time_either>(n, out);
}

using json::field;

constexpr auto kDayQueryFields = json::fields<DayQuery>(
    {.name = "DayQuery", .positional = false}, field<&DayQuery::date, read_date>("date"),
    field<&DayQuery::until, read_date>("until"), field<&DayQuery::from, read_time>("from"),
    field<&DayQuery::to, read_time>("to"), field<&DayQuery::contains>("contains"),
    field<&DayQuery::category>("category"), field<&DayQuery::before>("before"),
    field<&DayQuery::after>("after"));

}  // namespace

std::string redact(std::string_view line, std::span<const std::string> secrets) {
  std::string out(line);
  for (const auto& secret : secrets) {
    if (secret.size() < 8) continue;
    // The line is rebuilt in `next`, and the search resumes behind each hit in the old text, so
    // inserted markers are not searched for the same secret. A pos still at 0 afterwards means
    // there was no hit, since each hit moves it by at least 8.
    std::string next;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = out.find(secret, pos)) != std::string::npos; pos = hit + secret.size()) {
      next.append(out, pos, hit - pos);
      next.append(kRedacted);
    }
    if (pos == 0) continue;
    next.append(out, pos);
    out = std::move(next);
  }
  // Markers run after the secrets and catch values the caller did not list: "token=abc&x=1"
  // becomes "token=[redacted]&x=1". Both branches move pos past the marker, which is what ends the
  // loop.
  for (std::string_view marker : kMarkers) {
    std::size_t pos = 0;
    for (std::size_t hit; (hit = out.find(marker, pos)) != std::string::npos;) {
      std::size_t start = hit + marker.size(), end = start;
      while (end < out.size() && token_char(out[end])) ++end;
      if (end > start) {
        out.replace(start, end - start, kRedacted);
        pos = start + kRedacted.size();
      } else {
        pos = start;
      }
    }
  }
  return out;
}

std::string tail(std::size_t n, std::span<const std::string> secrets) { return tail(dir(), n, secrets); }

std::string tail(const fs::path& dir, std::size_t n, std::span<const std::string> secrets) {
  std::vector<fs::path> files = legacy_files(dir);
  for (auto& [name, path] : dated_files(dir)) files.push_back(std::move(path));

  std::deque<std::string> lines;
  // Trimming waits until the deque passes twice n, so memory stays bounded however long the logs
  // are. With n = 3, the seventh line cuts it back to the last 3. Only the lines that remain at
  // the end are redacted.
  const std::size_t hold = twice(n);
  for_each_line(files, [&](const std::string& line) {
    lines.push_back(line);
    if (lines.size() > hold) keep_last(lines, n);
  });
  keep_last(lines, n);

  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += redact(lines[i], secrets);
  }
  return out;
}

json::Result<void> DayQuery::deserialize(json::Node n, DayQuery& out) { return kDayQueryFields.read(n, out); }

std::expected<DayQuery, std::string> DayQuery::parse(std::optional<std::string_view> text) {
  std::string_view s = text ? text::trim_white_space(*text) : std::string_view{};
  if (s.empty()) return DayQuery{};
  if (s.starts_with('{')) {
    auto q = json::read_text<DayQuery>(s, deserialize);
    if (!q) return std::unexpected(fmt::format("bad log query: {}", q.error()));
    if (q->date && q->until && *q->until < *q->date)
      return std::unexpected(
          fmt::format("`until` {} is before `date` {}", date_text(*q->until), date_text(*q->date)));
    return q;
  }
  auto d = parse_date(s);
  if (!d) return std::unexpected(fmt::format("`{}` is not a date (YYYY-MM-DD)", s));
  DayQuery q;
  q.date = *d;
  return q;
}

std::string day(const DayQuery& query, std::size_t max_lines, std::size_t max_bytes,
                std::span<const std::string> secrets) {
  return day(dir(), query, max_lines, max_bytes, secrets);
}

std::string day(const fs::path& dir, const DayQuery& query, std::size_t max_lines, std::size_t max_bytes,
                std::span<const std::string> secrets) {
  if (!query.date) return tail(dir, max_lines, secrets);
  const Date first = *query.date, last = query.until.value_or(first);
  const std::string label =
      first == last ? date_text(first) : fmt::format("{}..{}", date_text(first), date_text(last));

  auto all = dated_files(dir);
  std::vector<fs::path> files;
  for (const auto& [name, path] : all)
    if (name.date >= first && name.date <= last) files.push_back(path);
  if (files.empty()) {
    std::vector<std::string> days;
    // Walks the files from newest to oldest. A day with several parts has them side by side, so
    // comparing with the last entry is enough to list it once.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      std::string d = date_text(it->first.date);
      if (days.empty() || days.back() != d) days.push_back(std::move(d));
    }
    return fmt::format("# no log for {}. days on this till: {}", label, fmt::join(days, ", "));
  }

  Lower lower;
  // Copied, because `lower` reuses its buffer for each line below.
  const std::string filter = query.contains ? std::string(lower(*query.contains)) : std::string();
  struct Shown {
    std::uint64_t number;
    std::string line;
  };
  std::deque<Shown> shown;
  const std::size_t hold = twice(max_lines);
  // Carried from line to line and also across files. Until the first stamp is seen there is no
  // known time, and lines pass the time window.
  std::optional<TimeOfDay> known;
  std::uint64_t total = 0;

  for_each_line(files, [&](const std::string& raw) {
    if (auto t = stamp_of(raw)) known = t;  // continuation lines keep the last known time
    if (known && ((query.from && *known < *query.from) || (query.to && *known > *query.to))) return;
    if (query.category && !in_category(*query.category, raw, lower)) return;
    // Redaction comes before the text search, so `contains` matches only what the reader will see
    // and cannot be used to probe for a hidden value.
    std::string line = redact(raw, secrets);
    if (!filter.empty() && lower(line).find(filter) == std::string::npos) return;
    // Numbers start at 1 and count each match over the whole range, shown or not. That gives
    // paging a fixed reference and the header its total, so files are read to the end even when
    // the page is full.
    const std::uint64_t number = ++total;
    if (query.after && number <= *query.after) return;
    if (query.before && number > *query.before) return;
    // Paging forward keeps the first max_lines matches past `after`: with after = 10 and max_lines
    // = 3 these are 11, 12 and 13. Otherwise the last ones are kept, trimmed as in tail.
    if (query.after) {
      if (shown.size() < max_lines) shown.push_back({number, std::move(line)});
      return;
    }
    shown.push_back({number, std::move(line)});
    if (shown.size() > hold) keep_last(shown, max_lines);
  });
  if (!query.after) keep_last(shown, max_lines);

  // Below max_bytes, joined by "\n": from the first line on when paging forward, else from the last back.
  std::size_t used = 0, taken = 0;
  // `taken` stands for the newlines that join this line to those already accepted. With max_bytes
  // = 10 and lines of 4 bytes, the first needs 4 and the second 4 + 1 + 4 = 9, while the third
  // would need 8 + 2 + 4 = 14 and is refused.
  const auto fits = [&](const Shown& s) {
    std::size_t need = used + taken + s.line.size();
    if (need >= max_bytes) return false;
    used += s.line.size(), ++taken;
    return true;
  };
  if (query.after) {
    std::size_t k = 0;
    while (k < shown.size() && fits(shown[k])) ++k;
    shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(k), shown.end());
  } else {
    std::size_t k = shown.size();
    while (k > 0 && fits(shown[k - 1])) --k;
    shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(k));
  }

  std::string out;
  if (shown.size() < total) {
    std::uint64_t lo = shown.empty() ? 0 : shown.front().number, hi = shown.empty() ? 0 : shown.back().number;
    out = fmt::format("# {}: lines {}-{} of {}\n", label, lo, hi, total);
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i) out.push_back('\n');
    out += shown[i].line;
  }
  return out;
}

}  // namespace zarvo_core::logs
