// SPDX-License-Identifier: MIT
#include "guest_log.h"

#include <cstdarg>
#include <cstdio>

namespace tarnix::sim {

void GuestLog::report(const char* fmt, ...) {
  if (count_ < kKept) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(texts_[count_].data(), kTextSize, fmt, ap);
    va_end(ap);
    // Leaves an empty string when formatting fails, not text from before a clear.
    if (n < 0) texts_[count_][0] = '\0';
  }
  ++count_;
}

const char* GuestLog::at(std::size_t index) const {
  return index < count_ && index < kKept ? texts_[index].data() : nullptr;
}

}  // namespace tarnix::sim
