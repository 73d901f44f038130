// Where the agent keeps its files. None of these touches the file system.
#pragma once

#include <filesystem>

namespace zarvo_core::config {

// $XDG_CONFIG_HOME/zarvo (when the variable is present, even empty), else $HOME/.config/zarvo,
// else <temporary directory>/zarvo.
std::filesystem::path data_dir();
std::filesystem::path config_path();  // data_dir()/config.json
std::filesystem::path spool_dir();    // data_dir()/spool

}  // namespace zarvo_core::config
