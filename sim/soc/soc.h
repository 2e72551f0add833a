// SPDX-License-Identifier: MIT
// Install functions of the SoC peripheral models, one per family.
#pragma once

namespace tarnix::sim {
class Board;
void install_i2c_controllers(Board& b);  // i2c_controller.cpp
void install_spi_controller(Board& b);   // spi_controller.cpp
void install_pwm_controller(Board& b);   // pwm_controller.cpp
void install_uarts(Board& b);            // uart.cpp
}  // namespace tarnix::sim
