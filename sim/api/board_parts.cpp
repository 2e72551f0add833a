// SPDX-License-Identifier: MIT
// The board every program sees, and what it carries: the SoC's peripherals and the
// converter on the SPI bus. Here, above both, because the SoC's models and the devices'
// know nothing of each other, and the core's board knows neither.
#include <memory>
#include <mutex>

#include "ad79x8_model.h"
#include "board.h"
#include "soc.h"
#include "spi_bus.h"

namespace tarnix::sim {

namespace {

constexpr int kBoardConverter = 7918;

std::unique_ptr<Board>& instance() {
  static std::unique_ptr<Board> b;
  return b;
}

// Two threads whose first access comes at once build one board between them.
std::mutex& making() {
  static std::mutex m;
  return m;
}

// A board with everything every board carries.
std::unique_ptr<Board> assembled() {
  auto b = std::make_unique<Board>();
  install_parts(*b);
  return b;
}

}  // namespace

Board& detail::make_board() {
  std::lock_guard<std::mutex> hold(making());
  auto& b = instance();
  if (!b) b = assembled();
  current_board.store(b.get(), std::memory_order_release);
  return *b;
}

// Called by the program's scene between runs, never while another thread uses the board.
Board& reset_board() {
  std::lock_guard<std::mutex> hold(making());
  auto& b = instance();
  detail::current_board.store(nullptr, std::memory_order_release);
  b.reset();  // the old board goes first: components unhook from it before the new one exists
  b = assembled();
  detail::current_board.store(b.get(), std::memory_order_release);
  return *b;
}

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
