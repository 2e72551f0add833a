// SPDX-License-Identifier: MIT
// The RC servo library's channel primitives (rcservo_channel.cpp): what its lifecycle,
// capture, play and PWM-mode sources share. They sit below those sources and call only
// the PWM layers, the common layer and the platform, so the servo sources call down into
// them and never across to each other's public operations.
#pragma once

#include <cstdint>

#include "rcservo_state.h"

namespace tarnix::rcservo {

// "%s() receives a NULL buffer" with 463, naming the public operation; true when
// `buffer` is not null.
bool buffer_given(const void* buffer, const char* name);

// How long a count or flag of `channel` may stand still: twice the channel's period as
// its high and low registers give it, plus 100 ms for the clock's granularity and a
// period under way that started with other times.
uint32_t stall_bound_ms(int channel);
// The same for a period of `ticks` ticks of the present clock.
uint32_t stall_bound_ms_of(uint64_t ticks);
// Records 420 for a channel whose count stood still, and stops the channel where it is:
// a count that never reaches 0 would otherwise keep the train going for ever.
void report_stall(int channel);

// Polls a channel until its pulse count reads 0; false (420 recorded, the channel
// stopped) when the count stands still too long. A channel whose PWM is switched off
// counts no more: waiting on it would never end, so the wait ends there too.
bool wait_idle(int channel);
// Has the channel's train end at the end of its current period (a continuous train
// becomes a counted one of one more period), without waiting.
void end_train(int channel);
// end_train, then waits until the train has ended; false as wait_idle.
bool stop_train(int channel);

// A new train's pulse on a channel: the train under way ends first, then the channel
// takes `period` and `duty` us; the caller gives the count or the continuous mode. False,
// with what failed recorded, when the controller cannot run a train there (the PWM
// service closed under the library or the channel's PWM switched off: 430), the count
// stands still or the pulse is refused.
bool retrain(int channel, uint32_t period, uint32_t duty);
// Sends `count` pulses of `period` and `duty` us on a used channel once its train under
// way has ended. Refuses zero values, a count above the controller's and a pulse the
// controller cannot take before anything changes; a channel not in use is left alone
// (true).
bool send_pulses(int channel, uint32_t period, uint32_t duty, uint32_t count);

// The stops that end play and PWM output at a period boundary.
void stop_playmode_pulses();
void stop_pwmmode_pulses();
// The one switch between the modes: ends what the present mode sends (play and PWM
// output stop at a period boundary), then enters `mode`.
void switch_mode(int mode);
// The opening leaves every channel idle: capture mode begins without a stop.
void start_in_capture_mode();

// The thread at the highest priority for a read, and back (nothing when the platform
// cannot tell the priority).
void raise_priority();
void restore_priority();
// The priority raise of a batch of reads: one raise, MPOS off meanwhile.
void begin_batch();
void end_batch();

}  // namespace tarnix::rcservo
