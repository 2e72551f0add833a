// SPDX-License-Identifier: MIT
// The scene loader's C API: read and check a scene, then build the board from it
// through the simulator's own C API, the same calls a hand-written scene makes.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "scene.h"
#include "sim_export.h"
#include "simboard.h"
#include "simcom.h"
#include "simi2c.h"
#include "simscene.h"
#include "simservo.h"
#include "simspi.h"

namespace {

using namespace tarnix::sim::scene;

// scenes/default.toml, compiled in: the built-in board is that file, not a copy of it.
constexpr const char* kDefaultScene =
#include "default_scene.inc"
    ;
constexpr const char* kDefaultSceneName = "default.toml";

constexpr uint8_t kServoReturnDelay = 0x05;  // control-table address of the return delay

std::string g_error;
int g_scene_version = 0;
bool g_version_announced = false;

// Builds the board. The scene has been checked, so a call the board refuses is a fault
// of the loader; it is still reported rather than ignored.
bool apply(const Scene& s, const std::string& name) {
  auto refused = [&](const std::string& what) {
    g_error = name + ": the simulated board refused " + what;
    return false;
  };
  simboard_Reset();
  // The library takes the version through the platform at its next look (the version
  // was checked against the board's list when the scene was read).
  g_scene_version = s.version;
  g_version_announced = true;
  if (!simboard_SetCpuModel(s.cpu)) return refused("the CPU code");
  simboard_SetClockFields(s.dram_field, s.cpu_field);
  simtime_SetMsOffset(s.ms_offset);

  for (const I2cBus& b : s.i2c) {
    if (!simi2c_SetFault(b.bus, b.fault)) return refused("an I2C fault");
    for (const I2cDevice& d : b.devices) {
      bool ok = true;
      switch (d.kind) {
        case I2cDevice::Kind::Srf08:
          ok = simi2c_AttachSRF08(b.bus, d.address) &&
               simi2c_SetRangerDistance(b.bus, d.address, d.distance_mm);
          break;
        case I2cDevice::Kind::Srf10:
          ok = simi2c_AttachSRF10(b.bus, d.address) &&
               simi2c_SetRangerDistance(b.bus, d.address, d.distance_mm);
          break;
        case I2cDevice::Kind::Eeprom:
          ok = simi2c_AttachEEPROM(b.bus, d.address);
          for (size_t i = 0; ok && i < d.data.size(); ++i)
            ok = simi2c_EepromPoke(b.bus, d.address, static_cast<uint8_t>(d.offset + i), d.data[i]);
          break;
      }
      if (!ok) return refused("an I2C device");
    }
  }

  if (s.adc) {
    if (!s.adc->attached) {
      simspi_DetachADC();
    } else {
      if (!simspi_AttachADC(s.adc->model)) return refused("the converter model");
      simspi_SetRefIn(s.adc->refin);
      for (int ch = 0; ch < static_cast<int>(s.adc->inputs.size()); ++ch)
        if (!simspi_SetInput(ch, s.adc->inputs[static_cast<size_t>(ch)]))
          return refused("an input voltage");
    }
  }
  // Board version 110 routes the converter's select through GPIO port 2 bit 5 as well.
  int wiring =
      s.spi_wiring.value_or(s.version == 110 ? SIMSPI_WIRING_CS_AND_GPIO2_5 : SIMSPI_WIRING_CS);
  if (!simspi_SetSelectWiring(wiring)) return refused("the converter wiring");
  if (!simspi_SetFault(s.spi_fault)) return refused("an SPI fault");

  for (const Servo& v : s.servos) {
    bool ok = simservo_Attach(v.channel, v.kind);
    // Limits first: a position is clamped to them.
    if (ok && v.limits_us) ok = simservo_SetLimits(v.channel, (*v.limits_us)[0], (*v.limits_us)[1]);
    if (ok && v.position_us) ok = simservo_SetPosition(v.channel, *v.position_us);
    if (ok && v.speed) ok = simservo_SetSpeed(v.channel, *v.speed);
    if (ok && v.answer_delay_us) ok = simservo_SetAnswerDelay(v.channel, *v.answer_delay_us);
    if (ok && v.release_hold_us) ok = simservo_SetReleaseHold(v.channel, *v.release_hold_us);
    if (ok && (v.commands_us || v.command_tail_us)) {
      // The board sets both at once and reads neither back: the one the scene leaves
      // out keeps the model's power-on value, as simservo.h gives it.
      static constexpr std::array<uint32_t, 8> kCommands{50, 100, 150, 200, 250, 300, 50, 50};
      constexpr uint32_t kTail = 20;
      ok = simservo_SetCommands(v.channel, v.commands_us.value_or(kCommands).data(),
                                v.command_tail_us.value_or(kTail));
    }
    if (ok) ok = simservo_SetFault(v.channel, v.fault);
    if (!ok) return refused("a servo on channel " + std::to_string(v.channel));
  }
  if (!simservo_SetPwmFault(s.pwm_fault, 0)) return refused("the PWM fault");

  for (const Com& c : s.com) {
    bool ok = simcom_SetBus(c.port, static_cast<SIMCOM_Bus>(c.bus));
    if (ok && c.bus_line) {
      SIMCOM_Line line{c.bus_line->baud, c.bus_line->data_bits, c.bus_line->parity,
                       c.bus_line->stop_bits};
      ok = simcom_SetBusLine(c.port, &line);
    }
    if (ok) ok = simcom_SetUartStuck(c.port, c.uart_stuck);
    if (ok) simcom_SetBreak(c.port, c.break_on);
    for (const ComServo& v : c.servos) {
      if (ok) ok = simcom_AttachServo(c.port, v.id);
      if (ok && v.position) ok = simcom_ServoPlace(c.port, v.id, *v.position);
      if (ok && v.return_delay)
        ok = simcom_ServoPoke(c.port, v.id, kServoReturnDelay, *v.return_delay);
      if (ok) ok = simcom_ServoSetFault(c.port, v.id, static_cast<SIMCOM_ServoFault>(v.fault));
    }
    if (!ok) return refused("the devices on serial port " + std::to_string(c.port));
  }
  g_error.clear();
  return true;
}

bool load_text(std::string_view text, const std::string& name) {
  Scene s;
  if (!read_scene(text, name, s, g_error)) return false;
  return apply(s, name);
}

}  // namespace

bool tarnix::sim::take_scene_board_version(int* version) {
  if (!g_version_announced) return false;
  g_version_announced = false;
  *version = g_scene_version;
  return true;
}

SIM_API bool simscene_Load(const char* path) {
  if (path == nullptr) {
    g_error = "(null): no scene file named";
    return false;
  }
  // A directory opens as a stream on Linux and reads as nothing: an empty scene, the
  // power-on board, would load in place of the one meant.
  struct stat st {};
  if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    g_error = std::string(path) + ": cannot read: " + std::strerror(EISDIR);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    g_error = std::string(path) + ": cannot open: " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    g_error = std::string(path) + ": cannot read: " + std::strerror(errno);
    return false;
  }
  return load_text(text.str(), path);
}

SIM_API bool simscene_LoadText(const char* text, const char* name) {
  std::string shown = name != nullptr ? name : "(scene)";
  if (text == nullptr) {
    g_error = shown + ": no scene text";
    return false;
  }
  return load_text(text, shown);
}

SIM_API bool simscene_LoadDefault(void) {
  return load_text(kDefaultScene, kDefaultSceneName);
}

SIM_API const char* simscene_Error(void) {
  return g_error.c_str();
}
