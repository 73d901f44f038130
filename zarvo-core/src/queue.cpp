#include "queue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "clock.hpp"
#include "fsutil.hpp"
#include "logs/log.hpp"
#include "logs/utf8.hpp"
#include "text.hpp"

namespace zarvo_core::queue {
namespace {

namespace fs = std::filesystem;
using error::IoError;

constexpr std::string_view kLogTarget = "zarvo_core::queue";

PrintError queue_error(std::string_view what, std::string_view id, std::string_view reason) {
  return PrintError::queue(fmt::format("{} {}: {}", what, id, reason));
}

std::string os_text(int err) { return IoError::from_errno(err).message; }

// Texts from outside may hold bytes that are not UTF-8; the file must stay readable JSON, so
// such bytes are written as U+FFFD.
void append_text(std::string& out, std::string_view s) {
  if (logs::utf8::valid(s)) {
    json::append_quoted(out, s);
  } else {
    json::append_quoted(out, text::encode(text::decode(s)));
  }
}

// Each byte's decimal digits followed by a comma, padded to four characters, so every element
// is one fixed-size copy.
struct Digits {
  char chars[4];
  std::uint8_t length;  // digits and comma
};

constexpr std::array<Digits, 256> make_digits() {
  std::array<Digits, 256> t{};
  for (int b = 0; b < 256; ++b) {
    Digits d{};
    int n = 0;
    if (b >= 100) d.chars[n++] = static_cast<char>('0' + b / 100);
    if (b >= 10) d.chars[n++] = static_cast<char>('0' + b / 10 % 10);
    d.chars[n++] = static_cast<char>('0' + b % 10);
    d.chars[n++] = ',';
    d.length = static_cast<std::uint8_t>(n);
    t[b] = d;
  }
  return t;
}

constexpr auto kDigits = make_digits();

// A raster ticket is a few hundred thousand bytes, each written as a decimal number.
void append_byte_array(std::string& out, const std::vector<std::uint8_t>& bytes) {
  out.push_back('[');
  if (!bytes.empty()) {
    const std::size_t start = out.size();
    out.resize(start + bytes.size() * 4);
    char* p = out.data() + start;
    for (std::uint8_t b : bytes) {
      std::memcpy(p, kDigits[b].chars, 4);
      p += kDigits[b].length;
    }
    out.resize(static_cast<std::size_t>(p - out.data()) - 1);  // without the last comma
  }
  out.push_back(']');
}

void append_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The whole file, or the errno of the failure. Links are not followed: a job is a plain file.
std::expected<std::string, int> read_whole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  ::close(fd);
  return out;
}

// Deletes a file; one that is not there is no error.
int unlink_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

struct Listed {
  std::string name;
  QueuedJob job;
};

enum class Report : bool { Silent, Log };

// Reads every job file of a folder. Only names ending exactly in ".json" are jobs; a file that
// vanished since the listing was taken by a worker and is skipped quietly.
std::expected<std::vector<Listed>, std::string> list_folder(const fs::path& dir, Report report) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(os_text(ec.value()));
  std::vector<Listed> out;
  auto skip = [&](const fs::path& path, std::string_view why) {
    if (report == Report::Log)
      logs::error(kLogTarget, "unreadable spool entry, skipping", {{"path", path.string()}, {"error", why}});
  };
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    auto bytes = read_whole(path);
    if (!bytes) {
      if (bytes.error() != ENOENT) skip(path, os_text(bytes.error()));
      continue;
    }
    auto job = QueuedJob::decode(*bytes);
    if (!job) {
      skip(path, job.error());
      continue;
    }
    std::string name = path.stem().string();
    // A file that is not named after its job could never be removed by that id: it would print
    // again at every start.
    if (job_file_name(job->id) != name) {
      skip(path, fmt::format("file name does not match job id `{}`", job->id));
      continue;
    }
    out.push_back(Listed{std::move(name), std::move(*job)});
  }
  return out;
}

