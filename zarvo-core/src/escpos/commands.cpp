#include "escpos/commands.hpp"

namespace zarvo_core::escpos::commands {

std::vector<std::uint8_t> density_prelude(models::Density density) {
  std::uint8_t heating_time = 0;
  std::uint8_t print_density = 0;
  switch (density) {
    case models::Density::Printer:
      return {};
    case models::Density::Normal:
      heating_time = 80, print_density = 0;
      break;
    case models::Density::Dark:
      heating_time = 120, print_density = 2;
      break;
    case models::Density::Darkest:
      heating_time = 160, print_density = 4;
      break;
  }
  // ESC 7 (heating dots 7, heating time, interval 2), then GS ( K function 49.
  return {0x1B, 0x37, 0x07, heating_time, 0x02, 0x1D, 0x28, 0x4B, 0x02, 0x00, 0x31, print_density};
}

}  // namespace zarvo_core::escpos::commands
