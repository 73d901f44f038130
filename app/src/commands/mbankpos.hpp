// Card payments through M Bank's app exist on the Android tablets only; the desktop answers the
// same commands so that a shared point-of-sale page learns they are not here.
#pragma once

#include <string_view>

namespace zarvo_pos::mbankpos {

inline constexpr std::string_view kAndroidOnly = "card payments through M Bank's app are Android-only";

inline bool available() { return false; }

}  // namespace zarvo_pos::mbankpos
