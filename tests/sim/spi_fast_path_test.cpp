// SPDX-License-Identifier: MIT
// The SPI controller's bytes with nobody watching: no event at a byte's end and none for
// the converter's DOUT pin (GPIO port 3 bit 3), everything worked out when someone could
// tell. Each scene is played at register level with nobody watching, with a listener on
// the DOUT pin or on the controller's data-in wire from the start (every change booked
// as an event), and with a listener that arrives in the middle of a frame; every value
// read, every DOUT pin level sampled by the program, the frame log and the end time must
// be the same in all of them. The samples of GPIO port 3 are taken at fine offsets
// around the bytes' ends, so a DOUT change worked out a few nanoseconds off shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "board_fixture.h"
#include "foreign_tap.h"
#include "simboard.h"
#include "simspi.h"
#include "spi_bus.h"
#include "spi_controller.h"

namespace tarnix::test {
namespace {

constexpr uint16_t kBase = 0xFC00;
constexpr uint16_t kOutput = 8, kInput = 9, kControl = 10, kStatus = 11, kCs = 12, kError = 13;
constexpr uint8_t kReady = 0x20, kEmpty = 0x10;
constexpr uint16_t kPort3Data = sim::Gpio::kDataBase + 3;
constexpr uint16_t kPort3Direction = sim::Gpio::kDirectionBase + 3;
constexpr uint8_t kSoftCs = 0x01, kSoftSck = 0x02, kSoftMosi = 0x04;

enum class Watch {
  Nobody,
  PinFromStart,
  ControllerWireFromStart,
  PinMidFrame,
  WireMidFrame,
  NoSkip,
  WholePath  // the port log on: every access reaches the controller's read and write
};

// What the program and the scene can see, as text: every read with its time, the frame
// log, the aborted frames, the end time.
class Scene {
 public:
  explicit Scene(Watch watch) : watch_(watch) {}
  ~Scene() {
    for (auto [wire, token] : tokens_) wire->unsubscribe(token);
  }

  sim::Board& board() { return sim::board(); }
  uint8_t in(uint16_t port) {
    auto v = static_cast<uint8_t>(board().ports.read(port, 1));
    out_ << board().clock.now() << " in " << port << '=' << int{v} << '\n';
    step();
    return v;
  }
  void out(uint16_t port, uint8_t v) {
    board().ports.write(port, 1, v);
    step();
  }
  uint8_t reg(uint16_t r) { return in(static_cast<uint16_t>(kBase + r)); }
  // All five GPIO data registers in one access that spans them, and GPIO port 3 looked at
  // from the scene.
  void gpio_words() {
    uint32_t v = board().ports.read(sim::Gpio::kDataBase, 4);
    out_ << board().clock.now() << " in32 " << v << " peek " << simport_Peek(kPort3Data, 1) << '\n';
    step();
  }
  void set(uint16_t r, uint8_t v) { out(static_cast<uint16_t>(kBase + r), v); }
  uint8_t pin() { return in(kPort3Data); }
  void wait(sim::Time dt) { board().clock.advance(dt); }
  void note(const std::string& what) { out_ << board().clock.now() << ' ' << what << '\n'; }
  // Polls the status until `bit` is set, reading GPIO port 3 between polls.
  void await(uint8_t bit) {
    for (int i = 0; i < 1000 && (reg(kStatus) & bit) == 0; ++i) pin();
  }

  void start() {
    simboard_Reset();
    simtime_SetIdleSkip(watch_ != Watch::NoSkip);
    simport_LogEnable(watch_ == Watch::WholePath);
    ASSERT_TRUE(simspi_AttachADC(7928));
    for (int c = 0; c < 8; ++c) ASSERT_TRUE(simspi_SetInput(c, 0.31 * c + 0.05));
    if (watch_ == Watch::PinFromStart) subscribe("gpio3.3");
    if (watch_ == Watch::ControllerWireFromStart) subscribe("spi.miso");
  }
  std::string finish() {
    std::ostringstream o;
    o << out_.str();
    SIM_SpiFrame f;
    for (size_t i = 0; simspi_LogGet(i, &f); ++i)
      o << "frame " << f.time_ns << ' ' << f.din << ' ' << f.dout << ' ' << simspi_LogSelects(i)
        << '\n';
    o << "aborted " << simspi_AbortedCount() << " end " << simtime_Now() << '\n';
    return o.str();
  }
  std::size_t heard() const { return heard_; }

