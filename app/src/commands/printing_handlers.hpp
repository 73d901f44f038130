// The named commands of printer set-up and of the point-of-sale receipt, as dispatcher entries:
// each reads its arguments, runs its body (blocking parts on the blocking pool) and writes the
// reply. The bodies live in printer_commands and receipt_command.
#pragma once

#include "commands/commands.hpp"

namespace zarvo_pos::commands {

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
Outcome print_receipt_ipc(Context&, const Args&);

}  // namespace zarvo_pos::commands
