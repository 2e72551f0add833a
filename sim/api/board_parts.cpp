// SPDX-License-Identifier: MIT
// What every simulated board carries: the SoC's peripherals, and the converter on the SPI
// bus. Here, above both, because the SoC's models and the devices' know nothing of each
// other.
#include <memory>

#include "ad79x8_model.h"
#include "board.h"
#include "soc.h"
#include "spi_bus.h"

namespace tarnix::sim {

namespace {
constexpr int kBoardConverter = 7918;
}  // namespace

void install_parts(Board& b) {
  install_i2c_controllers(b);
  install_spi_controller(b);
  // Every version of the board carries the 10-bit converter on its SPI bus.
  SpiBus& bus = *b.find<SpiBus>();
  bus.attach(std::make_unique<Ad79x8>(kBoardConverter, bus.scene()));
  install_pwm_controller(b);
  install_uarts(b);
}

}  // namespace tarnix::sim
