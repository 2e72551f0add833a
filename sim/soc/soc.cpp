// The SoC peripherals present on every simulated board.
#include "soc.h"

#include "board.h"

namespace tarnix::sim {

void install_soc(Board& b) {
  install_i2c_controllers(b);
  install_spi_controller(b);
}

}  // namespace tarnix::sim
