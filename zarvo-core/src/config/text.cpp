#include "config/text.hpp"

#include "../text.hpp"  // the text module, not config/text.hpp beside this file

namespace zarvo_core::config {

std::string_view trim_white_space(std::string_view s) { return text::trim_white_space(s); }

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

}  // namespace zarvo_core::config