std::vector<QueuedJob> jobs_of(std::vector<Listed> listed) {
  std::vector<QueuedJob> jobs;
  jobs.reserve(listed.size());
  for (auto& l : listed) jobs.push_back(std::move(l.job));
  return jobs;
}

// Job files are read at every start and for every depth count, and a raster ticket is a few
// hundred thousand numbers: too many for the general JSON value. This reader takes the common
// shape of a job file directly. Anything it is not sure of (an escape it does not know, an
// unknown or repeated key, a number out of range ...) sends the text to the general reader,
// which gives the exact message, so both readers accept and reject the same files.
class FastJobReader {
 public:
  explicit FastJobReader(std::string_view s) : s_(s) {}

  std::optional<QueuedJob> read() {
    QueuedJob j;
    unsigned seen = 0;
    ws();
    if (!eat('{')) return std::nullopt;
    ws();
    if (!eat('}')) {
      for (;;) {
        ws();
        std::string key;
        if (!string(key)) return std::nullopt;
        ws();
        if (!eat(':')) return std::nullopt;
        ws();
        const int k = key_index(key);
        if (k < 0 || (seen & (1u << k))) return std::nullopt;
        seen |= 1u << k;
        if (!member(k, j)) return std::nullopt;
        ws();
        if (eat(',')) continue;
        if (eat('}')) break;
        return std::nullopt;
      }
    }
    ws();
    constexpr unsigned kRequired = (1u << 9) - 1;
    if (i_ != s_.size() || (seen & kRequired) != kRequired) return std::nullopt;
    return j;
  }

 private:
  static int key_index(std::string_view key) {
    static constexpr std::string_view kKeys[] = {"id",       "order_id",     "order_number",  "config_id",
                                                 "endpoint", "with_sound",   "bytes",         "attempts",
                                                 "queued_at_ms", "failover_from", "summary"};
    for (int i = 0; i < 11; ++i)
      if (kKeys[i] == key) return i;
    return -1;
  }

