// Test pages an operator prints while setting up a printer: does the station reach it, which
// character table shows Mongolian correctly, and which raster command the printer understands.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/printer.hpp"

namespace zarvo_core::printers::selftest {

using Bytes = std::vector<std::uint8_t>;

// The text test page: heading, the station's name, target, code page and paper, a Mongolian
// sample, cut. Characters the code page lacks print as "?".
Bytes test_ticket(const models::PrinterConfig& station);
// The page the station should get: drawn as an image for a raster station (fails only when no
// usable font is found), else the text page. `font_path` is for tests, as below.
std::expected<Bytes, std::string> test_ticket_for(const models::PrinterConfig& station,
                                                  std::optional<std::string_view> font_path = std::nullopt);
// "PC866 (Russian)", or "PC866 (Russian) @ 17" when the station sets its own table number.
std::string codepage_label(const models::PrinterConfig& station);

// The Mongolian sample in each of our code pages, each under its name.
Bytes codepage_test(bool paper_80mm);
Bytes codepage_test(models::PaperWidth paper);
// The same sample (encoded once, as "mongolian") under every ESC t table number from first to
// last, so the operator can find the printer's number for it.
Bytes codepage_sweep(bool paper_80mm, std::uint8_t first, std::uint8_t last);
Bytes codepage_sweep(models::PaperWidth paper, std::uint8_t first, std::uint8_t last);
// One Mongolian line drawn with the primary font, sent once as ESC * and once as GS v 0.
// `font_path` is for tests; callers serving outside requests pass none.
std::expected<Bytes, std::string> raster_command_test(
    bool paper_80mm, bool dpi_203, std::optional<std::string_view> font_path = std::nullopt);
std::expected<Bytes, std::string> raster_command_test(
    models::PaperWidth paper, models::Dpi dpi, std::optional<std::string_view> font_path = std::nullopt);

}  // namespace zarvo_core::printers::selftest
