// Code pages of text tickets.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "json/read.hpp"

namespace zarvo_core::escpos::codepage {

enum class Codepage : std::uint8_t { Pc437, Pc850, Pc866, Mongolian };

}  // namespace zarvo_core::escpos::codepage

template <>
struct zarvo_core::json::EnumNames<zarvo_core::escpos::codepage::Codepage> {
  static constexpr std::array<std::string_view, 4> names{"pc437", "pc850", "pc866", "mongolian"};
};
