#include "logs/log.hpp"

#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include "base/fsutil.hpp"
#include "base/text.hpp"
#include "logs/capture.hpp"

namespace zarvo_core::logs {

Field::Field(std::string_view n, double v) : name(n), value(fmt::format("{}", v)) {}

namespace {

// Indexed by the numeric value of Level in both directions, by level_name and parse_level, so the
// order must match the enum.
constexpr std::string_view kLevelNames[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};

// The level of a directive: nullopt inside means "off"; an outer nullopt means "not a level".
std::optional<std::optional<Level>> parse_level(std::string_view s) {
  std::string lower(s);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (lower == "off") return std::optional<std::optional<Level>>(std::in_place);
  for (std::size_t i = 0; i < std::size(kLevelNames); ++i) {
    std::string name(kLevelNames[i]);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(c + 32); });
    if (lower == name) return std::optional<Level>{static_cast<Level>(i)};
  }
  return std::nullopt;
}

void escape_into(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy the plain run in one go; most log text never needs escaping.
    std::size_t j = i;
    while (j < s.size()) {
      auto c = static_cast<unsigned char>(s[j]);
      if (c < 0x20 || c >= 0x7f) break;
      ++j;
    }
    out.append(s.data() + i, j - i);
    i = j;
    if (i == s.size()) break;
    const text::Utf8Char c = text::decode_at(s, i);
    const char32_t cp = c.value;
    const std::size_t n = c.length;
    if (!c.valid) {
      // One U+FFFD for every byte of the run, as the log files have always had it.
      for (std::size_t k = 0; k < n; ++k) out.append("\xEF\xBF\xBD");
      i += n;
      continue;
    }
    if (cp == '\n') {
      out.append("\\n");
    } else if (cp == '\r') {
      out.append("\\r");
    } else if (cp == '\t') {
      out.append("\\t");
    } else if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned>(cp));
    } else {
      out.append(s.data() + i, n);
    }
    i += n;
  }
}

void format_into(std::string& out, std::int64_t unix_ms, Level level, std::string_view target,
                 std::string_view message, std::initializer_list<Field> fields) {
  std::int64_t secs = unix_ms / 1000, ms = unix_ms % 1000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 ms gives 0 s and -1 ms,
  // corrected to -1 s and 999 ms.
  if (ms < 0) ms += 1000, secs -= 1;
  time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  localtime_r(&t, &tm);
  // Written digit by digit: this runs for every record on every thread.
  char stamp[] = "0000-00-00 00:00:00.000 ";
  const auto put = [&stamp](std::size_t at, std::size_t width, long v) {
    // Fills the field from its last digit backwards, so short values get leading zeros: 7 at width
    // 3 becomes 007.
    for (std::size_t k = width; k-- > 0; v /= 10) stamp[at + k] = static_cast<char>('0' + v % 10);
  };
  put(0, 4, tm.tm_year + 1900);
  put(5, 2, tm.tm_mon + 1);
  put(8, 2, tm.tm_mday);
  put(11, 2, tm.tm_hour);
  put(14, 2, tm.tm_min);
  put(17, 2, tm.tm_sec);
  put(20, 3, static_cast<long>(ms));
  out.append(stamp, sizeof stamp - 1);
  std::string_view name = level_name(level);
  // Right-aligns the name in five columns. The longest names have five letters; a longer one would
  // make this unsigned subtraction wrap.
  out.append(5 - name.size(), ' ');
  out.append(name);
  out.push_back(' ');
  escape_into(out, target);
  out.append(": ");
  escape_into(out, message);
  // With an empty message the first field follows the colon and space directly, without a second
  // space.
  bool first = message.empty();
  for (const auto& f : fields) {
    if (!first) out.push_back(' ');
    first = false;
    escape_into(out, f.name);
    out.push_back('=');
    escape_into(out, f.value);
  }
  out.push_back('\n');
}

// The logger's process-wide state is never destroyed: a thread may still log while static objects
// are torn down after main returns (a worker saying it stopped), and must find it all intact.
// Only trivially destructible globals and objects made with `new` and never freed live here.

// Every filter ever set stays alive, so readers take the current one with a single atomic load
// and never hold a lock while logging.
std::atomic<const Filter*> g_filter{nullptr};
std::mutex g_filter_mu;
std::vector<std::unique_ptr<Filter>>& kept_filters() {
  static auto& list = *new std::vector<std::unique_ptr<Filter>>();
  return list;
}
std::once_flag g_filter_once;

void store_filter(Filter f) {
  std::lock_guard lock(g_filter_mu);
  kept_filters().push_back(std::make_unique<Filter>(std::move(f)));
  // The release store pairs with the acquire loads in current_filter: a reader that sees the
  // pointer also sees the finished Filter.
  g_filter.store(kept_filters().back().get(), std::memory_order_release);
}

const Filter& current_filter() {
  if (const Filter* f = g_filter.load(std::memory_order_acquire)) return *f;
  // Runs at most once, and only if no filter is stored yet: when set_filter has come first, the
  // environment is not read here.
  std::call_once(g_filter_once, [] {
    if (!g_filter.load(std::memory_order_acquire)) reload_filter_from_env();
  });
  return *g_filter.load(std::memory_order_acquire);
}

