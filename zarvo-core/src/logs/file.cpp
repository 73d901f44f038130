#include "logs/file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "base/fsutil.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "logs/log.hpp"

namespace zarvo_core::logs {

namespace fs = std::filesystem;

namespace {

// A part or legacy number: decimal digits with one optional leading '+', fitting in 32 bits.
std::optional<std::uint32_t> parse_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps v small enough that the 64-bit multiplication cannot
    // overflow, however long the digit string is.
    if (v > 0xffffffffu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// The names of the folder's entries that are valid UTF-8; unreadable entries are skipped.
std::vector<std::pair<std::string, fs::path>> entries(const fs::path& dir) {
  std::vector<std::pair<std::string, fs::path>> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  while (!ec && it != end) {
    std::string name = it->path().filename().string();
    if (text::valid_utf8(name)) out.emplace_back(std::move(name), it->path());
    it.increment(ec);
  }
  return out;
}

std::optional<LogName> dated_name(std::string_view name) {
  constexpr std::string_view prefix = "agent-", suffix = ".log";
  // Ten is the length of prefix plus suffix, so the subtraction below cannot wrap. The shortest
  // match, agent-.log, leaves an empty stem, which parse_date refuses.
  if (name.size() < 10 || !name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  std::string_view stem = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  LogName out;
  std::string_view date_part = stem;
  // For agent-2024-01-05.2.log the stem is 2024-01-05.2, giving part 2 and the date before the
  // dot. Without a dot the part keeps its default of 1.
  if (auto dot = stem.find('.'); dot != std::string_view::npos) {
    auto part = parse_number(stem.substr(dot + 1));
    if (!part) return std::nullopt;
    out.part = *part;
    date_part = stem.substr(0, dot);
  }
  auto date = parse_date(date_part);
  if (!date) return std::nullopt;
  out.date = *date;
  return out;
}

std::optional<std::uint32_t> legacy_number(std::string_view name) {
  if (name == "agent.log") return 0;
  constexpr std::string_view prefix = "agent.", suffix = ".log";
  // The prefix and suffix each have their own dot, so the length test stops a shorter name from
  // matching both with the same one and making the length below wrap.
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  return parse_number(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

std::uint64_t size_or_zero(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

fs::path dir() { return config::data_dir() / "logs"; }

std::string file_name(const LogName& name) {
  // Parts 0 and 1 share the name without a number, so part numbering effectively starts at 1.
  if (name.part < 2) return fmt::format("agent-{}.log", date_text(name.date));
  return fmt::format("agent-{}.{}.log", date_text(name.date), name.part);
}

std::vector<std::pair<LogName, fs::path>> dated_files(const fs::path& dir) {
  std::vector<std::pair<LogName, fs::path>> out;
  for (auto& [name, path] : entries(dir))
    if (auto n = dated_name(name)) out.emplace_back(*n, std::move(path));
  // The path settles ties, which can occur because one-digit months and days are read too:
  // agent-2024-1-5.log and agent-2024-01-05.log have equal LogNames.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<fs::path> legacy_files(const fs::path& dir) {
  std::vector<std::pair<std::uint32_t, fs::path>> found;
  for (auto& [name, path] : entries(dir))
    if (auto n = legacy_number(name)) found.emplace_back(*n, std::move(path));
  // Higher numbers are older; agent.log (0) is the newest of the old scheme.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if ((a.first == 0) != (b.first == 0)) return a.first != 0;
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  });
  std::vector<fs::path> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

void prune(const fs::path& dir, Date today) {
  using namespace std::chrono;
  const Date cutoff{sys_days{today} - days{kKeepDays}};
  std::vector<std::pair<fs::path, std::uint64_t>> kept;
  for (auto& [name, path] : dated_files(dir)) {
    if (name.date < cutoff)
      ::unlink(path.c_str());
    else
      kept.emplace_back(path, size_or_zero(path));
  }

  const auto now = system_clock::now();
  for (const auto& path : legacy_files(dir)) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    auto mtime = system_clock::time_point{
        duration_cast<system_clock::duration>(seconds{st.st_mtim.tv_sec} + nanoseconds{st.st_mtim.tv_nsec})};
    if (now - mtime > seconds{2'592'000}) ::unlink(path.c_str());
  }

  if (kept.size() < 2) return;
  std::uint64_t total = 0;
  for (const auto& k : kept) total += k.second;
  // The newest file is the one being written: it is never deleted for size.
  for (std::size_t i = 0; i + 1 < kept.size() && total > kTotalLimit; ++i)
    if (::unlink(kept[i].first.c_str()) == 0) total -= kept[i].second;
}

Sink Sink::open(const fs::path& dir, Date today) {
  Sink s;
  s.dir = dir;
  s.date = today;
  s.dir_ready = fsutil::create_private_dir(dir).has_value();
  s.part = 1;
  // Continues the highest part even if it is already full; the size test before the next write
  // then moves on to the following part.
  for (const auto& [name, path] : dated_files(dir))
    if (name.date == today && name.part > s.part) s.part = name.part;
  reopen(s);
  prune(dir, today);
  return s;
}

void Sink::reopen(Sink& sink) {
  // A folder that could not be made (or was not ours) is tried again at each change of file.
  if (!sink.dir_ready) sink.dir_ready = fsutil::create_private_dir(sink.dir).has_value();
  Fd fd;
  if (sink.dir_ready) {
    fs::path p = sink.dir / file_name({sink.date, sink.part});
    // O_APPEND puts each write at the end of an existing file, and O_NOFOLLOW makes the open fail
    // if the name is a symbolic link. A failed open leaves the sink without a file.
    fd = Fd(::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  }
  sink.file = std::move(fd);  // closes the previous file
  sink.written = 0;
  if (sink.file) {
    struct stat st {};
    // Counts what an earlier run left in the file, so the part limit applies to the whole file and
    // not just to this run's bytes.
    if (::fstat(sink.file.get(), &st) == 0) sink.written = static_cast<std::uint64_t>(st.st_size);
  }
}

struct LogFile::Shared {
  std::mutex mu;
  Sink sink;
  Today today;

  // The change of day or of part that must come before the next record.
  void rotate_if_due() {
    Date now = today();
    // Inequality, not "later than": a clock set back to an earlier day also changes the file.
    if (now != sink.date) {
      sink.file = Fd();
      sink.date = now;
      sink.part = 1;
      Sink::reopen(sink);
      prune(sink.dir, now);
    } else if (sink.written >= kPartLimit) {
      sink.file = Fd();
      sink.part += 1;
      Sink::reopen(sink);
      prune(sink.dir, now);
    }
  }
};

LogFile LogFile::open() {
  // The data directory itself holds the configuration: make it owner-only before the logs land
  // in it. A failure shows up as a log folder that cannot be made.
  (void)fsutil::create_private_dir(config::data_dir());
  return open(dir(), today_local);
}

LogFile LogFile::open(const fs::path& dir, Today today) {
  auto s = std::make_shared<Shared>();
  s->today = std::move(today);
  s->sink = Sink::open(dir, s->today());
  return LogFile(std::move(s));
}

std::expected<std::size_t, error::IoError> LogFile::write(std::string_view bytes) {
  std::lock_guard lock(s_->mu);
  s_->rotate_if_due();
  if (!s_->sink.file) return bytes.size();
  // A short count is passed back as it is, and so is EINTR as an error; write_all is the variant
  // that loops.
  ssize_t n = ::write(s_->sink.file.get(), bytes.data(), bytes.size());
  if (n < 0) return std::unexpected(error::IoError::from_errno(errno));
  s_->sink.written += static_cast<std::uint64_t>(n);
  return static_cast<std::size_t>(n);
}

std::expected<void, error::IoError> LogFile::write_all(std::string_view bytes) {
  std::lock_guard lock(s_->mu);
  s_->rotate_if_due();
  // No file (a folder that cannot be made): the record is dropped and the caller told all is well,
  // so a log that cannot be written never stops what is being logged.
  if (!s_->sink.file) return {};
  std::size_t written = 0;
  auto r = fsutil::write_all(s_->sink.file.get(), bytes, &written);
  s_->sink.written += written;
  return r;
}

std::optional<fs::path> LogFile::current_path() const {
  std::lock_guard lock(s_->mu);
  if (!s_->sink.file) return std::nullopt;
  return s_->sink.dir / file_name({s_->sink.date, s_->sink.part});
}

void install(LogFile file) {
  // The lambda holds its own copy of the handle, so the shared sink lives as long as the writer is
  // installed. It is mutable because write_all is not const.
  set_writer([file](std::string_view record) mutable { return file.write_all(record); });
}

}  // namespace zarvo_core::logs
