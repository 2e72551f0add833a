// Placeholder until the I2C controller model lands in this file.
#include "board.h"
#include "soc.h"
namespace tarnix::sim {
void install_i2c_controllers(Board&) {}
}  // namespace tarnix::sim
