// SPDX-License-Identifier: MIT
// Steady-state port accesses allocate nothing: once a workload has run one operation
// (opened its bus, grown its pools), a thousand more operations do not touch the heap.
//
// Global operator new is replaced for the whole test program with one that counts while
// a window is open. Nothing inside the window may allocate itself: no gtest assertion
// runs there, failures are collected as plain flags and checked after the window.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "ad79x8.h"
#include "board_fixture.h"
#include "i2c.h"
#include "simi2c.h"
#include "simspi.h"
#include "simtrace.h"
#include "spi.h"

namespace {
// The replaced allocation operators and the tests meet in two atomics: while the flag is up, the
// helpers behind operator new add to the count, and a test zeroes the count, raises the flag, runs
// its work, lowers the flag and then compares. Each parameterized case pairs a function that
// attaches a simulated device and opens a bus with one that performs a single operation. The
// operation runs once uncounted, then in the counted loop, and the fixture closes every kind of
// bus afterwards.
std::atomic<bool> g_counting{false};
std::atomic<unsigned long> g_allocations{0};

// The request is counted before malloc runs, so one that ends in bad_alloc counts too. malloc(0)
// may return null, which would look like exhaustion here, so a zero size asks for one byte.
void* counted_new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed))
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* counted_new_aligned(std::size_t size, std::align_val_t align) {
  if (g_counting.load(std::memory_order_relaxed))
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  auto a = static_cast<std::size_t>(align);
  // aligned_alloc wants a size that is a multiple of the alignment, so round up: size 100 at
  // alignment 64 gives 163 / 64 * 64 = 128. Size 0 stays 0 and is replaced by one alignment unit
  // below.
  std::size_t rounded = (size + a - 1) / a * a;
  void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t size) {
  return counted_new(size);
}
void* operator new[](std::size_t size) {
  return counted_new(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return counted_new_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return counted_new_aligned(size, align);
}
// Memory from malloc and from aligned_alloc both goes back through free, so every delete form can
// share this body. Releases are not counted.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

namespace tarnix::test {
namespace {

constexpr uint8_t kRanger = 0x70;
constexpr uint8_t kRangeRegister = 2;
constexpr uint8_t kRangeCm = 0x51;
constexpr uint32_t kFastBps = 400000;
constexpr int kConverterSwMode = 4;
constexpr int kNoDelay = 0;
constexpr int kOperations = 1000;

void ranger_scene() {
  simi2c_AttachSRF08(0, kRanger);
  simi2c_SetRangerDistance(0, kRanger, 1230);
}

bool open_i2c_controller() {
  ranger_scene();
  return i2c_Init(I2C_SPEED_FAST, kFastBps);
}
// The bus traced into a file: every edge of every byte is an event and a line of the file.
bool open_i2c_controller_traced() {
  // The signals are added and the trace started before the bus opens, so the opening is traced as
  // well; the first step that fails ends the chain.
  return simtrace_Add("gpio3.4", "scl") && simtrace_Add("gpio3.5", "sda") &&
         simtrace_Start("/dev/null") && open_i2c_controller();
}
bool open_i2c_software() {
  ranger_scene();
  return i2c_InitSW(1, kNoDelay);
}
bool open_adc_controller() {
  simspi_AttachADC(7928);
  // Channel 3, the range and the coding match what adc_read asks for.
  return spi_Init(SPI_CLK_150MHZ) && ad79x8_Initialize(3, ADC_RANGE_2REFIN, ADC_CODING_BINARY);
}
bool open_adc_controller_batch() {
  simspi_AttachADC(7928);
  return spi_Init(SPI_CLK_150MHZ) &&
         ad79x8_InitializeMCH(0xF0, ADC_RANGE_2REFIN, ADC_CODING_BINARY);
}
bool open_adc_software() {
  simspi_AttachADC(7928);
  return spi_InitSW(kConverterSwMode, kNoDelay) &&
         ad79x8_Initialize(3, ADC_RANGE_2REFIN, ADC_CODING_BINARY);
}
bool open_adc_software_batch() {
  simspi_AttachADC(7928);
  return spi_InitSW(kConverterSwMode, kNoDelay) &&
         ad79x8_InitializeMCH(0xF0, ADC_RANGE_2REFIN, ADC_CODING_BINARY);
}

// The buffer is on the stack, so the operation adds no allocation of its own to the count.
bool sensor_read() {
  uint8_t buf[2];
  return i2c_SensorRead(kRanger, kRangeRegister, buf, 2);
}
bool adc_read() {
  return ad7928_ReadChannel(3, ADC_RANGE_2REFIN, ADC_CODING_BINARY) != ADC_READ_FAILED;
}
bool adc_batch_read() {
  return ad7928_Read() != ADC_READ_FAILED;
}
// One operation is the command, the wait and the read, so the delay is held to the no-allocation
// rule too.
bool ranging() {
  const uint8_t command[] = {0, kRangeCm};
  if (!i2c_Send(kRanger, command, 2)) return false;
  delay_ms(70);
  return sensor_read();
}

// Plain function pointers: calling through them inside the window cannot allocate.
struct Workload {
  const char* name;
  bool (*open)();
  bool (*op)();
};
void PrintTo(const Workload& w, std::ostream* os) {
  *os << w.name;
}

class AllocationTest : public BoardTest, public ::testing::WithParamInterface<Workload> {
 protected:
  void TearDown() override {
    // Lowered first, in case an exception left the test with the window still open.
    g_counting = false;
    simtrace_Stop();
    // The converter is closed before the SPI bus it runs over.
    if (ad79x8_InUse()) ad79x8_Close();
    spi_Close();
    spi_CloseSW();
    i2c_Close();
    i2c_CloseSW();
    BoardTest::TearDown();
  }
};

TEST_P(AllocationTest, AThousandMoreOperationsAllocateNothing) {
  const Workload& w = GetParam();
  ASSERT_TRUE(w.open()) << tarnix_GetErrMsg();
  // The warm-up: whatever the first operation allocates falls before the window.
  ASSERT_TRUE(w.op()) << tarnix_GetErrMsg();

  int failed = 0;
  g_allocations = 0;
  g_counting = true;
  for (int i = 0; i < kOperations; ++i)
    if (!w.op()) ++failed;
  g_counting = false;

  // A zero count proves little if operations gave up early, so both results are checked.
  EXPECT_EQ(failed, 0) << tarnix_GetErrMsg();
  EXPECT_EQ(g_allocations.load(), 0u) << w.name;
}

// The counter itself works: a window around a growing vector counts.
TEST(AllocationCounter, CountsAllocationsInsideTheWindowOnly) {
  std::vector<int> v;
  v.push_back(1);  // outside: not counted
  g_allocations = 0;
  g_counting = true;
  // Sized at construction, the vector takes its storage in one request, hence the exact count of 1
  // below; growing by push_back would take several.
  std::vector<int> w(100);
  g_counting = false;
  v.resize(1000);  // outside again
  EXPECT_EQ(g_allocations.load(), 1u);
  EXPECT_EQ(w.size(), 100u);
}

// The last case reuses the first one's opening with a longer operation. The names become part of
// the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Workloads, AllocationTest,
    ::testing::Values(Workload{"I2cControllerSensorRead", open_i2c_controller, sensor_read},
                      Workload{"TracedI2cControllerSensorRead", open_i2c_controller_traced,
                               sensor_read},
                      Workload{"SoftwareI2cSensorRead", open_i2c_software, sensor_read},
                      Workload{"AdcReadOverController", open_adc_controller, adc_read},
                      Workload{"AdcBatchOverController", open_adc_controller_batch, adc_batch_read},
                      Workload{"AdcReadOverSoftwareSpi", open_adc_software, adc_read},
                      Workload{"AdcBatchOverSoftwareSpi", open_adc_software_batch, adc_batch_read},
                      Workload{"RangeFinderReading", open_i2c_controller, ranging}),
    [](const ::testing::TestParamInfo<Workload>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarnix::test
