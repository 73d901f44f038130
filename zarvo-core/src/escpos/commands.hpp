// The fixed ESC/POS command sequences our tickets are built from.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "models/printer.hpp"

namespace zarvo_core::escpos::commands {

inline constexpr std::array<std::uint8_t, 2> kInit{0x1B, 0x40};           // ESC @
inline constexpr std::array<std::uint8_t, 3> kBoldOn{0x1B, 0x45, 0x01};   // ESC E 1
inline constexpr std::array<std::uint8_t, 3> kBoldOff{0x1B, 0x45, 0x00};  // ESC E 0
inline constexpr std::array<std::uint8_t, 3> kFontB{0x1B, 0x21, 0x01};    // ESC ! 1
inline constexpr std::array<std::uint8_t, 3> kFontA{0x1B, 0x21, 0x00};    // ESC ! 0, also ends double width
inline constexpr std::array<std::uint8_t, 3> kDoubleWidth{0x1D, 0x21, 0x10};  // GS ! 0x10
inline constexpr std::array<std::uint8_t, 2> kCrLf{0x0D, 0x0A};
inline constexpr std::array<std::uint8_t, 4> kCut{0x1D, 0x56, 0x41, 0x00};  // GS V A 0
inline constexpr std::uint8_t kLineFeed = 0x0A;

// ESC t n: select the character code table.
constexpr std::array<std::uint8_t, 3> select_table(std::uint8_t n) { return {0x1B, 0x74, n}; }
// ESC a n: 0 left, 1 centre, 2 right.
constexpr std::array<std::uint8_t, 3> justify(std::uint8_t n) { return {0x1B, 0x61, n}; }

// Heating and print density sent before a raster image; empty for "printer", which keeps the
// printer's own settings.
std::vector<std::uint8_t> density_prelude(models::Density density);

}  // namespace zarvo_core::escpos::commands
