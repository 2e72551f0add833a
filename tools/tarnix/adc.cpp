// SPDX-License-Identifier: MIT
// tarnix adc: the board's converter on the SPI bus, read once or in rounds.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>

#include "tool.h"

namespace tarnix::tool {

namespace {

// The converter puts out a bit some tens of ns after the clock edge that asks for it: a
// coarser unit would show both at the same instant and shift every word read back.
constexpr uint64_t kSpiTraceUnitNs = 10;

// The converter's sequence mask has VIN0 in its top bit and VIN7 in its lowest.
unsigned char sequence_mask(const std::vector<int>& channels) {
  // VIN0 sits at 0x80 and each higher channel one bit lower, so channels 0 and 2 give 0x80 | 0x20
  // = 0xA0. A channel must be 0..7, as a greater one would be shifted out and vanish from the
  // mask; the order of the list leaves no mark on it either.
  unsigned m = 0;
  for (int c : channels) m |= 0x80u >> c;
  return static_cast<unsigned char>(m);
}

}  // namespace

void add_adc(CLI::App& app, const GlobalOptions& global) {
  CLI::App* adc = app.add_subcommand("adc", "the board's AD79x8 converter on the SPI bus");
  adc->require_subcommand(1);
  adc->footer("Examples:\n  tarnix --sim adc read\n  tarnix --sim adc read 0 --every 500");
  struct Options {
    std::vector<std::string> channels{"0-7"};
    double span = 5.0;
    double refin = 2.5;
    int part = 7918;
    std::string every;  // ms, with a fraction
    uint64_t count = 0;
    bool sw = false;
  };
  // The parser fills this block after add_adc has returned, so the callback holds its own copy of
  // the pointer to keep it alive. `global` is captured by reference and must outlive the parse.
  auto o = std::make_shared<Options>();
  CLI::App* cmd = adc->add_subcommand("read", "read one channel or a sequence, as codes and volts");
  cmd->add_option("CHANNELS", o->channels,
                  "channels 0..7: 3, 0 2, a range 0-3 or a list 0,2,5 (default 0-7)");
  cmd->add_option("--range", o->span,
                  "input range in volts: REFIN (2.5) or 2 x REFIN (5, the default)")
      ->capture_default_str()
      ->check(CLI::IsMember({2.5, 5.0}));
  cmd->add_option("--refin", o->refin, "the reference voltage, for the volts shown")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 10.0));
  cmd->add_option("--part", o->part, "converter: 7908, 7918 (the board's) or 7928")
      ->capture_default_str()
      ->transform(number_in(0, 99999))
      ->check(CLI::IsMember({7908, 7918, 7928}));
  cmd->add_option("--every", o->every,
                  "read again every MS milliseconds, 0.5 for half of one (until --count or Ctrl-C)")
      ->transform(time_in(3600000, true));
  cmd->add_option("--count", o->count, "number of rounds (default 1, or endless with --every)")
      ->transform(number_in(0, UINT64_MAX));
  cmd->add_flag("--sw", o->sw, "software SPI on GPIO port 3 instead of the SPI controller");
  cmd->footer(
      "Straight binary codes; volts = code x range / 2^bits, with --range 5 meaning 2 x REFIN\n"
      "(the --refin given). With --every each round starts with the time in ms (a fraction\n"
      "such as 0.5 allowed). With --sim --trace the frames decode on the controller's lines\n"
      "(spi_cs, spi_sclk, spi_mosi, spi_miso), or with --sw on the software pins (cs, sclk,\n"
      "mosi, miso).\n\n"
      "Examples:\n  tarnix --sim adc read\n  tarnix --sim adc read 3\n"
      "  tarnix --sim adc read 0-3 --every 100 --count 5\n  tarnix --sim --json adc read 0,2");
  cmd->callback([o, &global] {
    std::vector<int> channels = parse_channels(o->channels, ADC_CHANNELS, "channel");
    // The option check leaves 2.5 or 5.0 here, and 3.0 splits the two without an equality test on
    // doubles. The volts follow --refin, not the number given as --range: --range 5 --refin 3
    // makes a span of 6.0 V.
    const int range = o->span > 3.0 ? ADC_RANGE_2REFIN : ADC_RANGE_REFIN;
    const double span = range == ADC_RANGE_2REFIN ? 2.0 * o->refin : o->refin;
    const int bits = o->part == 7908 ? 8 : o->part == 7918 ? 10 : 12;
    const uint64_t every_us = o->every.empty() ? 0 : parse_time_us(o->every, 3600000, "--every");
    if (!o->every.empty() && every_us == 0) throw UsageError("--every must be above 0 ms");
    const bool repeat = every_us != 0;
    // A count of 0 stands for "not given": one round, or with --every so many that only
    // interrupted() or a failure ends them in practice. --count 5 without --every makes five
    // rounds with a delay of 0 and no time shown.
    const uint64_t rounds = o->count != 0 ? o->count : (repeat ? UINT64_MAX : 1);
    Library& l = lib();
    // Locals go in reverse order: `batch` ends the sequence while the bus is still open, `closer`
    // then shuts the bus, and the trace ends last. Moving one of the three declarations changes
    // that order.
    CommandTrace trace(global.trace, spi_wires(), kSpiTraceUnitNs);
    constexpr int kSwClockMode = 4;  // idles high, samples just before the falling edge
    constexpr unsigned kSwHalfPeriodUs = 1;
    clear_error();
    if (!(o->sw ? l.spi_InitSW(kSwClockMode, kSwHalfPeriodUs) : l.spi_Init(SPI_CLK_10MHZ)))
      library_failed("cannot open the SPI bus");
    struct Closer {
      bool sw;
      ~Closer() { sw ? lib().spi_CloseSW() : lib().spi_Close(); }
    } closer{o->sw};
    // The part must pick the readers here and `bits` above alike: a 10-bit code scaled as 12 bits
    // would show a quarter of the voltage.
    auto read_one = o->part == 7908   ? l.ad7908_ReadChannel
                    : o->part == 7918 ? l.ad7918_ReadChannel
                                      : l.ad7928_ReadChannel;
    auto read_mch = o->part == 7908   ? l.ad7908_ReadMCH2
                    : o->part == 7918 ? l.ad7918_ReadMCH2
                                      : l.ad7928_ReadMCH2;
    // A single channel carries its range and coding in each read. Several are programmed into the
    // converter once, here, and each round then fetches them all with one call.
    const bool sequence = channels.size() > 1;
    if (sequence && !l.ad79x8_InitializeMCH(sequence_mask(channels), range, ADC_CODING_BINARY))
      library_failed("cannot start the converter's sequence");
    check_library("opening the converter");
    struct Batch {
      bool on;
      ~Batch() {
        if (on) lib().ad79x8_Close();
      }
    } batch{sequence};
    const uint32_t t0 = l.timer_nowtime();
    for (uint64_t round = 0; round < rounds && !interrupted(); ++round) {
      // The wait comes before each round but the first, so none follows the last. The longest
      // --every, 3600000 ms, is 3600000000 us and still fits in 32 bits.
      if (round > 0) l.delay_us(static_cast<uint32_t>(every_us));
      // Indexed by channel number, not by place in the list, and left unset for channels not asked
      // for: read it only through `channels`.
      int values[ADC_CHANNELS];
      clear_error();
      if (sequence) {
        read_mch(values);
      } else {
        values[channels[0]] = read_one(channels[0], range, ADC_CODING_BINARY);
      }
      for (int ch : channels)
        if (values[ch] == ADC_READ_FAILED) library_failed("reading channel " + std::to_string(ch));
      check_library("reading the converter");
      // Unsigned subtraction keeps the elapsed time right when the 32-bit tick count wraps once.
      const uint32_t t = l.timer_nowtime() - t0;
      if (global.json) {
        nlohmann::json list = nlohmann::json::array();
        for (int ch : channels)
          list.push_back(
              {{"channel", ch}, {"code", values[ch]}, {"volts", values[ch] * span / (1 << bits)}});
        nlohmann::json row = {{"channels", list}};
        if (repeat) row["time_ms"] = t;
        print_json(row);
        continue;
      }
      if (repeat) std::printf("t=%u ms\n", static_cast<unsigned>(t));
      // The code is multiplied by the double `span` before the division, so nothing is cut to
      // whole numbers: on the 10-bit part, code 512 at 5.0 V gives 512 x 5.0 / 1024 = 2.500 V.
      for (int ch : channels)
        std::printf("ch%d: %4d  %.3f V\n", ch, values[ch], values[ch] * span / (1 << bits));
      // Shows each round as it is read, even when the output goes to a pipe or file.
      std::fflush(stdout);
    }
  });
}

}  // namespace tarnix::tool
