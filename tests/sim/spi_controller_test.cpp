// SPDX-License-Identifier: MIT
// The SPI controller model through raw port accesses: register decoding from the north
// bridge, shift timing, status bits, the input register, error flags and the faults.
#include "spi_controller.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "board_fixture.h"
#include "simspi.h"
#include "spi_bus.h"

namespace tarnix::test {
namespace {

constexpr uint16_t kPowerOnBase = 0xFC00;
constexpr uint16_t kOutput = 8, kInput = 9, kControl = 10, kStatus = 11, kCs = 12, kError = 13;
constexpr uint8_t kEmpty = 0x10, kReady = 0x20, kFull = 0x40, kBusy = 0x80;
constexpr uint8_t kOverrun = 0x02, kUnderrun = 0x04, kOverlap = 0x08, kBusyErr = 0x10;

class SpiControllerTest : public BoardTest {
 protected:
  uint8_t in(uint16_t reg) { return static_cast<uint8_t>(board().ports.read(base_ + reg, 1)); }
  void out(uint16_t reg, uint8_t v) {
    board().ports.write(static_cast<uint16_t>(base_ + reg), 1, v);
  }
  uint8_t peek(uint16_t reg) { return static_cast<uint8_t>(board().ports.peek(base_ + reg, 1)); }
  // North-bridge register 0x40 through mechanism #1, a doubleword as firmware writes it.
  void write_decode(uint32_t value) {
    board().ports.write(0xCF8, 4, 0x80000040u);
    board().ports.write(0xCFC, 4, value);
  }
  // Waits (in virtual time) until the status has none of `bits`; false after 1 ms.
  bool wait_clear(uint8_t bits) {
    for (int i = 0; i < 4000; ++i)
      if ((in(kStatus)&bits) == 0) return true;
    return false;
  }
  uint16_t base_ = kPowerOnBase;
};

TEST_F(SpiControllerTest, PowerOnDecodesTheFirmwareBaseWithIdleRegisters) {
  EXPECT_EQ(simpci_Peek(0x80000040u, 4), 0xFC01u);
  EXPECT_EQ(peek(kStatus), kEmpty);
  EXPECT_EQ(peek(kCs), 0x01);
  EXPECT_EQ(peek(kError), 0x00);
  EXPECT_EQ(peek(kControl), 0x00);
}

TEST_F(SpiControllerTest, BlockFollowsTheNorthBridgeDecodeRegister) {
  struct Case {
    uint32_t decode;
    long base;  // -1: no decoding
  } cases[] = {
      {0xE001, 0xE000}, {0xE00F, 0xE000}, {0xD000, -1}, {0x0000FC01, 0xFC00}, {0x1235, 0x1230}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decode);
    write_decode(c.decode);
    auto* ctl = board().find<sim::SpiController>();
    ASSERT_NE(ctl, nullptr);
    EXPECT_EQ(ctl->base(), c.base);
    // The control register answers at the decoded base only.
    for (uint16_t b : {uint16_t{0xE000}, uint16_t{0xFC00}, uint16_t{0x1230}}) {
      board().ports.poke(static_cast<uint16_t>(b + kControl), 1, 0x15);
      uint32_t readback = board().ports.peek(static_cast<uint16_t>(b + kControl), 1);
      EXPECT_EQ(readback, b == c.base ? 0x15u : 0xFFu) << std::hex << b;
    }
  }
}

TEST_F(SpiControllerTest, DecodingLeavesOtherDevicesPortsAlone) {
  // A base of 0x70 would put offsets 8..12 onto the GPIO data registers.
  write_decode(0x0071);
  board().ports.write(0x9B, 1, 0x01);
  board().ports.write(0x7B, 1, 0x00);
  EXPECT_FALSE(board().gpio.pin(3, 0).level());   // port 0x7B still reaches GPIO
  EXPECT_EQ(board().ports.peek(0x7D, 1), 0x00u);  // offset 13 (error) was free: ours, reads 0
}

TEST_F(SpiControllerTest, ByteTakesEightClocksOfDramOverTwiceTheDivisor) {
  struct Case {
    unsigned dram_field;  // 0: 166 MHz, 3: 266 MHz, 7: 400 MHz
    uint8_t control;
    sim::Time byte_ns;  // 16 x code DRAM cycles, rounded up
  } cases[] = {
      {3, 0x18, 482},  // 266 MHz, code 8: 16.6 MHz SPI clock
      {0, 0x11, 97},   // 166 MHz, code 1
      {7, 0x1F, 600},  // 400 MHz, code 15
      {3, 0x10, 963},  // code 0 shifts as 16
      {1, 0xFA, 800},  // 200 MHz, code 10, bits 7..5 do not matter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte_ns);
    simboard_Reset();
    simboard_SetClockFields(c.dram_field, 9);
    out(kControl, c.control);
    out(kOutput, 0xA5);
    sim::Time start = board().clock.now();
    EXPECT_EQ(peek(kStatus), kBusy);
    board().clock.advance_to(start + c.byte_ns - 1);
    EXPECT_EQ(peek(kStatus), kBusy) << "still shifting 1 ns before the end";
    board().clock.advance_to(start + c.byte_ns);
    EXPECT_EQ(peek(kStatus), kEmpty);
    // Two bytes queued at one instant take twice as long.
    board().ports.poke(base_ + kOutput, 1, 1);
    board().ports.poke(base_ + kOutput, 1, 2);
    start = board().clock.now();
    board().clock.advance_to(start + 2 * c.byte_ns - 1);
    EXPECT_NE(peek(kStatus) & kBusy, 0);
    board().clock.advance_to(start + 2 * c.byte_ns);
    EXPECT_EQ(peek(kStatus), kEmpty);
  }
}

// The divisor stays and the DRAM clock moves: the byte on the wire keeps the clock it
// started with, the next one shifts at the new one.
TEST_F(SpiControllerTest, ADramClockChangeAppliesFromTheNextByte) {
  simboard_SetClockFields(3, 9);  // 266 MHz
  out(kControl, 0x18);            // code 8: 482 ns a byte
  out(kOutput, 0xA5);
  sim::Time start = board().clock.now();
  board().clock.advance_to(start + 100);
  simboard_SetClockFields(7, 9);  // 400 MHz: 320 ns a byte from the next one on
  board().clock.advance_to(start + 481);
  EXPECT_EQ(peek(kStatus), kBusy) << "the byte under way keeps its 482 ns";
  board().clock.advance_to(start + 482);
  EXPECT_EQ(peek(kStatus), kEmpty);
  out(kOutput, 0x5A);
  start = board().clock.now();
  board().clock.advance_to(start + 319);
  EXPECT_EQ(peek(kStatus), kBusy);
  board().clock.advance_to(start + 320);
  EXPECT_EQ(peek(kStatus), kEmpty);
}

TEST_F(SpiControllerTest, FifoHoldsSixteenBytesEnabledAndOneDisabledThenOverruns) {
  for (uint8_t control : {uint8_t{0x1F}, uint8_t{0x0F}}) {
    SCOPED_TRACE(control);
    simboard_Reset();
    ASSERT_TRUE(simspi_AttachADC(7928));
    out(kControl, control);
    out(kCs, 0);
    unsigned depth = (control & 0x10) ? sim::SpiController::kFifoDepth : 1;
    // Fill the FIFO at one instant (no port cost), before the first byte is out.
    for (unsigned i = 0; i < depth; ++i) {
      EXPECT_EQ(peek(kStatus) & kFull, 0);
      board().ports.poke(base_ + kOutput, 1, i);
    }
    EXPECT_EQ(peek(kStatus), kFull | kBusy);
    board().ports.poke(base_ + kOutput, 1, 0xEE);  // dropped
    EXPECT_EQ(peek(kError), kOverrun);
    ASSERT_TRUE(wait_clear(kBusy));
    out(kCs, 1);
    // The converter was clocked for exactly the bytes the FIFO held, not for 0xEE.
    const auto& log = board().find<sim::SpiBus>()->log();
    if (depth == 1) {
      EXPECT_TRUE(log.empty());
      EXPECT_EQ(simspi_AbortedCount(), 1u);  // one byte alone is half a frame
    } else {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].edges, 8 * depth);
      EXPECT_EQ(log[0].din, 0x0001);
    }
  }
}

