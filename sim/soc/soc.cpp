// The SoC peripherals present on every simulated board.
#include "board.h"
#include "soc.h"

namespace tarnix::sim {

void install_soc(Board& b) {
  install_i2c_controllers(b);
  install_spi_controller(b);
}

}  // namespace tarnix::sim