  bool member(int k, QueuedJob& j) {
    switch (k) {
      case 0: return string(j.id);
      case 1: return string(j.order_id);
      case 2: return string(j.order_number);
      case 3: return string(j.config_id);
      case 4: return endpoint(j.endpoint);
      case 5: return boolean(j.with_sound);
      case 6: return byte_array(j.bytes);
      case 7: {
        std::uint64_t v;
        if (!uint(v) || v > 0xffffffffu) return false;
        j.attempts = static_cast<std::uint32_t>(v);
        return true;
      }
      case 8: return uint(j.queued_at_ms);
      case 9:
        if (literal("null")) {
          j.failover_from.reset();
          return true;
        }
        j.failover_from.emplace();
        return string(*j.failover_from);
      default: return string(j.summary);
    }
  }

  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  bool boolean(bool& out) {
    if (literal("true")) return out = true, true;
    if (literal("false")) return out = false, true;
    return false;
  }
  bool digit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }

  // A plain non-negative integer: no sign, fraction, exponent or leading zero.
  bool uint(std::uint64_t& out) {
    if (!digit()) return false;
    const std::size_t start = i_;
    while (digit()) ++i_;
    if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) return false;
    if (s_[start] == '0' && i_ - start > 1) return false;
    auto r = std::from_chars(s_.data() + start, s_.data() + i_, out);
    return r.ec == std::errc() && r.ptr == s_.data() + i_;
  }

  bool byte_array(std::vector<std::uint8_t>& out) {
    if (!eat('[')) return false;
    const char* p = s_.data() + i_;
    const char* const end = s_.data() + s_.size();
    auto is_ws = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    auto skip_ws = [&] {
      while (p < end && is_ws(*p)) ++p;
    };
    // Every element takes at least two characters ("0,"), so this is enough room.
    out.resize(static_cast<std::size_t>(end - p) / 2 + 1);
    std::uint8_t* o = out.data();
    skip_ws();
    if (p < end && *p == ']') {
      out.clear();
      i_ = static_cast<std::size_t>(p + 1 - s_.data());
      return true;
    }
    for (;;) {
      skip_ws();
      const char* first = p;
      unsigned v = 0;
      while (p < end && *p >= '0' && *p <= '9' && p - first < 4) v = v * 10 + static_cast<unsigned>(*p++ - '0');
      const auto len = p - first;
      if (len == 0 || len > 3 || v > 255 || (len > 1 && *first == '0')) return false;
      if (p < end && (*p == '.' || *p == 'e' || *p == 'E')) return false;
      *o++ = static_cast<std::uint8_t>(v);
      skip_ws();
      if (p >= end) return false;
      if (*p == ',') {
        ++p;
        continue;
      }
      if (*p != ']') return false;
      out.resize(static_cast<std::size_t>(o - out.data()));
      i_ = static_cast<std::size_t>(p + 1 - s_.data());
      return true;
    }
  }

  bool hex4(unsigned& cp) {
    if (i_ + 4 > s_.size()) return false;
    cp = 0;
    for (int n = 0; n < 4; ++n) {
      const char c = s_[i_++];
      cp <<= 4;
      if (c >= '0' && c <= '9') cp |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') cp |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') cp |= static_cast<unsigned>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  bool string(std::string& out) {
    if (!eat('"')) return false;
    out.clear();
    for (;;) {
      const std::size_t run = i_;
      while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20) ++i_;
      out.append(s_.data() + run, i_ - run);
      if (i_ >= s_.size() || static_cast<unsigned char>(s_[i_]) < 0x20) return false;
      if (s_[i_++] == '"') return logs::utf8::valid(out);
      if (i_ >= s_.size()) return false;
      switch (s_[i_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp;
          if (!hex4(cp) || (cp >= 0xdc00 && cp <= 0xdfff)) return false;
          if (cp >= 0xd800 && cp <= 0xdbff) {
            unsigned lo;
            if (!literal("\\u") || !hex4(lo) || lo < 0xdc00 || lo > 0xdfff) return false;
            cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
          }
          text::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default: return false;
      }
    }
  }

  // The endpoint is a small object: its extent is found here and the general reader reads it.
  bool endpoint(models::Endpoint& out) {
    if (i_ >= s_.size() || s_[i_] != '{') return false;
    const std::size_t start = i_;
    int depth = 0;
    bool in_string = false;
    for (; i_ < s_.size(); ++i_) {
      const char c = s_[i_];
      if (in_string) {
        if (c == '\\') ++i_;
        else if (c == '"') in_string = false;
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) {
          ++i_;
          auto e = json::read_text<models::Endpoint>(s_.substr(start, i_ - start),
                                                     [](json::Node n, models::Endpoint& v) { return models::read(n, v); });
          if (!e) return false;
          out = std::move(*e);
          return true;
        }
      }
    }
    return false;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

QueuedJob QueuedJob::create(std::string config_id, models::Endpoint endpoint, bool with_sound,
                            std::vector<std::uint8_t> bytes, std::string summary, std::string order_id,
                            std::string order_number, std::uint64_t sequence) {
  QueuedJob job;
  job.id = make_id(sequence, config_id, order_id);
  job.order_id = std::move(order_id);
  job.order_number = std::move(order_number);
  job.config_id = std::move(config_id);
  job.endpoint = std::move(endpoint);
  job.with_sound = with_sound;
  job.bytes = std::move(bytes);
  job.attempts = 0;
  job.queued_at_ms = clock::unix_now_ms();
  job.failover_from.reset();
  job.summary = std::move(summary);
  return job;
}

std::string QueuedJob::make_id(std::uint64_t sequence, std::string_view config_id, std::string_view order_id) {
  return fmt::format("{:012}-{}-{}", sequence, config_id, order_id);
}

std::chrono::milliseconds QueuedJob::age() const {
  const std::uint64_t now = clock::unix_now_ms();
  return std::chrono::milliseconds(now > queued_at_ms ? static_cast<std::int64_t>(now - queued_at_ms) : 0);
}

std::string QueuedJob::encode() const {
  std::string out;
  out.reserve(bytes.size() * 4 + id.size() + order_id.size() + summary.size() + 256);
  out += "{\"id\":";
  append_text(out, id);
  out += ",\"order_id\":";
  append_text(out, order_id);
  out += ",\"order_number\":";
  append_text(out, order_number);
  out += ",\"config_id\":";
  append_text(out, config_id);
  out += ",\"endpoint\":";
  {
    json::Writer w;
    endpoint.serialize(w);
    out += w.str();
  }
  out += with_sound ? ",\"with_sound\":true" : ",\"with_sound\":false";
  out += ",\"bytes\":";
  append_byte_array(out, bytes);
  out += ",\"attempts\":";
  append_uint(out, attempts);
  out += ",\"queued_at_ms\":";
  append_uint(out, queued_at_ms);
  out += ",\"failover_from\":";
  if (failover_from)
    append_text(out, *failover_from);
  else
    out += "null";
  out += ",\"summary\":";
  append_text(out, summary);
  out += '}';
  return out;
}

json::Result<void> read(json::Node n, QueuedJob& out) {
  using json::field;
  using json::Required;
  QueuedJob j;
  const json::Field fields[] = {
      field("id", j.id, Required),
      field("order_id", j.order_id, Required),
      field("order_number", j.order_number, Required),
      field("config_id", j.config_id, Required),
      field("endpoint", j.endpoint, Required),
      field("with_sound", j.with_sound, Required),
      field("bytes", j.bytes, Required),
      field("attempts", j.attempts, Required),
      field("queued_at_ms", j.queued_at_ms, Required),
      field("failover_from", j.failover_from),
      field("summary", j.summary),
  };
  if (auto r = json::read_struct(n, {"QueuedJob", 9, true}, fields); !r) return r;
  out = std::move(j);
  return {};
}

std::expected<QueuedJob, std::string> QueuedJob::decode(std::string_view text) {
  if (auto fast = FastJobReader(text).read()) return std::move(*fast);
  return json::read_text<QueuedJob>(text, [](json::Node n, QueuedJob& j) { return read(n, j); });
}

std::optional<std::string> job_file_name(std::string_view id) {
  if (id.empty()) return std::nullopt;
  std::string out;
  out.reserve(id.size());
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    const bool escape = c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '%' || (i == 0 && c == '.');
    if (escape)
      out += fmt::format("%{:02X}", c);
    else
      out.push_back(static_cast<char>(c));
  }
  return out;
}

