// SPDX-License-Identifier: MIT
#include "fake_machine.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace tarnix::test {

namespace {
// Looks only at the calling thread's bitmap, so a thread that was never granted anything has no
// entry and is permitted nothing. Every port of the access must be set: a doubleword at 0xFB0E
// needs 0xFB0E to 0xFB11.
bool permitted(uint16_t port, unsigned width) {
  auto it = FakeArch::state().io_bitmap.find(std::this_thread::get_id());
  if (it == FakeArch::state().io_bitmap.end()) return false;
  // The sum is unsigned and does not wrap at 16 bits, so a doubleword at 0xFFFE is refused at
  // 0x10000 before the bitmap is indexed.
  for (unsigned i = 0; i < width; ++i)
    if (port + i >= 0x10000 || !it->second.test(port + i)) return false;
  return true;
}
}  // namespace

// One state for the whole process, used without a lock: threads of a test must take turns.
FakeArch::State& FakeArch::state() {
  static State s;
  return s;
}

// Also forgets which descriptors have the short view, so reset before the backend opens its files.
void FakeArch::reset() {
  state() = State{};
}

size_t FakeArch::faults() {
  size_t n = 0;
  for (const auto& p : state().ports) n += p.permitted ? 0 : 1;
  return n;
}

int FakeArch::ioperm(unsigned long from, unsigned long num, int on) {
  State& s = state();
  // Logged before the checks, so refused requests show up too.
  s.ioperm.push_back(IopermCall{from, num, on, std::this_thread::get_id()});
  // Testing `from` first keeps the subtraction from wrapping: 0xFFF8 with 8 ports passes, with 9
  // it fails.
  if (from > 0x10000 || num > 0x10000 - from) {
    errno = EINVAL;
    return -1;
  }
  // Only a grant needs the privilege; giving ports back works without it.
  if (on != 0 && !s.creds.sys_rawio) {
    errno = EPERM;
    return -1;
  }
  auto& bitmap = s.io_bitmap[std::this_thread::get_id()];
  for (unsigned long p = from; p < from + num; ++p) bitmap.set(p, on != 0);
  return 0;
}

int FakeArch::open(const char* path, int flags) {
  State& s = state();
  // Root-owned, mode 0644: anyone reads, only the owner or CAP_DAC_OVERRIDE writes.
  if ((flags & O_ACCMODE) != O_RDONLY && !s.creds.root && !s.creds.dac_override) {
    // Refused here because the real files belong to the user running the tests, for whom the
    // kernel would allow the write.
    errno = EACCES;
    return -1;
  }
  int fd = ::open(path, flags);
  // The kernel decides what a reader sees by the credentials of the opener.
  if (fd >= 0) s.whole_view[fd] = s.creds.sys_admin;
  return fd;
}

int FakeArch::close(int fd) {
  // Erased before the close, since the kernel may hand the same number out again at once.
  state().whole_view.erase(fd);
  return ::close(fd);
}

ssize_t FakeArch::pread(int fd, void* buf, size_t n, off_t off) {
  auto it = state().whole_view.find(fd);
  if (it != state().whole_view.end() && !it->second) {
    constexpr off_t kHeader = 64;  // all a reader without CAP_SYS_ADMIN is shown
    // Reads like end of file; a read that straddles the limit is cut, so 4 bytes at 62 become 2.
    if (off >= kHeader) return 0;
    n = std::min(n, static_cast<size_t>(kHeader - off));
  }
  return ::pread(fd, buf, n, off);
}

ssize_t FakeArch::pwrite(int fd, const void* buf, size_t n, off_t off) {
  return ::pwrite(fd, buf, n, off);
}

uint32_t FakeArch::in(uint16_t port, unsigned width) {
  // All ones for the width, 0xFF for one byte. Width 4 is separate because shifting a 32-bit value
  // by 32 is undefined.
  uint32_t value = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  state().ports.push_back(PortInstruction{false, width, port, value, permitted(port, width)});
  return value;
}

void FakeArch::out(uint16_t port, unsigned width, uint32_t value) {
  state().ports.push_back(PortInstruction{true, width, port, value, permitted(port, width)});
}