TEST_F(SpiControllerTest, ReceptionShiftsTheWrittenByteAndFillsTheInputRegister) {
  ASSERT_TRUE(simspi_AttachADC(7928));
  ASSERT_TRUE(simspi_SetInput(0, 1.0));
  out(kControl, 0x11);
  out(kCs, 0);
  // Bytes from the output FIFO leave nothing to read.
  out(kOutput, 0x83);
  ASSERT_TRUE(wait_clear(kBusy));
  EXPECT_EQ(in(kStatus), kEmpty);
  // A reception: the written byte is what DIN carries, the byte read is what DOUT gave.
  out(kInput, 0x10);
  EXPECT_EQ(peek(kStatus) & (kBusy | kReady), kBusy);
  ASSERT_TRUE(wait_clear(kBusy));
  EXPECT_EQ(in(kStatus), kEmpty | kReady);
  EXPECT_EQ(in(kInput), 0x33);  // the frame's low byte
  EXPECT_EQ(in(kStatus), kEmpty);
  out(kCs, 1);
  SIM_SpiFrame fr;
  ASSERT_EQ(simspi_LogCount(), 1u);
  ASSERT_TRUE(simspi_LogGet(0, &fr));
  EXPECT_EQ(fr.din, 0x8310);
  // Power-on: channel 0, 0..2 x REFIN, two's complement: 1 V is code 819 (0x333) of
  // 4096 in 5 V, minus mid-scale: 0xB33.
  EXPECT_EQ(fr.dout, 0x0B33);
  EXPECT_EQ(peek(kError), 0x00);
}