std::expected<SpoolQueue, PrintError> SpoolQueue::open(const fs::path& spool_dir) {
  SpoolQueue q(spool_dir / "pending", spool_dir / "failed");
  for (const fs::path& dir : {spool_dir, q.pending_, q.failed_}) {
    if (auto r = fsutil::create_private_dir(dir); !r)
      return std::unexpected(PrintError::queue(fmt::format("creating {}: {}", r.error().path.string(),
                                                           r.error().source.message)));
  }
  return q;
}

namespace {

std::expected<void, PrintError> write_job(const fs::path& folder, const QueuedJob& job, fsutil::Flush flush) {
  const auto name = job_file_name(job.id);
  if (!name) return std::unexpected(queue_error("creating temp for", job.id, "the job has no id"));
  const std::string bytes = job.encode();
  auto r = fsutil::write_atomic(folder / (*name + ".json"), bytes, flush);
  if (r) return {};
  const char* what = "committing";
  switch (r.error().step) {
    case fsutil::Step::CreateFolder:
    case fsutil::Step::CreateTemp: what = "creating temp for"; break;
    case fsutil::Step::Write: what = "writing"; break;
    case fsutil::Step::Sync: what = "syncing"; break;
    case fsutil::Step::Rename: what = "committing"; break;
    // The job is in place but may not survive a power cut: not yet safely queued.
    case fsutil::Step::SyncFolder: what = "syncing"; break;
  }
  return std::unexpected(queue_error(what, job.id, r.error().source.message));
}

}  // namespace

