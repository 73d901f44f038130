// The settings a station record holds, as plain enumerations with their JSON names. Nothing here
// depends on another module, so the station record and the ESC/POS encoders can both use them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zarvo_core::models {

enum class PrinterType : std::uint8_t { Receipt, Label, Normal, LabelWithCode };
enum class FontSize : std::uint8_t { Normal, Large };
enum class ReceiptLabelLanguage : std::uint8_t { Mongolian, English };
enum class PaperWidth : std::uint8_t { Mm58, Mm80 };
enum class Dpi : std::uint8_t { D180, D203 };
enum class Density : std::uint8_t { Printer, Normal, Dark, Darkest };
enum class TicketGap : std::uint8_t { Normal, Short };

}  // namespace zarvo_core::models

namespace zarvo_core::escpos::codepage {
enum class Codepage : std::uint8_t { Pc437, Pc850, Pc866, Mongolian };
}  // namespace zarvo_core::escpos::codepage

namespace zarvo_core::escpos::raster {
// Which raster command a printer understands: GS v 0, or ESC * in 24-dot double density.
enum class RasterCommand : std::uint8_t { GsV0, EscStar };
}  // namespace zarvo_core::escpos::raster

// The JSON names, in declared order (json/read.hpp reads and writes enumerations through them).
namespace zarvo_core::json {
template <class E>
struct EnumNames;

template <>
struct EnumNames<models::PrinterType> {
  static constexpr std::array<std::string_view, 4> names{"receipt", "label", "normal", "labelWithCode"};
};
template <>
struct EnumNames<models::FontSize> {
  static constexpr std::array<std::string_view, 2> names{"normal", "large"};
};
template <>
struct EnumNames<models::ReceiptLabelLanguage> {
  static constexpr std::array<std::string_view, 2> names{"mongolian", "english"};
};
template <>
struct EnumNames<models::PaperWidth> {
  static constexpr std::array<std::string_view, 2> names{"58", "80"};
};
template <>
struct EnumNames<models::Dpi> {
  static constexpr std::array<std::string_view, 2> names{"180", "203"};
};
template <>
struct EnumNames<models::Density> {
  static constexpr std::array<std::string_view, 4> names{"printer", "normal", "dark", "darkest"};
};
template <>
struct EnumNames<models::TicketGap> {
  static constexpr std::array<std::string_view, 2> names{"normal", "short"};
};
template <>
struct EnumNames<escpos::codepage::Codepage> {
  static constexpr std::array<std::string_view, 4> names{"pc437", "pc850", "pc866", "mongolian"};
};
template <>
struct EnumNames<escpos::raster::RasterCommand> {
  static constexpr std::array<std::string_view, 2> names{"gsV0", "escStar"};
};
}  // namespace zarvo_core::json