// A test's own function takes precedence over the library's hook; with neither set, the machine is
// not identified.
bool FakeArch::identify() {
  ++state().identifications;
  if (state().identify) return state().identify();
  return access_hooks().identify != nullptr && access_hooks().identify();
}

void FakeArch::refused(platform::Refusal why) {
  state().refusals.push_back(why);
  void (*report)() = why == platform::Refusal::kPorts ? access_hooks().ports_refused
                                                      : access_hooks().config_write_refused;
  if (report != nullptr) report();
}

FakeSysfs::FakeSysfs() {
  char tmpl[] = "/tmp/tarnix-sysfs-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
}

FakeSysfs::~FakeSysfs() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string FakeSysfs::config_path(unsigned bus, unsigned dev, unsigned fn) const {
  char name[64];
  // Numbers are hexadecimal: bus 1, device 31, function 7 becomes 0000:01:1f.7.
  std::snprintf(name, sizeof name, "/bus/pci/devices/0000:%02x:%02x.%x", bus, dev, fn);
  return root_ + name + "/config";
}

void FakeSysfs::add(unsigned bus, unsigned dev, unsigned fn) {
  std::filesystem::path path = config_path(bus, dev, fn);
  std::filesystem::create_directories(path.parent_path());
  std::vector<uint8_t> zeros(kConfigSize, 0);
  // Truncates, so adding a device again returns its space to zeros.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create " + path.string());
  std::fwrite(zeros.data(), 1, zeros.size(), f);
  std::fclose(f);
}

void FakeSysfs::put8(unsigned bus, unsigned dev, unsigned fn, unsigned offset, uint8_t value) {
  // Opens without creating, so the device must be added first; the fake credentials do not apply
  // here.
  int fd = ::open(config_path(bus, dev, fn).c_str(), O_WRONLY);
  if (fd < 0 || ::pwrite(fd, &value, 1, offset) != 1) throw std::runtime_error("put8 failed");
  ::close(fd);
}

// Low byte first, as configuration space is laid out.
void FakeSysfs::put32(unsigned bus, unsigned dev, unsigned fn, unsigned offset, uint32_t value) {
  for (unsigned i = 0; i < 4; ++i)
    put8(bus, dev, fn, offset + i, static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> FakeSysfs::bytes(unsigned bus, unsigned dev, unsigned fn) const {
  std::vector<uint8_t> out(kConfigSize, 0);
  FILE* f = std::fopen(config_path(bus, dev, fn).c_str(), "rb");
  // An absent device gives an empty vector, so check the size before indexing.
  if (f == nullptr) return {};
  out.resize(std::fread(out.data(), 1, out.size(), f));
  std::fclose(f);
  return out;
}

namespace {
constexpr unsigned kNorth = 0, kSouth = 7, kIde = 12;
// Takes exactly four characters and the terminator; the first lands in the lowest byte, so put32
// stores them in reading order.
constexpr uint32_t signature(const char (&s)[5]) {
  return uint32_t{static_cast<uint8_t>(s[0])} | uint32_t{static_cast<uint8_t>(s[1])} << 8 |
         uint32_t{static_cast<uint8_t>(s[2])} << 16 | uint32_t{static_cast<uint8_t>(s[3])} << 24;
}
}  // namespace

void FakeSysfs::make_board(uint32_t clocks) {
  add(0, kNorth, 0);
  add(0, kSouth, 0);
  add(0, kIde, 0);
  put32(0, kNorth, 0, 0x90, signature("QZR2"));
  put8(0, kNorth, 0, 0x08, 1);
  put8(0, kSouth, 0, 0x08, 1);
  put32(0, kIde, 0, 0x00, 0x101017F3);
  put32(0, kNorth, 0, 0x60, clocks);
}

void FakeSysfs::make_other_machine() {
  // An ordinary PC: a host bridge with nothing at the signature register.
  add(0, kNorth, 0);
  add(0, kIde, 0);
  put32(0, kNorth, 0, 0x00, 0x12378086);
  put32(0, kIde, 0, 0x00, 0x70108086);
  // The same register make_board fills with `clocks`, so a plausible value here must not be enough
  // to identify the board.
  put32(0, kNorth, 0, 0x60, 0x309);
}

}  // namespace tarnix::test
