// Every handler of the dispatcher's table, by family; each family is one file of this folder.
// All page -> native, except office_calls.cpp (page -> office, through the till's calls to the
// back office). The device commands the back office sends the till (office -> till) are not
// here: they are the control channel's (remote/device_commands.cpp).
#pragma once

#include "commands/command.hpp"

namespace zarvo_pos::commands {

// agent.cpp: the print agent, the kitchen pause and the updater's gate
Outcome start_agent(Context&, const Args&);
Outcome stop_agent(Context&, const Args&);
Outcome restart_agent(Context&, const Args&);
Outcome agent_status(Context&, const Args&);
Outcome agent_health_ipc(Context&, const Args&);
Outcome set_kitchen_paused(Context&, const Args&);
Outcome update_gate(Context&, const Args&);

// remote.cpp: the control channel and activation by link
Outcome ensure_control_channel(Context&, const Args&);
Outcome open_pos_with_session(Context&, const Args&);
Outcome open_connect_page(Context&, const Args&);
Outcome take_activation_key(Context&, const Args&);

// queue.cpp: the operator's queue dialog
Outcome queue_list(Context&, const Args&);
Outcome queue_reprint(Context&, const Args&);
Outcome queue_discard(Context&, const Args&);
Outcome queue_clear(Context&, const Args&);

// config.cpp: the configuration file, the logs, the version
Outcome load_config(Context&, const Args&);
Outcome save_config(Context&, const Args&);
Outcome config_location(Context&, const Args&);
Outcome log_ipc(Context&, const Args&);
Outcome open_logs(Context&, const Args&);
Outcome tail_logs(Context&, const Args&);
Outcome app_version(Context&, const Args&);
Outcome is_dev(Context&, const Args&);

// windows.cpp: the windows and the relaunch after an update
Outcome open_pos(Context&, const Args&);
Outcome open_order_monitor(Context&, const Args&);
Outcome show_agent_ui(Context&, const Args&);
Outcome relaunch_for_update(Context&, const Args&);

// printers.cpp: printer set-up and test prints
Outcome list_spooler_printers(Context&, const Args&);
Outcome scan_network(Context&, const Args&);
Outcome detect_printers(Context&, const Args&);
Outcome probe_printer(Context&, const Args&);
Outcome has_builtin_printer(Context&, const Args&);
Outcome codepages(Context&, const Args&);
Outcome print_test_ticket(Context&, const Args&);
Outcome print_codepage_test(Context&, const Args&);
Outcome print_codepage_sweep(Context&, const Args&);
Outcome print_raster_command_test(Context&, const Args&);
Outcome preview_ticket(Context&, const Args&);

// receipt.cpp: the point-of-sale receipt
Outcome print_receipt_ipc(Context&, const Args&);

// office_calls.cpp: page -> office
Outcome test_connection(Context&, const Args&);
Outcome test_admin_connection(Context&, const Args&);
Outcome load_catalog(Context&, const Args&);
Outcome this_device(Context&, const Args&);

// android.cpp: what only the Android build carries out
Outcome zizud_available(Context&, const Args&);
Outcome zizud_void(Context&, const Args&);
Outcome zizud_lookup_invoice(Context&, const Args&);
Outcome zizud_pay(Context&, const Args&);
Outcome android_update_install(Context&, const Args&);
Outcome android_update_open_settings(Context&, const Args&);
Outcome android_update_can_install(Context&, const Args&);
Outcome android_update_check(Context&, const Args&);

// update.cpp: the self-update's three calls (the shell's, beside the named commands)
Outcome updater_check(Context&, const Args&);
Outcome updater_download(Context&, const Args&);
Outcome updater_install(Context&, const Args&);

}  // namespace zarvo_pos::commands
