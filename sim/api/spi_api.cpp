// SPDX-License-Identifier: MIT
// The simulator's C API for the SPI bus and the AD79x8 converter.
#include <cmath>
#include <memory>

#include "ad79x8_model.h"
#include "board.h"
#include "sim_export.h"
#include "simspi.h"
#include "spi_bus.h"
#include "spi_controller.h"

using tarnix::sim::board;

namespace {
// The bus brought up to the present: a byte the controller ran lazily has moved the
// converter on as its event would have.
tarnix::sim::SpiBus& bus() {
  // The board must already carry an SpiBus, since the result of the lookup is dereferenced without
  // a test.
  auto& b = *board().find<tarnix::sim::SpiBus>();
  b.settle();
  return b;
}
tarnix::sim::SpiController& controller() {
  return *board().find<tarnix::sim::SpiController>();
}
}  // namespace

SIM_API bool simspi_AttachADC(int model) {
  // Checked before anything is attached, so a refused model leaves the bus as it was.
  if (!tarnix::sim::Ad79x8::valid_model(model)) return false;
  bus().attach(std::make_unique<tarnix::sim::Ad79x8>(model, bus().scene()));
  return true;
}

SIM_API void simspi_DetachADC(void) {
  bus().attach(nullptr);
}

SIM_API bool simspi_SetInput(int channel, double volts) {
  // The limit is cast to int to keep the comparison signed; a channel of -1 is refused here and
  // never reaches the unsigned cast below.
  if (channel < 0 || channel >= static_cast<int>(tarnix::sim::AnalogScene::kChannels)) return false;
  if (!std::isfinite(volts)) return false;
  // bus() settles first, so a byte that ran lazily before this call is caught up before the
  // voltage changes.
  bus().scene().volts[static_cast<unsigned>(channel)] = volts;
  return true;
}

SIM_API void simspi_SetRefIn(double volts) {
  // NaN and infinity are dropped silently: the old reference stays and the caller gets no sign of
  // it.
  if (std::isfinite(volts)) bus().scene().refin = volts;
}

SIM_API void simspi_LogClear(void) {
  bus().clear_log();
}
SIM_API size_t simspi_LogCount(void) {
  return bus().log().size();
}

SIM_API bool simspi_LogGet(size_t index, SIM_SpiFrame* out) {
  const auto& log = bus().log();
  // With three frames logged, index 2 is the last that works; index 3 returns false and leaves
  // *out untouched.
  if (out == nullptr || index >= log.size()) return false;
  *out = SIM_SpiFrame{log[index].time, log[index].din, log[index].dout};
  return true;
}

SIM_API unsigned simspi_LogSelects(size_t index) {
  const auto& log = bus().log();
  // An index past the end also gives 0, so compare it with simspi_LogCount() to tell the two
  // apart.
  return index < log.size() ? log[index].selects : 0;
}

SIM_API size_t simspi_AbortedCount(void) {
  return bus().aborted_frames();
}

SIM_API bool simspi_SetSelectWiring(int wiring) {
  if (wiring != SIMSPI_WIRING_CS && wiring != SIMSPI_WIRING_CS_AND_GPIO2_5) return false;
  bus().set_gate_gpio2_5(wiring == SIMSPI_WIRING_CS_AND_GPIO2_5);
  return true;
}

SIM_API bool simspi_SetFault(int fault) {
  using Fault = tarnix::sim::SpiController::Fault;
  // Left unset here: each case below either assigns it or returns before set_fault() reads it.
  Fault f;
  switch (fault) {
    case SIMSPI_FAULT_NONE:
      f = Fault::None;
      break;
    case SIMSPI_FAULT_BUSY_STUCK:
      f = Fault::BusyStuck;
      break;
    case SIMSPI_FAULT_FIFO_STAYS_FULL:
      f = Fault::FifoStaysFull;
      break;
    case SIMSPI_FAULT_FIFO_NEVER_DRAINS:
      f = Fault::FifoNeverDrains;
      break;
    case SIMSPI_FAULT_NO_INPUT:
      f = Fault::NoInput;
      break;
    case SIMSPI_FAULT_STALE_INPUT:
      f = Fault::StaleInput;
      break;
    default:
      // An unknown code leaves the fault in force unchanged.
      return false;
  }
  controller().set_fault(f);
  return true;
}
