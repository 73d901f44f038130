// A data directory of its own for each test of the application: XDG_CONFIG_HOME and HOME point
// into a fresh temporary folder, so config.json, the spool queue and the logs are the test's own.
#pragma once

#include <filesystem>

#include "support/sandbox.hpp"

namespace zarvo_pos_test {

class AppSandbox {
 public:
  AppSandbox();
  const std::filesystem::path& root() const { return dir_.path(); }
  // <root>/config/zarvo, where config::data_dir() now points.
  std::filesystem::path data_dir() const;

 private:
  zarvo_test::TempDir dir_;
  zarvo_test::ScopedEnv xdg_;
  zarvo_test::ScopedEnv home_;
};

}  // namespace zarvo_pos_test
