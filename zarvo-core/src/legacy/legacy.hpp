// Stations from the older print agent's Properties.xml, imported once so that a till that ran it
// does not have to be set up again. The file is only ever read.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/app_config.hpp"
#include "models/printer.hpp"

namespace zarvo_core::legacy {

// One <Config> element: the fourteen settings as the older agent wrote them.
struct LegacyPrinter {
  std::string id;
  std::string printer;  // the operating-system print queue
  std::string channel_id;
  std::string channel_name;
  std::string collection_id;
  std::string collection_name;
  bool multiple = false;
  std::string type;
  bool with_price = false;
  bool with_sound = false;
  bool active = false;
  std::string font_size;
  std::string language;
  std::string printer_width;

  // The station this printer becomes, under the given id.
  static models::PrinterConfig into_config(const LegacyPrinter& printer, std::string id);
  models::PrinterConfig into_config(std::string id) const { return into_config(*this, std::move(id)); }
};

// The folders where this platform's older agent kept its file; none on this platform.
std::span<const std::filesystem::path> candidate_dirs();

// The first candidate folder's Properties.xml that is an existing regular file.
std::optional<std::filesystem::path> find_properties();
std::optional<std::filesystem::path> find_properties(std::span<const std::filesystem::path> dirs);

// The stations of a Properties.xml text, in document order, with unique ids.
std::expected<std::vector<models::PrinterConfig>, PrintError> parse_printers(std::string_view text);

// Replaces the stations of a configuration that has none with those of the file, in memory only;
// gives how many. A configuration that already has stations is left alone and the file unread.
std::expected<std::size_t, PrintError> import_printers(config::AppConfig& config,
                                                       const std::filesystem::path& path);

}  // namespace zarvo_core::legacy
