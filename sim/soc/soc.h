// Install functions of the SoC peripheral models, one per family.
#pragma once

namespace tarnix::sim {
class Board;
void install_i2c_controllers(Board& b);  // i2c_controller.cpp
void install_spi_controller(Board& b);   // spi_controller.cpp
}  // namespace tarnix::sim
