// SPDX-License-Identifier: MIT
#include "servos.h"

#include <string>

#include "tool.h"

namespace tarnix::tool {

uint32_t mask_of(const std::vector<int>& channels) {
  uint32_t m = 0;
  for (int c : channels) m |= 1u << c;
  return m;
}

Servos::Servos(const std::vector<int>& channels, int type) {
  Library& l = lib();
  clear_error();
  for (int ch : channels)
    if (!l.rcservo_SetServo(ch, type))
      library_failed("servo type " + std::to_string(type) + " on channel " + std::to_string(ch));
  if (!l.rcservo_Init(mask_of(channels))) library_failed("cannot open the servo library");
  check_library_log("opening the servo library");
  clear_error();
  // The library leaves channels the board lacks out of use and then quietly does nothing
  // on them: a command on one would report work that never happened.
  const int count = l.pwm_NumCh();
  for (int ch : channels) {
    if (ch >= count) {
      l.rcservo_Close();
      throw UsageError("channel " + std::to_string(ch) + ": this board has channels 0.." +
                       std::to_string(count - 1));
    }
  }
}

Servos::~Servos() {
  lib().rcservo_Close();
}

}  // namespace tarnix::tool
