// White space as the configuration checks see it: Unicode White_Space (U+00A0, U+2007, U+3000 ...
// included), not only ASCII blanks.
#pragma once

#include <string_view>

namespace zarvo_core::config {

// `s` without the Unicode white space at both ends (a view into `s`).
std::string_view trim_white_space(std::string_view s);

// Empty after trimming white space.
bool is_blank(std::string_view s);

}  // namespace zarvo_core::config
