// Page -> native: the commands a shared point-of-sale page may call that only the Android build
// carries out. Card payments through M Bank's app exist on the Android tablets only, and updates
// from APK packages too (the desktop updates itself through the shell's updater); the desktop
// answers the same commands so that the page learns they are not here. The arguments are read
// all the same, so a malformed call learns about its arguments first.
#include <string>
#include <string_view>

#include "commands/handlers.hpp"
#include "json/write.hpp"

namespace zarvo_pos::commands {

namespace {

constexpr std::string_view kCardPaymentsAndroidOnly = "card payments through M Bank's app are Android-only";
constexpr std::string_view kApkUpdatesAndroidOnly = "APK updates only apply to the Android build";

// What `android_update_check` answers: never an update here.
struct ApkUpdateInfo {
  bool supported = false;
  bool available = false;
  std::string version;
  std::string url;

  void serialize(zarvo_core::json::Writer& w) const {
    w.begin_object()
        .field("supported", supported)
        .field("available", available)
        .field("version", version)
        .field("url", url);
    w.end_object();
  }
};

Outcome android_only(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

Outcome zizud_available(Context&, const Args&) { return "false"; }

Outcome zizud_void(Context&, const Args& a) {
  ZARVO_ARG(trace_no, a.required<std::string>("traceNo"));
  ZARVO_ARG(print_receipt, a.required<bool>("printReceipt"));
  return android_only(kCardPaymentsAndroidOnly);
}

Outcome zizud_lookup_invoice(Context&, const Args& a) {
  ZARVO_ARG(invoice_id, a.required<std::string>("invoiceId"));
  return android_only(kCardPaymentsAndroidOnly);
}

Outcome zizud_pay(Context&, const Args& a) {
  ZARVO_ARG(amount, a.required<std::string>("amount"));
  ZARVO_ARG(invoice_id, a.required<std::string>("invoiceId"));
  ZARVO_ARG(print_receipt, a.required<bool>("printReceipt"));
  return android_only(kCardPaymentsAndroidOnly);
}

Outcome android_update_install(Context&, const Args& a) {
  ZARVO_ARG(url, a.required<std::string>("url"));
  return android_only(kApkUpdatesAndroidOnly);
}

Outcome android_update_open_settings(Context&, const Args&) { return ok_null(); }
Outcome android_update_can_install(Context&, const Args&) { return "false"; }
Outcome android_update_check(Context&, const Args&) { return ok_record(ApkUpdateInfo{}); }

}  // namespace zarvo_pos::commands
