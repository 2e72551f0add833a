#include "fake_machine.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace tarnix::test {

FakeArch::State& FakeArch::state() {
  static State s;
  return s;
}

int FakeArch::ioperm(unsigned long from, unsigned long num, int on) {
  state().ioperm.push_back(IopermCall{from, num, on});
  return on != 0 && state().refuse ? -1 : 0;
}

uint32_t FakeArch::in(uint16_t port, unsigned width) {
  uint32_t value = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  state().ports.push_back(PortInstruction{false, width, port, value});
  return value;
}

void FakeArch::out(uint16_t port, unsigned width, uint32_t value) {
  state().ports.push_back(PortInstruction{true, width, port, value});
}

FakeSysfs::FakeSysfs() {
  char tmpl[] = "/tmp/tarnix-sysfs-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
}

FakeSysfs::~FakeSysfs() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string FakeSysfs::config_path(unsigned bus, unsigned dev, unsigned fn) const {
  char name[64];
  std::snprintf(name, sizeof name, "/bus/pci/devices/0000:%02x:%02x.%x", bus, dev, fn);
  return root_ + name + "/config";
}

void FakeSysfs::add(unsigned bus, unsigned dev, unsigned fn, std::size_t size) {
  std::filesystem::path path = config_path(bus, dev, fn);
  std::filesystem::create_directories(path.parent_path());
  std::vector<uint8_t> zeros(size, 0);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create " + path.string());
  std::fwrite(zeros.data(), 1, zeros.size(), f);
  std::fclose(f);
}

void FakeSysfs::put8(unsigned bus, unsigned dev, unsigned fn, unsigned offset, uint8_t value) {
  int fd = ::open(config_path(bus, dev, fn).c_str(), O_WRONLY);
  if (fd < 0 || ::pwrite(fd, &value, 1, offset) != 1) throw std::runtime_error("put8 failed");
  ::close(fd);
}

void FakeSysfs::put32(unsigned bus, unsigned dev, unsigned fn, unsigned offset, uint32_t value) {
  for (unsigned i = 0; i < 4; ++i)
    put8(bus, dev, fn, offset + i, static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> FakeSysfs::bytes(unsigned bus, unsigned dev, unsigned fn) const {
  std::vector<uint8_t> out(kConfigSize, 0);
  FILE* f = std::fopen(config_path(bus, dev, fn).c_str(), "rb");
  if (f == nullptr) return {};
  out.resize(std::fread(out.data(), 1, out.size(), f));
  std::fclose(f);
  return out;
}

namespace {
constexpr unsigned kNorth = 0, kSouth = 7, kIde = 12;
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
  put32(0, kNorth, 0, 0x60, 0x309);
}

}  // namespace tarnix::test
