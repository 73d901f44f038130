// Raster images for ESC/POS printers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "json/read.hpp"

namespace zarvo_core::escpos::raster {

// Which raster command a printer understands: GS v 0, or ESC * in 24-dot double density.
enum class RasterCommand : std::uint8_t { GsV0, EscStar };

}  // namespace zarvo_core::escpos::raster

template <>
struct zarvo_core::json::EnumNames<zarvo_core::escpos::raster::RasterCommand> {
  static constexpr std::array<std::string_view, 2> names{"gsV0", "escStar"};
};
