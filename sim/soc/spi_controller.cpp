// Placeholder until the SPI controller model lands in this file.
#include "board.h"
#include "soc.h"
namespace tarnix::sim {
void install_spi_controller(Board&) {}
}  // namespace tarnix::sim
