// The table of the named commands, in the order of the interface's table, and the shell's own
// calls beside it.
#include <array>

#include "commands/dispatcher.hpp"
#include "commands/handlers.hpp"

namespace zarvo_pos::commands {

namespace {

using enum Mode;

constexpr std::array kTable{
    Command{"start_agent", Immediate, start_agent},
    Command{"stop_agent", Immediate, stop_agent},
    Command{"restart_agent", Immediate, restart_agent},
    Command{"agent_status", Immediate, agent_status},
    Command{"agent_health_ipc", Immediate, agent_health_ipc},
    Command{"set_kitchen_paused", Immediate, set_kitchen_paused},
    Command{"update_gate", Immediate, update_gate},
    Command{"ensure_control_channel", Immediate, ensure_control_channel},
    Command{"queue_list", Immediate, queue_list},
    Command{"queue_reprint", Immediate, queue_reprint},
    Command{"queue_discard", Immediate, queue_discard},
    Command{"queue_clear", Immediate, queue_clear},
    Command{"load_config", Immediate, load_config},
    Command{"save_config", Immediate, save_config},
    Command{"config_location", Immediate, config_location},
    Command{"log_ipc", Immediate, log_ipc},
    Command{"open_logs", Immediate, open_logs},
    Command{"tail_logs", Immediate, tail_logs},
    Command{"app_version", Immediate, app_version},
    Command{"is_dev", Immediate, is_dev},
    Command{"open_pos", Task, open_pos},
    Command{"open_order_monitor", Task, open_order_monitor},
    Command{"show_agent_ui", Immediate, show_agent_ui},
    Command{"open_pos_with_session", Task, open_pos_with_session},
    Command{"relaunch_for_update", Immediate, relaunch_for_update},
    Command{"open_connect_page", Immediate, open_connect_page},
    Command{"take_activation_key", Immediate, take_activation_key},
    Command{"list_spooler_printers", Immediate, list_spooler_printers},
    Command{"scan_network", Pooled, scan_network},
    Command{"detect_printers", Pooled, detect_printers},
    Command{"probe_printer", Pooled, probe_printer},
    Command{"has_builtin_printer", Immediate, has_builtin_printer},
    Command{"codepages", Immediate, codepages},
    Command{"print_test_ticket", Pooled, print_test_ticket},
    Command{"print_codepage_test", Pooled, print_codepage_test},
    Command{"print_codepage_sweep", Pooled, print_codepage_sweep},
    Command{"print_raster_command_test", Pooled, print_raster_command_test},
    Command{"preview_ticket", Immediate, preview_ticket},
    Command{"print_receipt_ipc", Pooled, print_receipt_ipc},
    Command{"test_connection", Pooled, test_connection},
    Command{"test_admin_connection", Pooled, test_admin_connection},
    Command{"load_catalog", Pooled, load_catalog},
    Command{"this_device", Pooled, this_device},
    Command{"zizud_available", Task, zizud_available},
    Command{"zizud_void", Task, zizud_void},
    Command{"zizud_lookup_invoice", Task, zizud_lookup_invoice},
    Command{"zizud_pay", Task, zizud_pay},
    Command{"android_update_install", Task, android_update_install},
    Command{"android_update_open_settings", Task, android_update_open_settings},
    Command{"android_update_can_install", Task, android_update_can_install},
    Command{"android_update_check", Task, android_update_check},
};
static_assert(kTable.size() == 51);

// The shell's own calls beside the named commands.
constexpr std::array kShellTable{
    Command{"plugin:updater|check", Pooled, updater_check},
    Command{"plugin:updater|download", Pooled, updater_download},
    Command{"plugin:updater|install", Pooled, updater_install},
};

}  // namespace

std::span<const Command> table() { return kTable; }
std::span<const Command> shell_table() { return kShellTable; }

const Command* find(std::string_view name) {
  for (const auto& c : kTable)
    if (c.name == name) return &c;
  for (const auto& c : kShellTable)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace zarvo_pos::commands