 private:
  // The mid-frame watcher arrives at the 40th access, in the middle of a controller byte
  // of the first scene that gets that far.
  void step() {
    if (++accesses_ != 40) return;
    if (watch_ == Watch::PinMidFrame) subscribe("gpio3.3");
    if (watch_ == Watch::WireMidFrame) subscribe("spi.miso");
  }
  void subscribe(const char* name) {
    sim::Wire* w = board().wire(name);
    ASSERT_NE(w, nullptr);
    tokens_.emplace_back(w, w->subscribe([this](const sim::Wire&, bool) { ++heard_; }));
  }

  Watch watch_;
  std::ostringstream out_;
  std::vector<std::pair<sim::Wire*, int>> tokens_;
  std::size_t heard_ = 0;
  unsigned accesses_ = 0;
};

struct Case {
  const char* name;
  std::function<void(Scene&)> run;
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// One converter frame of two received bytes, GPIO port 3 sampled `offset` ns after each
// byte was asked for and polled between status reads.
void frame(Scene& s, uint8_t high, uint8_t low, sim::Time offset) {
  s.set(kCs, 0);
  s.pin();
  for (uint8_t sent : {high, low}) {
    s.set(kInput, sent);
    s.wait(offset);
    s.pin();
    s.await(kReady);
    s.reg(kInput);
    s.pin();
  }
  s.set(kCs, 1);
  s.pin();
}

const std::vector<Case> kCases = {
    {"received_bytes_sampled_around_their_ends",
     [](Scene& s) {
       // A byte of 903 ns: the samples 250 ns after the wait step across its end and the
       // DOUT change 35 ns later, a nanosecond at a time.
       s.set(kControl, 0x0F);
       for (sim::Time offset = 600; offset < 720; ++offset)
         frame(s, static_cast<uint8_t>(0x83 | offset % 8 << 2), 0x30, offset);
     }},
    {"a_fifo_burst_polled_through_gpio",
     [](Scene& s) {
       s.set(kControl, 0x12);  // FIFO on, the quickest byte but one
       for (int round = 0; round < 6; ++round) {
         s.set(kCs, 0);
         for (int b : {0x83, 0x10, 0xFF, 0x00, 0x5A})
           s.set(kOutput, static_cast<uint8_t>(b + round));
         for (int i = 0; i < 12; ++i) {
           s.pin();
           s.wait(static_cast<sim::Time>(17 * round + 3));
         }
         s.await(kEmpty);
         s.set(kCs, 1);
         s.pin();
       }
     }},
    {"the_dram_clock_changes_while_the_fifo_drains",
     [](Scene& s) {
       s.set(kControl, 0x1F);
       s.set(kCs, 0);
       for (int b : {0x83, 0x10, 0x55, 0xAA}) s.set(kOutput, static_cast<uint8_t>(b));
       s.wait(300);
       s.board().set_clock_fields(7, 13);  // a faster DRAM clock from the next byte on
       s.note("dram 400 MHz");
       s.await(kEmpty);
       s.set(kCs, 1);
       s.board().set_clock_fields(0, 13);
       frame(s, 0x87, 0x00, 40);
     }},
    {"chip_select_released_and_bytes_cut_short",
     [](Scene& s) {
       s.set(kControl, 0x1F);
       for (sim::Time cut = 20; cut < 3000; cut += 370) {
         s.set(kCs, 0);
         s.set(kInput, 0x8F);
         s.wait(cut);
         s.set(kCs, 1);  // in the middle of the byte, or after it
         s.pin();
         s.wait(30);
         s.pin();
         s.await(kReady);
         s.reg(kInput);
         s.reg(kError);
         s.set(kError, 0x1E);
       }
     }},
    {"software_edges_during_a_controller_byte",
     [](Scene& s) {
       s.out(kPort3Direction, kSoftCs | kSoftSck | kSoftMosi);
       s.out(kPort3Data, kSoftCs | kSoftSck);
       s.set(kControl, 0x1F);
       s.set(kCs, 0);
       s.set(kInput, 0xC3);
       for (int i = 0; i < 6; ++i) {  // the software clock falls and rises meanwhile
         s.out(kPort3Data, kSoftCs | (i % 2 == 0 ? 0 : kSoftSck) | (i % 3 == 0 ? kSoftMosi : 0));
         s.pin();
       }
       s.await(kReady);
       s.reg(kInput);
       s.set(kInput, 0x0F);
       s.await(kReady);
       s.reg(kInput);
       s.set(kCs, 1);
       s.out(kPort3Data, kSoftCs | kSoftSck);
       s.pin();
     }},
    {"time_passes_with_nobody_looking",
     [](Scene& s) {
       s.set(kControl, 0x0F);
       s.set(kCs, 0);
       s.set(kInput, 0x83);
       s.wait(1000000);  // far past the byte's end: the converter's state must have moved
       s.note("log " + std::to_string(simspi_LogCount()));
       s.reg(kStatus);
       s.reg(kInput);
       s.set(kInput, 0x00);
       s.wait(1);
       s.pin();
       s.await(kReady);
       s.reg(kInput);
       s.set(kCs, 1);
       s.note("log " + std::to_string(simspi_LogCount()));
     }},
    {"the_status_through_every_change_between_bytes",
     [](Scene& s) {
       // Between bytes the status reads as plain memory: each change of what it shows,
       // with no byte on the wire, must come out at the next read.
       s.set(kControl, 0x0F);  // FIFO off: one byte fills it
       s.reg(kStatus);
       s.set(kCs, 0);
       s.set(kOutput, 0x83);
       s.reg(kStatus);
       s.set(kOutput, 0x10);  // overrun
       s.await(kEmpty);
       s.reg(kStatus);
       s.set(kControl, 0x1F);  // FIFO on
       s.reg(kStatus);
       s.reg(kInput);  // underrun: the status stays
       s.reg(kStatus);
       s.set(kInput, 0x00);
       s.await(kReady);
       s.reg(kStatus);
       s.reg(kInput);
       s.reg(kStatus);
       for (int fault :
            {SIMSPI_FAULT_BUSY_STUCK, SIMSPI_FAULT_FIFO_STAYS_FULL, SIMSPI_FAULT_FIFO_NEVER_DRAINS,
             SIMSPI_FAULT_STALE_INPUT, SIMSPI_FAULT_NO_INPUT}) {
         ASSERT_TRUE(simspi_SetFault(fault));
         s.note("fault " + std::to_string(fault));
         s.reg(kStatus);
         s.set(kOutput, 0x5A);
         s.reg(kStatus);
         s.set(kControl, 0x0F);  // a byte still queued fills the FIFO of one
         s.reg(kStatus);
         s.set(kControl, 0x1F);
         s.reg(kStatus);
         s.wait(2000);
         s.reg(kStatus);
         s.set(kInput, 0x00);
         s.wait(2000);
         s.reg(kStatus);
         s.reg(kInput);
         s.reg(kStatus);
         ASSERT_TRUE(simspi_SetFault(SIMSPI_FAULT_NONE));
         s.reg(kStatus);
         s.await(kEmpty);
         s.reg(kStatus);
         s.reg(kError);
         s.set(kError, 0x1E);
       }
       s.set(kCs, 1);
       s.reg(kStatus);
     }},
    {"gpio_port_3_looked_at_only_between_frames",
     [](Scene& s) {
       // Nobody reads GPIO port 3 while the frames run: the DOUT pin's changes are only
       // worked out, and must be where they belong when the port is read at last, by a
       // read that spans the data registers or a peek.
       s.set(kControl, 0x1F);
       for (int word : {0x83, 0x87, 0x8B}) {
         s.set(kCs, 0);
         for (int sent : {word, 0x10}) {
           s.set(kInput, static_cast<uint8_t>(sent));
           s.await(kReady);
           s.reg(kInput);
         }
         s.set(kCs, 1);
       }
       s.gpio_words();
       s.set(kCs, 0);
       s.set(kInput, 0x83);
       s.await(kReady);
       s.gpio_words();  // DOUT carries the frame's ninth bit
       s.reg(kInput);
       s.set(kCs, 1);
       s.gpio_words();
     }},
    {"a_fault_set_after_a_byte_ended_unseen",
     [](Scene& s) {
       s.set(kControl, 0x12);
       s.set(kCs, 0);
       s.set(kInput, 0x83);
       s.wait(5000);
       ASSERT_TRUE(simspi_SetFault(SIMSPI_FAULT_NO_INPUT));  // too late for that byte
       s.reg(kStatus);
       s.reg(kInput);
       ASSERT_TRUE(simspi_SetFault(SIMSPI_FAULT_NONE));
       s.set(kInput, 0x00);
       s.await(kReady);
       s.reg(kInput);
       s.set(kCs, 1);
     }},
};

class SpiFastPath : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    simport_LogEnable(false);
    simtime_SetIdleSkip(true);
    simboard_Reset();
  }
  std::string play(Watch watch, std::size_t* heard = nullptr) {
    Scene s(watch);
    s.start();
    GetParam().run(s);
    if (heard != nullptr) *heard = s.heard();
    return s.finish();
  }
};

TEST_P(SpiFastPath, LooksTheSameWhateverWatchesIt) {
  std::size_t pin_changes = 0;
  const std::string quiet = play(Watch::Nobody);
  const std::string pin = play(Watch::PinFromStart, &pin_changes);
  EXPECT_EQ(quiet, pin);
  EXPECT_EQ(quiet, play(Watch::ControllerWireFromStart));
  EXPECT_EQ(quiet, play(Watch::PinMidFrame));
  EXPECT_EQ(quiet, play(Watch::WireMidFrame));
  EXPECT_EQ(quiet, play(Watch::NoSkip));
  EXPECT_GT(pin_changes, 0u) << "the scene moves the DOUT pin";
  EXPECT_TRUE(quiet.find("frame ") != std::string::npos ||
              quiet.find("aborted 0") == std::string::npos)
      << "the scene ends frames";
}

std::string case_name(const ::testing::TestParamInfo<Case>& c) {
  return c.param.name;
}
// While no byte is on the wire the port bus reads the status itself; with the port log on
// every read reaches the controller. Both must read the same at the same times.
TEST_P(SpiFastPath, ReadsTheSameWhenEveryAccessReachesTheController) {
  const std::string whole = play(Watch::WholePath);
  simport_LogEnable(false);
  EXPECT_EQ(play(Watch::Nobody), whole);
}

INSTANTIATE_TEST_SUITE_P(Scenes, SpiFastPath, ::testing::ValuesIn(kCases), case_name);

class SpiFastPathBoard : public BoardTest {};

// Unwatched, a received frame books no event at all, and the tap that keeps GPIO port 3
// reads exact goes once the port is touched with nothing due.
TEST_F(SpiFastPathBoard, AnUnwatchedFrameBooksNothingAndLeavesThePortAsItWas) {
  ASSERT_TRUE(simspi_AttachADC(7928));
  auto& ports = board().ports;
  sim::PortDevice* gpio = ports.device_at(kPort3Data);
  auto put = [&](uint16_t r, uint8_t v) { ports.write(static_cast<uint16_t>(kBase + r), 1, v); };
  auto get = [&](uint16_t r) { return ports.read(static_cast<uint16_t>(kBase + r), 1); };
  put(kControl, 0x1F);
  const std::size_t before = board().clock.pending_events();
  put(kCs, 0);
  EXPECT_NE(ports.device_at(kPort3Data), gpio) << "DOUT is about to change";
  for (int sent : {0x83, 0x00}) {
    put(kInput, static_cast<uint8_t>(sent));
    EXPECT_EQ(board().clock.pending_events(), before);
    for (int i = 0; i < 100 && (get(kStatus) & kReady) == 0; ++i) {
    }
    get(kInput);
  }
  board().clock.advance(100);
  put(kCs, 1);
  EXPECT_EQ(simspi_LogCount(), 1u);
  EXPECT_EQ(board().clock.pending_events(), before);
  // Between frames the tap stays; the first access of the port with nothing due takes it
  // off, and the port reads as plain memory again.
  const uint32_t level = ports.read(kPort3Data, 1);
  EXPECT_EQ(ports.device_at(kPort3Data), gpio);
  EXPECT_EQ(ports.read(kPort3Data, 1), level);
}

// Another model's tap on GPIO port 3 that passes accesses on to what was under it, put on
// and taken off as a bit-banged I2C master's is.
using ForeignTap = ForeignPort3Tap;

// Taps that come to point at each other (the other one put back on top of this bus's tap
// while that sat on its own) still end a read: the port itself answers it.
TEST_F(SpiFastPathBoard, TapsThatPointAtEachOtherStillReadThePort) {
  ASSERT_TRUE(simspi_AttachADC(7928));
  ASSERT_TRUE(simspi_SetInput(0, 0.16));  // code 0x83: bit 7 of the frame, after byte one, is 1
  auto& ports = board().ports;
  sim::PortDevice* gpio = ports.device_at(kPort3Data);
  auto put = [&](uint16_t r, uint8_t v) { ports.write(static_cast<uint16_t>(kBase + r), 1, v); };
  auto get = [&](uint16_t r) { return ports.read(static_cast<uint16_t>(kBase + r), 1); };
  put(kControl, 0x1F);
  put(kCs, 0);
  ports.read(kPort3Data, 1);  // nothing due: this bus's tap goes
  ASSERT_EQ(ports.device_at(kPort3Data), gpio);
  ForeignTap other;
  other.put_on(ports);
  put(kInput, 0x83);  // a byte runs lazily: this bus's tap goes on top of the other
  ASSERT_NE(ports.device_at(kPort3Data), &other);
  other.put_on(ports);  // and the other on top of it again
  for (int i = 0; i < 100 && (get(kStatus) & kReady) == 0; ++i) {
  }
  board().clock.advance(100);
  const uint32_t level = ports.read(kPort3Data, 1);
  EXPECT_GE(other.reads, 1);
  EXPECT_EQ(level, gpio->port_read(kPort3Data, 1));
  EXPECT_EQ(level & 0x08u, 0x08u) << "DOUT has moved on to the frame's bit 7, a 1";
  get(kInput);
  put(kCs, 1);
}

}  // namespace
}  // namespace tarnix::test