TEST_F(SpiControllerTest, InputRegisterMisuseRaisesUnderrunAndOverlap) {
  out(kControl, 0x11);
  in(kInput);  // nothing received yet
  EXPECT_EQ(peek(kError), kUnderrun);
  out(kInput, 0);
  out(kInput, 0);  // a reception is pending or already in
  EXPECT_EQ(peek(kError), kUnderrun | kOverlap);
  ASSERT_TRUE(wait_clear(kBusy));
  EXPECT_EQ(in(kStatus)&kReady, kReady);
  out(kInput, 0);  // input still unread
  EXPECT_EQ(in(kStatus) & (kBusy | kReady), kReady) << "no second reception started";
  EXPECT_EQ(in(kInput), 0xFF);  // nothing selected: the data line floats high
}

TEST_F(SpiControllerTest, ErrorFlagsClearOnlyWhereOnesAreWritten) {
  out(kControl, 0x0F);  // FIFO off: one byte fills it; 903 ns a byte
  out(kOutput, 1);
  out(kOutput, 2);  // overrun
  out(kCs, 0);      // chip select moved mid-byte: busy error
  in(kInput);       // underrun
  out(kInput, 0);   // the output byte has left: a reception starts
  out(kInput, 0);   // overlap
  EXPECT_EQ(peek(kError), kOverrun | kUnderrun | kOverlap | kBusyErr);
  out(kError, 0xE1);  // bits that are no flags change nothing
  EXPECT_EQ(peek(kError), 0x1E);
  out(kError, kUnderrun);
  EXPECT_EQ(peek(kError), kOverrun | kOverlap | kBusyErr);
  out(kError, 0x1E);
  EXPECT_EQ(peek(kError), 0x00);
}