std::atomic<std::shared_ptr<const RecordWriter>>& g_writer() {
  static auto& writer = *new std::atomic<std::shared_ptr<const RecordWriter>>();
  return writer;
}
std::atomic<bool> g_stderr{true};
std::atomic<bool> g_writer_failing{false};
std::mutex g_stderr_mu;

void write_stderr(std::string_view bytes) {
  std::lock_guard lock(g_stderr_mu);
  // Standard error gone or full: there is nowhere left to tell, and logging goes on.
  (void)fsutil::write_all(STDERR_FILENO, bytes);
}

std::int64_t now_unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::expected<Filter, std::string> Filter::parse(std::string_view text) {
  Filter f;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view d = text::trim_chars(text.substr(start, comma - start));
    start = comma + 1;
    if (d.empty()) continue;
    Directive dir;
    if (auto eq = d.find('='); eq != std::string_view::npos) {
      std::string_view target = text::trim_chars(d.substr(0, eq)), level = text::trim_chars(d.substr(eq + 1));
      if (target.empty()) return std::unexpected(fmt::format("directive `{}` names no target", d));
      auto l = parse_level(level);
      if (!l) return std::unexpected(fmt::format("`{}` is not a log level", level));
      dir = Directive{std::string(target), *l};
    } else if (auto l = parse_level(d)) {
      dir = Directive{"", *l};
    } else {
      dir = Directive{std::string(d), Level::Trace};
    }
    // A later directive for the same target replaces an earlier one.
    auto same = std::find_if(f.directives_.begin(), f.directives_.end(),
                             [&](const Directive& x) { return x.target == dir.target; });
    if (same != f.directives_.end())
      *same = std::move(dir);
    else
      f.directives_.push_back(std::move(dir));
  }
  if (f.directives_.empty()) return std::unexpected(std::string("no directives"));
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return f;
}

const Filter& Filter::defaults() {
  static const Filter& f = *new Filter(*parse(kDefaultFilter));
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (const auto& d : directives_)
    if (target.starts_with(d.target)) return d.most && level <= *d.most;
  return false;
}

void set_filter(Filter filter) { store_filter(std::move(filter)); }

void reload_filter_from_env() {
  const char* raw = std::getenv(kFilterVariable);
  std::string_view text = raw ? text::trim_chars(raw) : std::string_view{};
  if (text.empty()) {
    store_filter(Filter::defaults());
    return;
  }
  auto parsed = Filter::parse(text);
  if (parsed) {
    store_filter(std::move(*parsed));
    return;
  }
  store_filter(Filter::defaults());
  warn(targets::kLogs, "ignoring invalid log filter",
       {{"variable", kFilterVariable}, {"value", text}, {"error", parsed.error()}});
}

void set_writer(RecordWriter writer) {
  if (writer)
    g_writer().store(std::make_shared<const RecordWriter>(std::move(writer)));
  else
    g_writer().store(nullptr);
  g_writer_failing.store(false);
}

void set_stderr(bool on) { g_stderr.store(on); }

std::string_view level_name(Level level) { return kLevelNames[static_cast<std::size_t>(level)]; }

std::string escape(std::string_view text) {
  std::string out;
  escape_into(out, text);
  return out;
}

std::string format_record(std::int64_t unix_ms, Level level, std::string_view target,
                          std::string_view message, std::initializer_list<Field> fields) {
  std::string out;
  format_into(out, unix_ms, level, target, message, fields);
  return out;
}

bool enabled(Level level, std::string_view target) {
  // True for everything while a capture is active, so callers that ask first still log what the
  // filter would drop; log() applies the filter again before any output.
  return capturing() || current_filter().enabled(level, target);
}

void log(Level level, std::string_view target, std::string_view message,
         std::initializer_list<Field> fields) {
  if (capturing()) deliver_to_captures(level, target, message, fields);
  if (!current_filter().enabled(level, target)) return;

  // One buffer per thread: formatting a record allocates nothing once it has grown. A writer that
  // logs from inside (it should not) gets a fresh one instead of clobbering the record.
  thread_local std::string buffer;
  thread_local int depth = 0;
  std::string local;
  std::string& line = depth == 0 ? buffer : local;
  ++depth;
  line.clear();
  format_into(line, now_unix_ms(), level, target, message, fields);

  if (g_stderr.load(std::memory_order_relaxed)) write_stderr(line);
  if (auto writer = g_writer().load(); writer && *writer) {
    auto r = (*writer)(line);
    if (!r) {
      // Tell someone once per run of failures; a full disk would otherwise double every line.
      if (!g_writer_failing.exchange(true))
        write_stderr(fmt::format("log file write failed: {}\n", r.error().message));
    } else if (g_writer_failing.load(std::memory_order_relaxed)) {
      g_writer_failing.store(false);
    }
  }
  --depth;
}

}  // namespace zarvo_core::logs
