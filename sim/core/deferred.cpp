// SPDX-License-Identifier: MIT
// The tap of a model that defers work; see deferred.h.
#include "deferred.h"

namespace tarnix::sim {

DeferralTap::~DeferralTap() {
  if (ports_.device_at(port_) == this) ports_.map(port_, 1, under_);
}

void DeferralTap::map() {
  under_ = ports_.device_at(port_);
  in_chain_ = true;
  ports_.map(port_, 1, this);
}

// Under another tap the tap stays, passing accesses on, until it is on top again.
void DeferralTap::take_off() {
  if (ports_.device_at(port_) != this) return;
  ports_.map(port_, 1, under_);
  under_ = nullptr;
  in_chain_ = false;
}

uint32_t DeferralTap::port_read(uint16_t port, unsigned width) {
  Time next = model_.settle(Reach::Lines);
  PortDevice& on = this->next();
  inside_ = true;
  uint32_t v = on.port_read(port, width);
  inside_ = false;
  clock_.hold_until(next);
  model_.tap_passed();
  return v;
}

void DeferralTap::port_write(uint16_t port, unsigned width, uint32_t value) {
  model_.settle(Reach::Lines);
  PortDevice& on = next();
  inside_ = true;
  on.port_write(port, width, value);
  inside_ = false;
  model_.tap_passed();
}

}  // namespace tarnix::sim
