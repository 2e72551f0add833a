// SPDX-License-Identifier: MIT
// What the page shows of the board: a snapshot taken on the program's thread, between two
// of its accesses, and handed to the page's threads as a value.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <vector>

namespace tarnix::view {

struct ServoView {
  int channel = 0;
  uint32_t position_us = 0;
  uint32_t target_us = 0;
  uint32_t last_pulse_us = 0;  // the newest pulse the servo heard (0: none yet)
};

struct PwmView {
  bool enabled = false;
  bool continuous = false;
  bool pin = false;  // the channel drives its pin
  uint32_t count = 0;
  double high_us = 0;
  double period_us = 0;
};

struct I2cEventView {
  uint64_t time_ns = 0;
  int kind = 0;  // SIM_I2cEventKind
  uint8_t value = 0;
  bool ack = false;
};

struct SpiFrameView {
  uint64_t time_ns = 0;
  uint16_t din = 0;
  uint16_t dout = 0;
};

struct ComByteView {
  uint64_t time_ns = 0;
  uint8_t byte = 0;
  bool device = false;  // said by a device on the bus; else sent by the program
};

struct SmartServoView {
  int port = 0;
  int id = 0;
  unsigned position = 0;
  unsigned goal = 0;
};

struct Snapshot {
  uint64_t seq = 0;
  uint64_t virtual_ns = 0;
  int64_t wall_ns = 0;  // steady clock when it was taken
  std::vector<ServoView> servos;
  std::array<PwmView, 32> pwm{};
  std::array<uint8_t, 5> gpio_data{};
  std::array<uint8_t, 5> gpio_dir{};
  std::array<std::vector<I2cEventView>, 2> i2c;
  std::vector<SpiFrameView> spi;
  std::array<std::vector<ComByteView>, 4> com;
  std::array<bool, 4> com_open{};
  std::vector<SmartServoView> smart_servos;
};

nlohmann::json to_json(const Snapshot& s);

// Takes snapshots, keeping the newest entries of each bus log between them. Lives on the
// program's thread.
class SnapshotTaker {
 public:
  // With `owns_logs` the board's logs are emptied once read past a limit, so a board
  // served for days keeps logging; a program's own board keeps its logs for the program.
  explicit SnapshotTaker(bool owns_logs) : owns_logs_(owns_logs) {}
  Snapshot take();

 private:
  template <typename T>
  struct Tail {
    size_t cursor = 0;
    std::deque<T> last;
  };
  void forget();
  bool owns_logs_;
  uint64_t last_virtual_ns_ = 0;
  std::array<Tail<I2cEventView>, 2> i2c_;
  Tail<SpiFrameView> spi_;
  std::array<Tail<ComByteView>, 4> com_;
  std::vector<std::pair<int, int>> smart_ids_;
  int64_t smart_scanned_ns_ = -1;
  uint64_t seq_ = 0;
};

}  // namespace tarnix::view
