#include "remote/sysinfo.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <string_view>

#include "base/fsutil.hpp"

namespace zarvo_pos::sysinfo {

namespace {

std::optional<std::string> read(const std::filesystem::path& p) {
  auto text = zarvo_core::fsutil::read_all(p);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::uint64_t number(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  std::uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

}  // namespace

std::optional<Memory> memory(const Sources& s) {
  auto text = read(s.proc / "meminfo");
  if (!text) return std::nullopt;
  std::optional<std::uint64_t> total, available, free_mem, swap_total, swap_free;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view key(line.data(), colon);
    const std::uint64_t kib = number(std::string_view(line).substr(colon + 1));
    if (key == "MemTotal")
      total = kib;
    else if (key == "MemAvailable")
      available = kib;
    else if (key == "MemFree")
      free_mem = kib;
    else if (key == "SwapTotal")
      swap_total = kib;
    else if (key == "SwapFree")
      swap_free = kib;
  }
  if (!total) return std::nullopt;
  const std::uint64_t avail = available.value_or(free_mem.value_or(0));
  Memory m;
  m.total_bytes = *total * 1024;
  m.used_bytes = (*total > avail ? *total - avail : 0) * 1024;
  m.swap_total_bytes = swap_total.value_or(0) * 1024;
  m.swap_free_bytes = swap_free.value_or(0) * 1024;
  return m;
}

std::optional<CpuTimes> cpu_times(const Sources& s) {
  auto text = read(s.proc / "stat");
  if (!text || !text->starts_with("cpu ")) return std::nullopt;
  std::istringstream in(text->substr(4, text->find('\n') - 4));
  // user nice system idle iowait irq softirq steal (guest time is already inside user and nice)
  std::uint64_t f[8] = {};
  for (auto& v : f)
    if (!(in >> v)) v = 0;
  CpuTimes t;
  for (auto v : f) t.total += v;
  t.busy = t.total - f[3] - f[4];
  return t;
}

unsigned cores(const Sources& s) {
  auto text = read(s.proc / "stat");
  if (!text) return 0;
  unsigned n = 0;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);)
    if (line.size() > 3 && line.starts_with("cpu") && line[3] >= '0' && line[3] <= '9') ++n;
  return n;
}

double usage_percent(const CpuTimes& before, const CpuTimes& after) {
  if (after.total <= before.total) return std::numeric_limits<double>::quiet_NaN();
  const double total = static_cast<double>(after.total - before.total);
  const double busy = after.busy >= before.busy ? static_cast<double>(after.busy - before.busy) : 0.0;
  return busy / total * 100.0;
}

std::uint64_t uptime_seconds(const Sources& s) {
  auto text = read(s.proc / "uptime");
  return text ? number(*text) : 0;
}

std::optional<std::string> hostname() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

std::optional<std::string> kernel_release() {
  struct utsname u {};
  if (::uname(&u) != 0) return std::nullopt;
  return std::string(u.release);
}

std::optional<std::string> os_version(const Sources& s) {
  auto text = read(s.os_release);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string v = line.substr(12);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    return v;
  }
  return std::nullopt;
}

double one_decimal(double v) { return std::round(v * 10.0) / 10.0; }

}  // namespace zarvo_pos::sysinfo
