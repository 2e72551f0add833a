// SPDX-License-Identifier: MIT
// The SoC peripherals present on every simulated board.
#include "soc.h"

#include "board.h"

namespace tarnix::sim {

void install_soc(Board& b) {
  install_i2c_controllers(b);
  install_spi_controller(b);
  install_pwm_controller(b);
  install_uarts(b);
}

}  // namespace tarnix::sim
