// White space as the configuration checks see it: Unicode White_Space (U+00A0, U+2007, U+3000 ...
// included), not only ASCII blanks.
#pragma once

#include "base/text.hpp"

namespace zarvo_core::config {

// `s` without the Unicode white space at both ends (a view into `s`).
using text::trim_white_space;

// Empty after trimming white space.
using text::is_blank;

}  // namespace zarvo_core::config
