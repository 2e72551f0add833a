// SPDX-License-Identifier: MIT
// Port access, PCI configuration cycles and bridge short forms on the simulated board.
#include <gtest/gtest.h>

#include <vector>

#include "board_fixture.h"
#include "io.h"
#include "io_state.h"
#include "simboard.h"

namespace {

using tarnix::test::BoardTest;

constexpr uint32_t kNorth = 0x80000000u;
constexpr uint32_t kSouth = 0x80003800u;

struct Cycle {
  uint16_t port;
  uint8_t width;
  bool write;
  uint32_t value;
  bool operator==(const Cycle&) const = default;
};

std::vector<Cycle> logged() {
  std::vector<Cycle> out;
  SIM_PortAccess a;
  for (size_t i = 0; simport_LogGet(i, &a); ++i) out.push_back({a.port, a.width, a.write, a.value});
  return out;
}

class ConfigSpace : public BoardTest {};

TEST_F(ConfigSpace, ByteAndWordReadsSelectBitsOfTheDoubleword) {
  simpci_Poke(kSouth, 4, 0xA1B2C3D4);
  EXPECT_EQ(io_inpcib(kSouth + 2), 0xB2);
  EXPECT_EQ(io_inpciw(kSouth + 2), 0xA1B2);
  EXPECT_EQ(io_inpciw(kSouth + 3), 0x00A1);  // a word at byte 3 has nothing above
  EXPECT_EQ(read_sb_regb(1), 0xC3);
  EXPECT_EQ(read_sb_reg(0), 0xA1B2C3D4u);
}

TEST_F(ConfigSpace, ByteWriteChangesOnlyItsByte) {
  simpci_Poke(kNorth + 0x60, 4, 0x11223344);
  write_nb_regb(0x61, 0xAB);
  EXPECT_EQ(simpci_Peek(kNorth + 0x60, 4), 0x1122AB44u);
}

TEST_F(ConfigSpace, WordWriteAtByteThreeDropsItsHighByte) {
  simpci_Poke(kNorth + 0x60, 4, 0x11223344);
  write_nb_regw(0x63, 0xBEEF);
  EXPECT_EQ(simpci_Peek(kNorth + 0x60, 4), 0xEF223344u);
  write_nb_regw(0x62, 0xBEEF);
  EXPECT_EQ(simpci_Peek(kNorth + 0x60, 4), 0xBEEF3344u);
}

TEST_F(ConfigSpace, CyclesAreMechanismOneWithOneAddressCycle) {
  simpci_Poke(kSouth + 0x40, 4, 0);
  simport_LogEnable(true);
  (void)read_sb_regb(0x42);
  write_sb_regb(0x41, 0x5A);
  write_sb_reg(0x40, 0x01020304);
  // Reads and writes address the doubleword (bits 1..0 clear); a byte write reads it
  // and writes it back without a second address cycle.
  uint32_t a = kSouth + 0x40;
  std::vector<Cycle> expected{
      {0xCF8, 4, true, a},          {0xCFC, 4, false, 0},     {0xCF8, 4, true, a},
      {0xCFC, 4, false, 0},         {0xCFC, 4, true, 0x5A00}, {0xCF8, 4, true, a},
      {0xCFC, 4, true, 0x01020304},
  };
  EXPECT_EQ(logged(), expected);
}

TEST_F(ConfigSpace, AccessesLeaveTheMaskingCountAsTheyFoundIt) {
  io_DisableIRQ();
  (void)read_nb_reg(0);
  write_nb_regb(0x61, 1);
  EXPECT_EQ(IO_edIrqCnt, 1);
  io_EnableIRQ();
  EXPECT_EQ(IO_edIrqCnt, 0);
}

TEST_F(ConfigSpace, InterruptMaskingNestsAndNeverGoesNegative) {
  for (int i = 0; i < 3; ++i) io_DisableIRQ();
  EXPECT_EQ(IO_edIrqCnt, 3);
  for (int i = 0; i < 3; ++i) io_EnableIRQ();
  EXPECT_EQ(IO_edIrqCnt, 0);
  io_EnableIRQ();
  EXPECT_EQ(IO_edIrqCnt, 0);
}

TEST_F(ConfigSpace, IsaSpeedTouchesOnlyBit17) {
  struct Case {
    uint32_t before;
    int arg;
    uint32_t after;
  } cases[] = {
      {0x00000000, 5, 0x00020000},
      {0xFFFDFFFF, 1, 0xFFFFFFFF},
      {0xFFFFFFFF, 0, 0xFFFDFFFF},
      {0x12345678 | 0x20000, -1, 0x12345678 | 0x20000},
      {0x12345678 | 0x20000, 0, 0x12345678 & ~0x20000u},
  };
  for (const auto& c : cases) {
    simpci_Poke(kSouth + 0xC0, 4, c.before);
    io_SetISASpeed(c.arg);
    EXPECT_EQ(simpci_Peek(kSouth + 0xC0, 4), c.after) << std::hex << c.before << " " << c.arg;
  }
}

TEST_F(ConfigSpace, DisabledOrMissingFunctionsReadAllOnes) {
  EXPECT_EQ(io_inpcidw(0x80008000u), 0xFFFFFFFFu);  // device 16: nothing there
  io_outpdw(0xCF8, kNorth);                         // enable bit set: north bridge
  EXPECT_NE(io_inpdw(0xCFC), 0xFFFFFFFFu);
  io_outpdw(0xCF8, kNorth & 0x7FFFFFFFu);  // enable bit clear
  EXPECT_EQ(io_inpdw(0xCFC), 0xFFFFFFFFu);
  // On purpose: the board notes the read with the enable bit clear.
  EXPECT_EQ(simboard_GuestErrorCount(), 1u);
  simboard_GuestErrorsClear();
}

TEST_F(ConfigSpace, OnlyDoublewordAccessesReachTheAddressPort) {
  io_outpdw(0xCF8, kSouth);
  io_outpb(0xCF8, 0x00);  // a byte access goes elsewhere and leaves the address alone
  io_outpw(0xCFA, 0x0000);
  EXPECT_EQ(io_inpdw(0xCF8), kSouth);
  EXPECT_EQ(io_inpdw(0xCFC), simpci_Peek(kSouth, 4));
  // On purpose: the board notes both narrow accesses.
  EXPECT_EQ(simboard_GuestErrorCount(), 2u);
  simboard_GuestErrorsClear();
}

TEST_F(ConfigSpace, IdentificationRegistersAreReadOnly) {
  uint32_t id = read_nb_reg(0);
  write_nb_reg(0, 0xDEADBEEF);
  EXPECT_EQ(read_nb_reg(0), id);
  uint32_t sig = read_nb_reg(0x90);
  write_nb_reg(0x90, 0);
  EXPECT_EQ(read_nb_reg(0x90), sig);
  // On purpose: the board notes both writes to read-only registers.
  EXPECT_EQ(simboard_GuestErrorCount(), 2u);
  simboard_GuestErrorsClear();
}

class Ports : public BoardTest {};

TEST_F(Ports, WideGpioAccessesSpanConsecutivePorts) {
  io_outpdw(0x98, 0x04030201);  // direction registers of ports 0..3
  EXPECT_EQ(io_inpb(0x98), 0x01);
  EXPECT_EQ(io_inpb(0x9B), 0x04);
  EXPECT_EQ(io_inpw(0x99), 0x0302);
  io_outpw(0x9B, 0xAA55);  // ports 3 and 4
  EXPECT_EQ(io_inpb(0x9C), 0xAA);
  // Past port 4 nothing answers: those bytes read as all ones.
  EXPECT_EQ(io_inpdw(0x9C), 0xFFFFFFAAu);
}

TEST_F(Ports, GpioDataReadsPinLevels) {
  io_outpb(0x9B, 0x0F);  // low nibble outputs
  io_outpb(0x7B, 0x05);
  // Outputs read what they drive; inputs float high on their pull-ups.
  EXPECT_EQ(io_inpb(0x7B), 0xF5);
  board().gpio.pin(3, 7).drive(board().gpio.pin(3, 7).add_driver(), tarnix::sim::Drive::Low);
  EXPECT_EQ(io_inpb(0x7B), 0x75);
}

TEST_F(Ports, EveryAccessCostsVirtualTime) {
  simtime_SetCosts(1000, 50);
  uint64_t t0 = simtime_Now();
  for (int i = 0; i < 10; ++i) (void)io_inpb(0x78);
  EXPECT_EQ(simtime_Now() - t0, 10000u);
}

}  // namespace