TEST_F(SpiControllerTest, ChipSelectRegisterFramesTheConverter) {
  ASSERT_TRUE(simspi_AttachADC(7918));
  sim::Wire* cs = board().wire("spi.cs");
  ASSERT_NE(cs, nullptr);
  EXPECT_TRUE(cs->level());
  out(kControl, 0x11);
  out(kCs, 0xFE);  // only bit 0 counts
  EXPECT_EQ(in(kCs), 0x00);
  EXPECT_FALSE(cs->level());
  for (uint8_t b : {uint8_t{0x12}, uint8_t{0x34}}) out(kOutput, b);
  ASSERT_TRUE(wait_clear(kBusy));
  EXPECT_EQ(simspi_LogCount(), 0u) << "the frame ends when chip select rises";
  out(kCs, 1);
  EXPECT_TRUE(cs->level());
  ASSERT_EQ(simspi_LogCount(), 1u);
  EXPECT_EQ(simspi_LogSelects(0), unsigned{SIMSPI_SELECT_CONTROLLER});
}

TEST_F(SpiControllerTest, FaultsHoldTheirStatusBits) {
  struct Case {
    int fault;
    uint8_t after_byte;  // status once a sent byte had time to leave
    uint8_t after_recv;  // status once a reception had time to complete
  } cases[] = {
      {SIMSPI_FAULT_NONE, kEmpty, kEmpty | kReady},
      {SIMSPI_FAULT_BUSY_STUCK, kEmpty | kBusy, kEmpty | kReady | kBusy},
      {SIMSPI_FAULT_FIFO_STAYS_FULL, kFull, kFull | kReady},
      {SIMSPI_FAULT_FIFO_NEVER_DRAINS, 0, 0},
      {SIMSPI_FAULT_NO_INPUT, kEmpty, kEmpty},
      {SIMSPI_FAULT_STALE_INPUT, kEmpty | kReady, kEmpty | kReady},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    simboard_Reset();
    out(kControl, 0x11);
    ASSERT_TRUE(simspi_SetFault(c.fault));
    out(kOutput, 0x55);
    board().clock.advance(10 * sim::kUs);
    EXPECT_EQ(peek(kStatus) & 0xF0, c.after_byte);
    out(kInput, 0);
    board().clock.advance(10 * sim::kUs);
    EXPECT_EQ(peek(kStatus) & 0xF0, c.after_recv);
  }
  EXPECT_FALSE(simspi_SetFault(6));
}

TEST_F(SpiControllerTest, StaleInputRepeatsTheLastByteAndRefusesReceptions) {
  ASSERT_TRUE(simspi_SetFault(SIMSPI_FAULT_STALE_INPUT));
  for (int i = 0; i < 25; ++i) EXPECT_EQ(in(kInput), 0x00);
  EXPECT_NE(in(kStatus)&kReady, 0);
  out(kInput, 0);
  EXPECT_EQ(in(kStatus)&kBusy, 0) << "no reception while input reads ready";
}

TEST_F(SpiControllerTest, FifoThatStoppedDrainingResumesWhenTheFaultClears) {
  out(kControl, 0x11);
  ASSERT_TRUE(simspi_SetFault(SIMSPI_FAULT_FIFO_NEVER_DRAINS));
  for (uint8_t b = 0; b < sim::SpiController::kFifoDepth; ++b) out(kOutput, b);
  board().clock.advance(100 * sim::kUs);
  EXPECT_EQ(peek(kStatus), kFull);
  ASSERT_TRUE(simspi_SetFault(SIMSPI_FAULT_NONE));
  ASSERT_TRUE(wait_clear(kBusy));
  EXPECT_EQ(peek(kStatus), kEmpty);
}

TEST_F(SpiControllerTest, ADetachedControllerNoLongerFollowsTheDecodeRegister) {
  board().detach(board().find<sim::SpiController>());
  write_decode(0xE001);
  EXPECT_EQ(board().ports.device_at(0xE000 + kControl), nullptr);
  EXPECT_EQ(board().ports.device_at(kPowerOnBase + kControl), nullptr);
}

}  // namespace
}  // namespace tarnix::test
