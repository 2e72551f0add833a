// SPDX-License-Identifier: MIT
// A scene as read from its TOML text: every value checked, nothing applied yet. The
// reader fills it completely or fails with the text the C API hands out, so a scene
// that fails never leaves a half-built board behind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix::sim::scene {

struct I2cDevice {
  enum class Kind { Srf08, Srf10, Eeprom };
  Kind kind = Kind::Srf08;
  uint8_t address = 0;
  uint32_t distance_mm = 0;   // rangers: the nearest object, 0 = nothing in range
  uint8_t offset = 0;         // EEPROM: where `data` starts
  std::vector<uint8_t> data;  // EEPROM: cells to fill, the rest stays erased
};

struct I2cBus {
  int bus = 0;
  int fault = 0;  // SIMI2C_FAULT_*
  std::vector<I2cDevice> devices;
};

struct Adc {
  bool attached = true;
  int model = 7918;  // the part every version of the board carries
  double refin = 2.5;
  std::array<double, 8> inputs{};
};

struct Servo {
  int channel = 0;
  int kind = 0;  // SIMSERVO_*
  std::optional<uint32_t> position_us;
  std::optional<uint32_t> speed;
  std::optional<std::array<uint32_t, 2>> limits_us;
  std::optional<uint32_t> answer_delay_us;
  std::optional<uint32_t> release_hold_us;
  std::optional<std::array<uint32_t, 8>> commands_us;
  std::optional<uint32_t> command_tail_us;
  int fault = 0;  // SIMSERVO_FAULT_*
};

struct ComServo {
  uint8_t id = 0;
  std::optional<uint16_t> position;
  std::optional<uint8_t> return_delay;
  int fault = 0;  // SIMCOM_ServoFault
};

struct LineFormat {
  uint32_t baud = 115200;
  uint8_t data_bits = 8;
  uint8_t parity = 0;     // SIMCOM_PARITY_*
  uint8_t stop_bits = 0;  // SIMCOM_STOP_*
};

struct Com {
  int port = 0;
  int bus = 0;  // SIMCOM_Bus
  std::optional<LineFormat> bus_line;
  bool uart_stuck = false;
  bool break_on = false;
  std::vector<ComServo> servos;
};

struct Scene {
  int version = 100;
  int cpu = 21;
  unsigned dram_field = 3;
  unsigned cpu_field = 9;
  uint32_t ms_offset = 0;
  std::vector<I2cBus> i2c;
  std::optional<Adc> adc;
  int spi_fault = 0;              // SIMSPI_FAULT_*
  std::optional<int> spi_wiring;  // SIMSPI_WIRING_*; unset: as the board version has it
  std::vector<Servo> servos;
  int pwm_fault = 0;  // SIMSERVO_PWM_FAULT_*
  std::vector<Com> com;
};

// Reads and checks a scene. On failure, `error` holds "NAME:LINE: key 'x': what" (or
// "NAME:LINE: syntax error: what" for text that is not TOML) and `out` is unspecified.
bool read_scene(std::string_view text, const std::string& name, Scene& out, std::string& error);

}  // namespace tarnix::sim::scene

namespace tarnix::sim {
// The board version of the scene loaded last, for the simulated platform to hand to the
// library once: true (and *version set) the first time after each load.
bool take_scene_board_version(int* version);
}  // namespace tarnix::sim
