// What the till's system says about itself, read from /proc and uname: memory and swap,
// processor count and use, host name, kernel release, operating-system name, uptime. The back
// office's SystemStatus command shows it to support staff.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zarvo_pos::sysinfo {

struct Memory {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;  // total minus what the kernel calls available
  std::uint64_t swap_total_bytes = 0;
  std::uint64_t swap_free_bytes = 0;
};

// Cumulative processor time of all processors together, in clock ticks.
struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};

// Where the readers look; tests point it at a folder of their own.
struct Sources {
  std::filesystem::path proc = "/proc";
  std::filesystem::path os_release = "/etc/os-release";
};

std::optional<Memory> memory(const Sources& s = {});
std::optional<CpuTimes> cpu_times(const Sources& s = {});
// The logical processors /proc/stat lists.
unsigned cores(const Sources& s = {});
// The share of `after - before` that was busy, in percent; NaN when no time passed.
double usage_percent(const CpuTimes& before, const CpuTimes& after);
std::uint64_t uptime_seconds(const Sources& s = {});
std::optional<std::string> hostname();
std::optional<std::string> kernel_release();
// PRETTY_NAME of os-release, e.g. "Debian GNU/Linux 12 (bookworm)".
std::optional<std::string> os_version(const Sources& s = {});

// v rounded half away from zero to one decimal place.
double one_decimal(double v);

}  // namespace zarvo_pos::sysinfo
