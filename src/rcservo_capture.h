// SPDX-License-Identifier: MIT
// The RC servo library's position read (rcservo_capture.cpp), for capture mode's own
// operations and for the start positions of play mode.
#pragma once

#include <cstdint>

namespace tarnix::rcservo {

// One position read of a used feedback servo in capture mode, the median of the channel's
// samples or as its options say, at the highest priority while MPOS is on. Warnings name
// the public operation `name`. RCSERVO_READ_FAILED when nothing could be read.
enum class Read { ByOptions, Median };
uint32_t read_position(const char* name, int channel, int cmd, Read how);

}  // namespace tarnix::rcservo
