// Updates from APK packages exist on the Android build only; the desktop updates itself through
// the shell's updater. These answers let a shared page ask and learn that.
#pragma once

#include <string>
#include <string_view>

#include "json/write.hpp"

namespace zarvo_pos::apkupdate {

inline constexpr std::string_view kAndroidOnly = "APK updates only apply to the Android build";

struct UpdateInfo {
  bool supported = false;
  bool available = false;
  std::string version;
  std::string url;

  void serialize(zarvo_core::json::Writer& w) const {
    w.begin_object().field("supported", supported).field("available", available).field("version", version).field(
        "url", url);
    w.end_object();
  }
};

inline UpdateInfo check() { return UpdateInfo{}; }
inline bool can_install() { return false; }

}  // namespace zarvo_pos::apkupdate
