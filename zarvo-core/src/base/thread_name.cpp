#include "base/thread_name.hpp"

#include <pthread.h>

namespace zarvo_core {

std::string os_thread_name(std::string_view name) {
  if (name.size() <= kThreadNameLimit) return std::string(name);
  std::size_t cut = kThreadNameLimit;
  // Step back over continuation bytes (10xxxxxx) to the start of the character that was split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void name_this_thread(std::string_view name) {
  (void)pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
}

}  // namespace zarvo_core