std::expected<void, PrintError> SpoolQueue::write_atomic(const fs::path& folder, const QueuedJob& job) const {
  return write_job(folder, job, fsutil::Flush::Full);
}

std::expected<void, PrintError> SpoolQueue::write_all(const fs::path& folder, std::span<const QueuedJob> jobs) const {
  for (const auto& job : jobs)
    if (auto r = write_job(folder, job, fsutil::Flush::SkipFolder); !r) return r;
  if (jobs.empty()) return {};
  if (auto r = fsutil::sync_folder(folder); !r)
    return std::unexpected(queue_error("syncing", jobs.back().id, r.error().source.message));
  return {};
}

std::expected<std::vector<QueuedJob>, PrintError> SpoolQueue::pending() const {
  auto listed = list_folder(pending_, Report::Log);
  if (!listed) return std::unexpected(PrintError::queue("reading spool: " + listed.error()));
  // Ids begin with the zero-padded sequence number, so name order is the order jobs were made in.
  std::stable_sort(listed->begin(), listed->end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return jobs_of(std::move(*listed));
}

std::expected<std::vector<QueuedJob>, PrintError> SpoolQueue::failed() const {
  auto listed = list_folder(failed_, Report::Silent);
  if (!listed) return std::unexpected(PrintError::queue("reading failed spool: " + listed.error()));
  return jobs_of(std::move(*listed));
}

std::size_t SpoolQueue::depth() const {
  auto jobs = pending();
  return jobs ? jobs->size() : 0;
}

bool SpoolQueue::is_pending(std::string_view id) const {
  const auto name = job_file_name(id);
  return name && ::access((pending_ / (*name + ".json")).c_str(), F_OK) == 0;
}

std::size_t SpoolQueue::remove_temp_files() const {
  std::size_t removed = 0;
  for (const auto* folder : {&pending_, &failed_}) {
    std::error_code ec;
    for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.ends_with(".json.tmp") && ::unlink(it->path().c_str()) == 0) ++removed;
    }
  }
  return removed;
}

std::expected<void, PrintError> SpoolQueue::remove(std::string_view id) const {
  const auto name = job_file_name(id);
  if (!name) return {};  // an empty id names no job
  if (int err = unlink_if_present(pending_ / (*name + ".json")))
    return std::unexpected(queue_error("removing", id, os_text(err)));
  return {};
}

std::expected<void, PrintError> SpoolQueue::discard(std::string_view id) const {
  if (auto r = remove(id); !r) return r;
  const auto name = job_file_name(id);
  if (!name) return {};
  if (int err = unlink_if_present(failed_ / (*name + ".json")))
    return std::unexpected(queue_error("discarding", id, os_text(err)));
  return {};
}

std::expected<std::size_t, PrintError> SpoolQueue::clear() const {
  auto waiting = pending();
  if (!waiting) return std::unexpected(waiting.error());
  auto given_up = failed();
  if (!given_up) return std::unexpected(given_up.error());
  for (const auto* list : {&*waiting, &*given_up})
    for (const auto& job : *list)
      if (auto r = discard(job.id); !r) return std::unexpected(r.error());
  return waiting->size() + given_up->size();
}

std::expected<void, PrintError> SpoolQueue::requeue(std::string_view id) const {
  const auto name = job_file_name(id);
  if (!name) return std::unexpected(queue_error("reading failed ticket", id, "the job has no id"));
  const fs::path from = failed_ / (*name + ".json");
  auto bytes = read_whole(from);
  if (!bytes) return std::unexpected(queue_error("reading failed ticket", id, os_text(bytes.error())));
  auto job = QueuedJob::decode(*bytes);
  if (!job) return std::unexpected(queue_error("parsing failed ticket", id, job.error()));
  job->attempts = 0;
  job->queued_at_ms = clock::unix_now_ms();
  if (auto r = write_atomic(pending_, *job); !r) return r;
  if (::unlink(from.c_str()) != 0) return std::unexpected(queue_error("clearing failed ticket", id, os_text(errno)));
  return {};
}

}  // namespace zarvo_core::queue
