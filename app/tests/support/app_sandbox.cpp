/*
 * Redirects the application's data to a temporary folder, which is declared before the two
 * variables and so outlives them.
 */
#include "support/app_sandbox.hpp"

namespace zarvo_pos_test {

AppSandbox::AppSandbox()
    : xdg_("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
      home_("HOME", (dir_.path() / "home").string()) {}

std::filesystem::path AppSandbox::data_dir() const { return dir_.path() / "config" / "zarvo"; }

}  // namespace zarvo_pos_test
