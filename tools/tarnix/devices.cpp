// tarnix info, adc, pwm, servo, gpio and com: the board's other services, one library
// opening per command.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>

#include "tool.h"

namespace tarnix::tool {

namespace {

// The code registers six subcommands with CLI11 and, when the parser picks one, runs it against
// the board library that lib() returns. The add_ functions only declare options and callbacks; the
// work happens in the callbacks, which see the final option values. A callback that drives wires
// checks its arguments, calls lib(), starts a CommandTrace and then opens the device. Guard
// objects such as Servos and ComPort close the device on return or exception, before the trace
// ends, because locals are destroyed in reverse order. Bad arguments leave as UsageError and
// failed work as ToolFailure or through library_failed.
constexpr uint64_t kServoTraceUnitNs = 1000;  // servo periods of 20 ms read well at 1 us
constexpr uint64_t kFineTraceUnitNs = 100;
// The converter puts out a bit some tens of ns after the clock edge that asks for it: a
// coarser unit would show both at the same instant and shift every word read back.
constexpr uint64_t kSpiTraceUnitNs = 10;
// Sizes the arrays indexed by channel number and bounds the channel and pin arguments. It must not
// exceed 32, because mask_of() puts one channel in each bit of a uint32_t.
constexpr int kServoChannels = 32;

// Turns the library's processor code into the constant's own name. A code outside the list still
// gets a printable string, and info shows the number beside it, so an unknown processor can be
// told from its code.
const char* cpu_name(int code) {
  switch (code) {
    case CPU_QZR1:
      return "CPU_QZR1";
    case CPU_QZR2_V1:
      return "CPU_QZR2_V1";
    case CPU_QZR2_V2:
      return "CPU_QZR2_V2";
    case CPU_QZR2_V3:
      return "CPU_QZR2_V3";
    case CPU_QZR2_OTHER:
      return "CPU_QZR2_OTHER";
    case CPU_QZR3:
      return "CPU_QZR3";
    case CPU_QZR5:
      return "CPU_QZR5";
    default:
      return "CPU_UNRECOGNIZED";
  }
}

// Sets bit c for channel c, so channels 0, 2 and 5 give 1 + 4 + 32 = 0x25. Channels must be in
// 0..31, since a wider shift is undefined. An empty list gives 0, and a repeated channel changes
// nothing.
uint32_t mask_of(const std::vector<int>& channels) {
  uint32_t m = 0;
  for (int c : channels) m |= 1u << c;
  return m;
}

// The converter's sequence mask has VIN0 in its top bit and VIN7 in its lowest.
unsigned char sequence_mask(const std::vector<int>& channels) {
  unsigned m = 0;
  // Shifting down from 0x80 reverses the usual bit order: channels 0 and 2 give 0x80 | 0x20 =
  // 0xA0. A channel above 7 would shift its bit out and be lost without an error, so callers must
  // limit the list first.
  for (int c : channels) m |= 0x80u >> c;
  return static_cast<unsigned char>(m);
}

// --- the servo library, open for a set of channels for the life of a command ----------
class Servos {
 public:
  Servos(const std::vector<int>& channels, int type) {
    Library& l = lib();
    clear_error();
    // The types are set one by one before rcservo_Init opens the whole set from a single mask.
    for (int ch : channels)
      if (!l.rcservo_SetServo(ch, type))
        library_failed("servo type " + std::to_string(type) + " on channel " + std::to_string(ch));
    if (!l.rcservo_Init(mask_of(channels))) library_failed("cannot open the servo library");
    // The library leaves channels the board lacks out of use and then quietly does nothing
    // on them: a command on one would report work that never happened.
    const int count = l.pwm_NumCh();
    // The channel count is asked for only once the library is open, so this check cannot move
    // above rcservo_Init. With a count of 24, channel 24 is refused and the message names 0..23.
    for (int ch : channels) {
      if (ch >= count) {
        // An exception leaving a constructor skips the destructor, so the library has to be closed
        // by hand before the throw.
        l.rcservo_Close();
        throw UsageError("channel " + std::to_string(ch) + ": this board has channels 0.." +
                         std::to_string(count - 1));
      }
    }
  }
  ~Servos() { lib().rcservo_Close(); }
  Servos(const Servos&) = delete;
  Servos& operator=(const Servos&) = delete;
};

// Adds the same --type option to several servo commands, each with its own default. The default is
// stored before the option is made because capture_default_str() takes the help text from the
// variable at that moment. CLI11 keeps a reference to `type`, so it must live until parsing is
// done.
void add_servo_type(CLI::App* cmd, int& type, int def) {
  type = def;
  cmd->add_option("--type", type,
                  "servo type of the library's table (0: feedback servo, 1: plain servo)")
      ->capture_default_str()
      ->check(CLI::Range(0, 0xFFFF));
}

// One line per channel, or one JSON object.
void print_positions(const std::vector<int>& channels, const uint32_t* pos, bool json) {
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (int ch : channels)
      list.push_back({{"channel", ch},
                      {"position_us", pos[ch] == RCSERVO_READ_FAILED ? nlohmann::json(nullptr)
                                                                     : nlohmann::json(pos[ch])}});
    print_json({{"servos", list}});
    return;
  }
  for (int ch : channels) {
    if (pos[ch] == RCSERVO_READ_FAILED)
      std::printf("servo %d: no answer\n", ch);
    else
      std::printf("servo %d: %u us\n", ch, static_cast<unsigned>(pos[ch]));
  }
  std::fflush(stdout);
}

// A motion to `frame` (0 keeps a channel) over `ms`, played from `start` widths.
void play_motion(const std::vector<int>& channels, const uint32_t* frame, uint32_t ms, int type,
                 const GlobalOptions& global) {
  // The result is dropped on purpose: the call makes sure the library is there before the trace is
  // built on it.
  lib();
  CommandTrace trace(global.trace, servo_wires(channels), kServoTraceUnitNs);
  // Declared after the trace, so it is destroyed first and the closing of the servos still falls
  // inside the recording.
  Servos servos(channels, type);
  Library& l = lib();
  // Both arrays are indexed by channel, and 0 marks a channel that is not part of the motion.
  // Callers therefore have to give every listed channel a width above 0, which the move and frame
  // commands check.
  uint32_t start[kServoChannels] = {};
  for (int ch : channels) start[ch] = frame[ch];
  // Feedback servos start where they are measured; the others at the target itself.
  l.rcservo_EnterPlayMode_NOFB(start);
  // The motion is played from here rather than by the library's blocking call, so a long
  // one shows how far it is and Ctrl-C stops it where it stands.
  l.rcservo_SetAction(frame, ms);
  // Times are kept as unsigned 32-bit milliseconds and compared by subtraction, which stays right
  // when the counter wraps: from 0xFFFFFFF0 to 0x10 gives 32.
  const uint32_t t0 = l.timer_nowtime();
  uint32_t shown = t0;
  // Each call to rcservo_PlayAction carries the motion on, so this loop must keep running until it
  // reports the end. Anything slow added to the body would hold the motion up.
  while (l.rcservo_PlayAction() != RCSERVO_PLAYEND) {
    if (interrupted()) {
      // The action is stopped and play mode left before the throw; the Servos destructor then
      // closes the library while the exception passes through.
      l.rcservo_StopAction();
      l.rcservo_EnterCaptureMode();
      throw ToolFailure("interrupted");
    }
    const uint32_t now = l.timer_nowtime();
    // Progress is redrawn at most twice a second on stderr, so stdout holds nothing but results.
    // `shown` moves away from t0 only once something has been drawn, which tells the code after
    // the loop whether a line has to be ended.
    if (show_progress() && now - shown >= 500) {
      std::fprintf(stderr, "\r%u of %u ms", static_cast<unsigned>(now - t0),
                   static_cast<unsigned>(ms));
      shown = now;
    }
  }
  if (show_progress() && shown != t0) std::fputs("\n", stderr);
  // A motion of 0 ms ends before its first period: two more periods carry the target to
  // the servos before capture mode stops the pulses.
  constexpr uint32_t kSettleMs = 40;
  l.delay_ms(kSettleMs);
  uint32_t sent[kServoChannels] = {};
  // The widths are taken while play mode is still on, and the check below compares them with the
  // targets. The output then reports what the library holds for each channel instead of repeating
  // the request.
  l.rcservo_GetAction(sent);
  l.rcservo_EnterCaptureMode();
  // A feedback servo whose start position cannot be read is left out of play mode.
  for (int ch : channels)
    if (sent[ch] != frame[ch])
      throw ToolFailure("servo " + std::to_string(ch) +
                        " was not moved: its position could not be read");
  if (global.json) {
    nlohmann::json list = nlohmann::json::array();
    for (int ch : channels) list.push_back({{"channel", ch}, {"width_us", sent[ch]}});
    print_json({{"moved", list}, {"time_ms", ms}});
    return;
  }
  for (int ch : channels) std::printf("servo %d: %u us\n", ch, static_cast<unsigned>(sent[ch]));
  std::fflush(stdout);
}

// COM ports are named as on the board, COM1..COM4: "1".."4" or "com1".."COM4".
int parse_port(const std::string& text) {
  std::string t = text;
  if (t.size() == 4 && (t.rfind("com", 0) == 0 || t.rfind("COM", 0) == 0)) t = t.substr(3);
  if (t.size() != 1 || t[0] < '1' || t[0] > '4')
    throw UsageError("port '" + text + "' is not COM1..COM4 (1..4)");
  return t[0] - '1';
}

// Each word becomes one byte, with 0xFF passed as the limit to parse_number. "10" is read as hex
// and gives 16, because the prefix is added before parsing. An error quotes the word as the user
// typed it, not the prefixed copy.
std::vector<uint8_t> parse_bytes(const std::vector<std::string>& words) {
  std::vector<uint8_t> out;
  for (const auto& w : words) {
    std::string t = w;
    // Bare hex pairs as well as 0x values: "FF FF 01 02" or "0xff 0xff".
    if (t.rfind("0x", 0) != 0 && t.rfind("0X", 0) != 0) t = "0x" + t;
    out.push_back(static_cast<uint8_t>(parse_number(t, 0xFF, "byte '" + w + "'")));
  }
  return out;
}

// Writes bytes as two upper-case digits with single spaces between them, so 255 and 1 give "FF
// 01". An empty list gives an empty string, and the callers skip printing in that case.
std::string hex_line(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, "%02X", bytes[i]);
    out += (i ? " " : "") + std::string(b);
  }
  return out;
}

// Holds what the com subcommands share. The port stays as text until parse_port() turns it into a
// number, so a bad name is reported when the command runs.
struct ComOptions {
  std::string port;
  uint32_t baud = 115200;
  std::string duplex = "full";
};

void add_com_options(CLI::App* cmd, ComOptions& o, const char* duplex) {
  // Set before --duplex is declared so that the help shows this command's own default: send and
  // recv pass "full", servotrx passes "half".
  o.duplex = duplex;
  cmd->add_option("PORT", o.port, "COM1..COM4, as 1..4 or com1..com4")->required();
  cmd->add_option("--baud", o.baud, "baud rate; 115200 divided by a whole number")
      ->capture_default_str();
  cmd->add_option("--duplex", o.duplex, "full, half (every byte sent comes back) or rts")
      ->capture_default_str()
      ->check(CLI::IsMember({"full", "half", "rts"}));
}

// The port open, 8N1, at the asked rate, for the life of a command.
class ComPort {
 public:
  explicit ComPort(const ComOptions& o) : port_(parse_port(o.port)) {
    constexpr uint32_t kBase = 115200;
    // The library takes a divisor, not a rate: 9600 gives 115200 / 9600 = 12, while 100000 leaves
    // a remainder of 15200 and is refused. Zero is tested first because a remainder by zero is
    // undefined. Rates above 115200 fail too, since the remainder is then 115200 itself.
    if (o.baud == 0 || kBase % o.baud != 0)
      throw UsageError("baud rate " + std::to_string(o.baud) +
                       " is not 115200 divided by a whole number");
    int duplex = o.duplex == "half"  ? COM_HDUPLEX
                 : o.duplex == "rts" ? COM_HDUPLEX_RTS
                                     : COM_FDUPLEX;
    Library& l = lib();
    clear_error();
    if (!l.com_Init(port_, duplex)) library_failed("cannot open COM" + std::to_string(port_ + 1));
    if (!l.com_SetBaud(port_, kBase / o.baud) ||
        !l.com_SetFormat(port_, 8, COM_STOPBIT_1, COM_NOPARITY)) {
      // The port is already open here and the destructor will not run for an object whose
      // constructor throws, so it is closed before the failure is reported.
      l.com_Close(port_);
      library_failed("cannot set COM" + std::to_string(port_ + 1) + " to " +
                     std::to_string(o.baud) + " 8N1");
    }
  }
  ~ComPort() { lib().com_Close(port_); }
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;
  int port() const { return port_; }

 private:
  // Zero-based, as the library calls expect; add 1 for anything shown to the user.
  int port_;
};

}  // namespace

void add_info(CLI::App& app, const GlobalOptions& global) {
  CLI::App* cmd =
      app.add_subcommand("info", "board version, processor, clocks and PWM channel count");
  cmd->footer(
      "Examples:\n  tarnix --sim info\n  tarnix --sim --json info\n  tarnix info          # on the "
      "board");
  // `global` is captured by reference so that the callback sees the values after parsing; the
  // object must therefore outlive the app.
  cmd->callback([&global] {
    if (!global.trace.empty()) throw UsageError("info touches no wires: there is nothing to trace");
    Library& l = lib();
    clear_error();
    int section = l.io_Init();
    if (section < 0) library_failed("cannot open the board's I/O");
    int cpu = l.io_CpuID();
    uint32_t cpu_mhz = l.io_GetCPUCLK(), dram_mhz = l.io_GetDRAMCLK();
    int version = l.tarnix_GetVTVer();
    // A failure to open PWM is only remembered here. Both services are closed first, in the
    // reverse order of opening, and the failure is reported after that, because no guard object
    // would clean up behind an exception.
    bool pwm = l.pwm_Init();
    int channels = pwm ? l.pwm_NumCh() : -1;
    if (pwm) l.pwm_Close();
    l.io_Close(section);
    if (!pwm) library_failed("cannot open the PWM service");
    if (global.json) {
      print_json({{"board_version", version},
                  {"cpu_code", cpu},
                  {"cpu_name", cpu_name(cpu)},
                  {"cpu_mhz", cpu_mhz},
                  {"dram_mhz", dram_mhz},
                  {"pwm_channels", channels},
                  {"simulated", l.simulated}});
      return;
    }
    std::printf(
        "board version: %d\ncpu: %d (%s)\ncpu clock: %u MHz\ndram clock: %u MHz\npwm channels: "
        "%d\n",
        version, cpu, cpu_name(cpu), static_cast<unsigned>(cpu_mhz),
        static_cast<unsigned>(dram_mhz), channels);
    std::fflush(stdout);
  });
}

void add_adc(CLI::App& app, const GlobalOptions& global) {
  CLI::App* adc = app.add_subcommand("adc", "the board's AD79x8 converter on the SPI bus");
  adc->require_subcommand(1);
  adc->footer("Examples:\n  tarnix --sim adc read\n  tarnix --sim adc read 0 --every 500");
  // A zero in every_ms or count means the option was not given, and the callback derives the
  // number of rounds from the two. The other defaults are the ones the help shows.
  struct Options {
    std::vector<std::string> channels{"0-7"};
    double span = 5.0;
    double refin = 2.5;
    int part = 7918;
    uint32_t every_ms = 0;
    uint64_t count = 0;
    bool sw = false;
  };
  // CLI11 writes into these fields through references after this function has returned. The
  // callback holds a copy of the shared pointer, which keeps them alive as long as the command
  // exists.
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
      ->check(CLI::IsMember({7908, 7918, 7928}));
  cmd->add_option("--every", o->every_ms,
                  "read again every MS milliseconds (until --count or Ctrl-C)")
      ->check(CLI::Range(1u, 3600000u));
  cmd->add_option("--count", o->count, "number of rounds (default 1, or endless with --every)");
  cmd->add_flag("--sw", o->sw, "software SPI on GPIO port 3 instead of the SPI controller");
  cmd->footer(
      "Straight binary codes; volts = code x range / 2^bits, with --range 5 meaning 2 x REFIN\n"
      "(the --refin given). With --every each round starts with the time in ms.\n"
      "With --sim --trace, --sw puts the frames on traceable wires (cs, sclk, mosi, miso);\n"
      "the controller's own lines are not modelled as wires, only its chip select.\n\n"
      "Examples:\n  tarnix --sim adc read\n  tarnix --sim adc read 3\n"
      "  tarnix --sim adc read 0-3 --every 100 --count 5\n  tarnix --sim --json adc read 0,2");
  cmd->callback([o, &global] {
    std::vector<int> channels = parse_channels(o->channels, ADC_CHANNELS, "channel");
    // The option check admits only 2.5 and 5, so any threshold between them separates the two
    // ranges. The value selects a range and is not itself used for the volts: --range 5 with
    // --refin 2.4 gives a span of 4.8 V.
    const int range = o->span > 3.0 ? ADC_RANGE_2REFIN : ADC_RANGE_REFIN;
    const double span = range == ADC_RANGE_2REFIN ? 2.0 * o->refin : o->refin;
    const int bits = o->part == 7908 ? 8 : o->part == 7918 ? 10 : 12;
    // Without --count there is one round, or with --every so many that only Ctrl-C ends them.
    // --count 3 alone reads three rounds with a delay of 0 ms.
    const uint64_t rounds = o->count != 0 ? o->count : (o->every_ms != 0 ? UINT64_MAX : 1);
    Library& l = lib();
    CommandTrace trace(global.trace, spi_wires(), kSpiTraceUnitNs);
    constexpr int kSwClockMode = 4;  // idles high, samples just before the falling edge
    constexpr unsigned kSwHalfPeriodUs = 1;
    clear_error();
    if (!(o->sw ? l.spi_InitSW(kSwClockMode, kSwHalfPeriodUs) : l.spi_Init(SPI_CLK_10MHZ)))
      library_failed("cannot open the SPI bus");
    // Declared only after the bus has opened, so it never closes a bus that failed to open. It
    // remembers which of the two SPI drivers was used, since each has its own close call.
    struct Closer {
      bool sw;
      ~Closer() { sw ? lib().spi_CloseSW() : lib().spi_Close(); }
    } closer{o->sw};
    // The part is chosen once, outside the loop. The three parts share their call signatures, so
    // the loop below need not know which converter it reads.
    auto read_one = o->part == 7908   ? l.ad7908_ReadChannel
                    : o->part == 7918 ? l.ad7918_ReadChannel
                                      : l.ad7928_ReadChannel;
    auto read_mch = o->part == 7908   ? l.ad7908_ReadMCH2
                    : o->part == 7918 ? l.ad7918_ReadMCH2
                                      : l.ad7928_ReadMCH2;
    // Several channels are read as a sequence set up once before the loop, while a single channel
    // takes a direct read that passes range and coding each time.
    const bool sequence = channels.size() > 1;
    if (sequence && !l.ad79x8_InitializeMCH(sequence_mask(channels), range, ADC_CODING_BINARY))
      library_failed("cannot start the converter's sequence");
    // Ends the converter's sequence, and does nothing for a single channel, where none was
    // started. It is declared after `closer`, so it is destroyed earlier and the bus is still open
    // when ad79x8_Close runs.
    struct Batch {
      bool on;
      ~Batch() {
        if (on) lib().ad79x8_Close();
      }
    } batch{sequence};
    const uint32_t t0 = l.timer_nowtime();
    for (uint64_t round = 0; round < rounds && !interrupted(); ++round) {
      // The first round starts at once. The pause comes between rounds, so the time shown grows by
      // the pause plus the time spent reading.
      if (round > 0) l.delay_ms(o->every_ms);
      // Indexed by channel number and not initialised: with a single channel only that entry is
      // filled, so the code below may read only the entries of channels that were asked for.
      int values[ADC_CHANNELS];
      clear_error();
      if (sequence) {
        read_mch(values);
      } else {
        values[channels[0]] = read_one(channels[0], range, ADC_CODING_BINARY);
      }
      // The codes are checked before anything is printed, so a round with a failed channel shows
      // no partial result. Rounds printed earlier stay.
      for (int ch : channels)
        if (values[ch] == ADC_READ_FAILED) library_failed("reading channel " + std::to_string(ch));
      const uint32_t t = l.timer_nowtime() - t0;
      if (global.json) {
        nlohmann::json list = nlohmann::json::array();
        // A code is scaled by the full count of steps: with 10 bits and a span of 5 V, code 512
        // gives 512 x 5 / 1024 = 2.5 V, and the highest code, 1023, gives 4.995 V.
        for (int ch : channels)
          list.push_back(
              {{"channel", ch}, {"code", values[ch]}, {"volts", values[ch] * span / (1 << bits)}});
        nlohmann::json row = {{"channels", list}};
        if (o->every_ms != 0) row["time_ms"] = t;
        // Each round is its own JSON object, so an endless run can be read as it goes instead of
        // waiting for an array to close.
        print_json(row);
        continue;
      }
      if (o->every_ms != 0) std::printf("t=%u ms\n", static_cast<unsigned>(t));
      for (int ch : channels)
        std::printf("ch%d: %4d  %.3f V\n", ch, values[ch], values[ch] * span / (1 << bits));
      std::fflush(stdout);
    }
  });
}

void add_pwm(CLI::App& app, const GlobalOptions& global) {
  CLI::App* pwm = app.add_subcommand("pwm", "pulse trains on a PWM channel");
  pwm->require_subcommand(1);
  pwm->footer("Examples:\n  tarnix --sim pwm send 5 --period 20000 --duty 1500 --count 50");
  struct Options {
    int channel = 0;
    uint32_t period = 20000;
    uint32_t duty = 1500;
    uint32_t count = 1;
  };
  auto o = std::make_shared<Options>();
  CLI::App* cmd =
      pwm->add_subcommand("send", "send a counted train of pulses and wait for its end");
  cmd->add_option("CHANNEL", o->channel, "PWM channel 0..31")->required()->check(CLI::Range(0, 31));
  cmd->add_option("--period", o->period, "period in us")
      ->capture_default_str()
      ->check(CLI::Range(1u, 0x7FFFFFFFu));
  cmd->add_option("--duty", o->duty, "high time in us, below the period")
      ->capture_default_str()
      ->check(CLI::Range(1u, 0x7FFFFFFFu));
  cmd->add_option("--count", o->count, "number of pulses")
      ->capture_default_str()
      ->check(CLI::Range(1u, PWM_MAX_PULSE_COUNT));
  cmd->footer(
      "Examples:\n  tarnix --sim pwm send 5 --period 20000 --duty 1500 --count 50\n"
      "  tarnix --sim --trace pwm.vcd pwm send 0 --period 1000 --duty 250 --count 20");
  cmd->callback([o, &global] {
    // This compares two options, which the range checks on each one alone cannot do. It comes
    // before the library is opened, so a bad pair puts nothing on the wire.
    if (o->duty >= o->period) throw UsageError("--duty must be below --period");
    lib();
    CommandTrace trace(global.trace, servo_wires({o->channel}), kServoTraceUnitNs);
    constexpr int kPlainServoType = 1;
    Servos servos({o->channel}, kPlainServoType);
    Library& l = lib();
    // The channel is opened through the servo library and has to be switched to PWM mode before
    // rcservo_SendPWM.
    l.rcservo_EnterPWMMode();
    clear_error();
    if (!l.rcservo_SendPWM(o->channel, o->period, o->duty, o->count))
      library_failed("cannot send pulses on channel " + std::to_string(o->channel));
    // The train's own length and a second more: a controller whose count stalls must not
    // hold the tool for ever.
    const uint64_t budget_ms = static_cast<uint64_t>(o->period) * o->count / 1000 + 1000;
    const uint32_t t0 = l.timer_nowtime();
    uint32_t shown = t0;
    while (!l.rcservo_IsPWMCompleted(o->channel)) {
      uint32_t now = l.timer_nowtime();
      // Time-out and Ctrl-C share one way out: the train is stopped first, so no pulses go on
      // after the command has failed, and the message is then chosen by cause.
      if (now - t0 > budget_ms || interrupted()) {
        l.rcservo_StopPWM(o->channel);
        throw ToolFailure(interrupted() ? "interrupted" : "the pulse train did not end in time");
      }
      if (show_progress() && now - shown >= 500) {
        // rcservo_CheckPWM gives the pulses still to come, so the number sent is the count minus
        // that.
        std::fprintf(stderr, "\r%u of %u pulses sent",
                     static_cast<unsigned>(o->count - l.rcservo_CheckPWM(o->channel)),
                     static_cast<unsigned>(o->count));
        shown = now;
      }
      // Sleeping between polls keeps the wait from taking a whole processor; the end is noticed
      // about 1 ms late at most.
      l.delay_ms(1);
    }
    if (show_progress() && shown != t0) std::fputs("\n", stderr);
    if (global.json) {
      print_json({{"channel", o->channel},
                  {"period_us", o->period},
                  {"duty_us", o->duty},
                  {"pulses", o->count}});
      return;
    }
    std::printf("channel %d: %u pulses of %u us every %u us\n", o->channel,
                static_cast<unsigned>(o->count), static_cast<unsigned>(o->duty),
                static_cast<unsigned>(o->period));
    std::fflush(stdout);
  });
}

void add_servo(CLI::App& app, const GlobalOptions& global) {
  CLI::App* servo =
      app.add_subcommand("servo", "RC servos: read feedback positions, move one servo or a frame");
  servo->require_subcommand(1);
  servo->footer(
      "Examples:\n  tarnix --sim --scene scenes/robot.toml servo read 0-3\n  tarnix --sim servo "
      "move 0 1200 --time 500\n"
      "  tarnix --sim servo frame 0=1000 1=2000 --time 1500");
  {
    struct Options {
      std::vector<std::string> channels;
      int type = 0;
      int cmd = 0;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = servo->add_subcommand("read", "read the positions of feedback servos");
    cmd->add_option("CHANNELS", o->channels, "channels: 0 1, a range 0-3 or a list 0,2")
        ->required();
    add_servo_type(cmd, o->type, 0);
    cmd->add_option("--cmd", o->cmd, "the command pulse (0..7) that asks for the position")
        ->capture_default_str()
        ->check(CLI::Range(0, 7));
    cmd->footer(
        "Positions are the widths the servos answer with, in us, as the library measures them\n"
        "(with its type's offset).\n\n"
        "Examples:\n  tarnix --sim --scene scenes/robot.toml servo read 0\n"
        "  tarnix --sim --scene scenes/robot.toml --json servo read 0-3");
    cmd->callback([o, &global] {
      std::vector<int> channels = parse_channels(o->channels, kServoChannels, "channel");
      lib();
      CommandTrace trace(global.trace, servo_wires(channels), kServoTraceUnitNs);
      Servos servos(channels, o->type);
      uint32_t pos[kServoChannels] = {};
      clear_error();
      // The outcome is judged per channel from `pos`, where a servo that did not answer holds
      // RCSERVO_READ_FAILED.
      lib().rcservo_ReadPositions(mask_of(channels), o->cmd, pos);
      // Everything is printed before the first failure is raised: if servo 2 of 0-3 is silent, the
      // other three positions still appear and the command then fails on servo 2.
      print_positions(channels, pos, global.json);
      for (int ch : channels)
        if (pos[ch] == RCSERVO_READ_FAILED) library_failed("reading servo " + std::to_string(ch));
    });
  }
  {
    struct Options {
      int channel = 0;
      uint32_t width = 1500;
      uint32_t time_ms = 0;
      int type = 1;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = servo->add_subcommand("move", "move one servo to a width");
    cmd->add_option("CHANNEL", o->channel, "servo channel 0..31")
        ->required()
        ->check(CLI::Range(0, 31));
    cmd->add_option("WIDTH", o->width, "target pulse width in us")
        ->required()
        ->check(CLI::Range(1u, 100000u));
    cmd->add_option("--time", o->time_ms, "how long the motion takes, in ms (0: at once)")
        ->capture_default_str()
        ->check(CLI::Range(0u, 600000u));
    add_servo_type(cmd, o->type, 1);
    cmd->footer(
        "A feedback servo (--type 0) starts from its measured position; a plain one is sent\n"
        "the target from the start.\n\n"
        "Examples:\n  tarnix --sim servo move 3 1200\n  tarnix --sim --scene scenes/robot.toml "
        "servo move 0 1000 --time 500 --type 0");
    cmd->callback([o, &global] {
      // A full-size frame with one entry set lets a single move use the same playing code as a
      // frame of many servos.
      uint32_t frame[kServoChannels] = {};
      frame[o->channel] = o->width;
      play_motion({o->channel}, frame, o->time_ms, o->type, global);
    });
  }
  {
    struct Options {
      std::vector<std::string> entries;
      uint32_t time_ms = 0;
      int type = 1;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = servo->add_subcommand("frame", "move several servos together");
    cmd->add_option("CHANNEL=WIDTH", o->entries, "a target per servo, e.g. 0=1000 1=2000")
        ->required();
    cmd->add_option("--time", o->time_ms, "how long the motion takes, in ms (0: at once)")
        ->capture_default_str()
        ->check(CLI::Range(0u, 600000u));
    add_servo_type(cmd, o->type, 1);
    cmd->footer("Examples:\n  tarnix --sim servo frame 0=1000 1=2000 2=1200 3=1800 --time 1500");
    cmd->callback([o, &global] {
      uint32_t frame[kServoChannels] = {};
      std::vector<int> channels;
      for (const auto& e : o->entries) {
        size_t eq = e.find('=');
        if (eq == std::string::npos) throw UsageError("'" + e + "' is not CHANNEL=WIDTH");
        int ch = static_cast<int>(parse_number(e.substr(0, eq), kServoChannels - 1, "channel"));
        uint32_t w = static_cast<uint32_t>(parse_number(e.substr(eq + 1), 100000, "width"));
        // Zero is refused because play_motion() takes it as "keep this channel", and because the
        // duplicate check below needs a non-zero width to mark a channel as taken. With "0=1000
        // 0=2000" the second entry finds 1000 in the frame and is rejected.
        if (w == 0) throw UsageError("width of channel " + std::to_string(ch) + " is 0");
        if (frame[ch] != 0) throw UsageError("channel " + std::to_string(ch) + " is given twice");
        frame[ch] = w;
        channels.push_back(ch);
      }
      // The motion starts only after all entries have been parsed, so a mistake in the last one
      // leaves every servo where it was.
      play_motion(channels, frame, o->time_ms, o->type, global);
    });
  }
}

void add_gpio(CLI::App& app, const GlobalOptions& global) {
  CLI::App* gpio = app.add_subcommand("gpio", "free servo pins as plain inputs and outputs");
  gpio->require_subcommand(1);
  gpio->footer(
      "Pins are those of the PWM channels the servo library does not use.\n\n"
      "Examples:\n  tarnix --sim gpio write 5=1\n  tarnix --sim gpio read 0-7");
  // Must be called while a Servos object is alive, since pwm_NumCh needs the open PWM service.
  // Both gpio commands call it before their first pin access, so one pin beyond the board stops
  // the command with no pin changed.
  auto pins_checked = [](const std::vector<int>& pins) {
    int n = lib().pwm_NumCh();
    for (int p : pins)
      if (p >= n)
        throw UsageError("pin " + std::to_string(p) + ": this board has servo pins 0.." +
                         std::to_string(n - 1));
  };
  {
    auto pins = std::make_shared<std::vector<std::string>>();
    CLI::App* cmd = gpio->add_subcommand("read", "make pins inputs and read them");
    cmd->add_option("PINS", *pins, "pins: 4 5, a range 0-7 or a list 4,5")->required();
    cmd->footer(
        "Reading makes a pin an input: a pin driven by 'gpio write' is let go and reads what\n"
        "the line carries (its pull-up when nothing else drives it).\n\n"
        "Examples:\n  tarnix --sim gpio read 8-15\n  tarnix --sim --json gpio read 5");
    cmd->callback([pins, pins_checked, &global] {
      std::vector<int> list = parse_channels(*pins, kServoChannels, "pin");
      lib();
      CommandTrace trace(global.trace, servo_wires(list), kServoTraceUnitNs);
      Servos none({}, 0);  // holds the PWM service, which knows the board's pins
      pins_checked(list);
      nlohmann::json values = nlohmann::json::array();
      // Pins are read one after another, not at the same instant, so two values may belong to
      // slightly different moments. Text is printed as each pin is read, while JSON is collected
      // and printed once.
      for (int p : list) {
        int v = lib().rcservo_InPin(p);
        if (global.json)
          values.push_back({{"pin", p}, {"value", v}});
        else
          std::printf("pin %d: %d\n", p, v);
      }
      if (global.json) print_json({{"pins", values}});
      std::fflush(stdout);
    });
  }
  {
    auto entries = std::make_shared<std::vector<std::string>>();
    CLI::App* cmd = gpio->add_subcommand("write", "drive pins high or low");
    cmd->add_option("PIN=VALUE", *entries, "e.g. 5=1 6=0")->required();
    cmd->footer(
        "The pins stay driven after the command: a later read or another program sees them.\n\n"
        "Examples:\n  tarnix --sim gpio write 5=1\n  tarnix --sim shell   # then: gpio write 5=0, "
        "gpio read 5");
    cmd->callback([entries, pins_checked, &global] {
      // Pairs are kept in the order given and a repeated pin is not refused: "5=1 5=0" drives pin
      // 5 high and then low. All entries are parsed before the first write, so a bad one drives
      // nothing.
      std::vector<std::pair<int, int>> writes;
      std::vector<int> list;
      for (const auto& e : *entries) {
        size_t eq = e.find('=');
        if (eq == std::string::npos) throw UsageError("'" + e + "' is not PIN=VALUE");
        int p = static_cast<int>(parse_number(e.substr(0, eq), kServoChannels - 1, "pin"));
        int v = static_cast<int>(parse_number(e.substr(eq + 1), 1, "value"));
        writes.emplace_back(p, v);
        list.push_back(p);
      }
      lib();
      CommandTrace trace(global.trace, servo_wires(list), kServoTraceUnitNs);
      // The empty channel list gives a mask of 0, so the servo library claims no pin and they all
      // stay free for plain output.
      Servos none({}, 0);
      pins_checked(list);
      for (auto [p, v] : writes) lib().rcservo_OutPin(p, v);
      if (global.json) {
        nlohmann::json values = nlohmann::json::array();
        for (auto [p, v] : writes) values.push_back({{"pin", p}, {"value", v}});
        print_json({{"pins", values}});
      }
    });
  }
}

void add_com(CLI::App& app, const GlobalOptions& global) {
  CLI::App* com =
      app.add_subcommand("com", "serial ports COM1..COM4: send, receive, servo-bus exchange");
  com->require_subcommand(1);
  com->footer(
      "Each subcommand opens the port at 8N1, does its work and closes it.\n\n"
      "Examples:\n  tarnix --sim com servotrx 4 FF FF 01 02 01 FB --reply 6\n  tarnix --sim com "
      "recv 1 4 --timeout 200");
  {
    // Options, bytes and text are shared pointers because CLI11 fills them after this function has
    // returned; the callback's copies keep them alive.
    auto o = std::make_shared<ComOptions>();
    auto bytes = std::make_shared<std::vector<std::string>>();
    auto text = std::make_shared<std::string>();
    CLI::App* cmd = com->add_subcommand("send", "send bytes");
    add_com_options(cmd, *o, "full");
    cmd->add_option("BYTES", *bytes, "hex bytes: FF 01 or 0xff 0x01");
    cmd->add_option("--text", *text, "send this text instead of bytes");
    cmd->footer(
        "Examples:\n  tarnix --sim com send 1 55 AA 01\n  tarnix --sim com send com2 --text hello "
        "--baud 9600");
    cmd->callback([o, bytes, text, &global] {
      // Text is sent as its raw characters with no terminator or line end added: "hello" is five
      // bytes. An empty --text counts as not given, and bytes are parsed only in that case.
      std::vector<uint8_t> data =
          text->empty() ? parse_bytes(*bytes) : std::vector<uint8_t>(text->begin(), text->end());
      if (!text->empty() && !bytes->empty()) throw UsageError("give bytes or --text, not both");
      if (data.empty()) throw UsageError("nothing to send");
      lib();
      // The port name is parsed here for the wires and again by ComPort, so a bad name is refused
      // before any recording or opening starts.
      CommandTrace trace(global.trace, com_wires(parse_port(o->port)), kFineTraceUnitNs);
      ComPort port(*o);
      clear_error();
      if (!lib().com_Send(port.port(), data.data(), static_cast<int>(data.size())))
        library_failed("sending on COM" + std::to_string(port.port() + 1));
      if (global.json) print_json({{"port", port.port() + 1}, {"sent", data.size()}});
    });
  }
  {
    auto o = std::make_shared<ComOptions>();
    auto count = std::make_shared<int>(1);
    auto timeout = std::make_shared<uint32_t>(1000);
    CLI::App* cmd = com->add_subcommand("recv", "receive bytes, waiting at most a time-out");
    add_com_options(cmd, *o, "full");
    cmd->add_option("COUNT", *count, "number of bytes to wait for")
        ->capture_default_str()
        ->check(CLI::Range(1, 65536));
    cmd->add_option("--timeout", *timeout, "longest wait in ms")
        ->capture_default_str()
        ->check(CLI::Range(0u, 3600000u));
    cmd->footer(
        "Prints what came as hex bytes; fewer than COUNT by the time-out is a failure, after\n"
        "the bytes that did come are printed.\n\n"
        "Examples:\n  tarnix --sim com recv 2 16 --timeout 500");
    cmd->callback([o, count, timeout, &global] {
      lib();
      CommandTrace trace(global.trace, com_wires(parse_port(o->port)), kFineTraceUnitNs);
      ComPort port(*o);
      Library& l = lib();
      const uint32_t t0 = l.timer_nowtime();
      int waiting = 0;
      // The queue is asked before the clock is looked at, so a time-out of 0 still takes what has
      // already arrived. The wait ends at COUNT bytes, at the time-out or on Ctrl-C, and the code
      // after the loop handles all three alike.
      for (;;) {
        waiting = l.com_QueryRFIFO(port.port());
        if (waiting < 0)
          library_failed("asking COM" + std::to_string(port.port() + 1) + " for its input");
        if (waiting >= *count || l.timer_nowtime() - t0 >= *timeout || interrupted()) break;
        l.delay_ms(1);
      }
      // Takes what is there but no more than COUNT: with 5 bytes waiting and COUNT 16 it reads 5,
      // with 20 waiting it reads 16. An empty result skips the receive call.
      std::vector<uint8_t> got(static_cast<size_t>(std::min(waiting, *count)));
      if (!got.empty() && !l.com_Receive(port.port(), got.data(), static_cast<int>(got.size())))
        library_failed("receiving on COM" + std::to_string(port.port() + 1));
      if (global.json)
        print_json({{"port", port.port() + 1}, {"received", got}});
      else if (!got.empty())
        std::cout << hex_line(got) << std::endl;
      // Comes after the printing so that a short answer is still shown before the command fails,
      // for example with "5 of 16 bytes came".
      if (static_cast<int>(got.size()) < *count)
        throw ToolFailure("time-out after " + std::to_string(*timeout) +
                          " ms: " + std::to_string(got.size()) + " of " + std::to_string(*count) +
                          " bytes came");
    });
  }
  {
    auto o = std::make_shared<ComOptions>();
    auto bytes = std::make_shared<std::vector<std::string>>();
    auto reply = std::make_shared<int>(0);
    CLI::App* cmd =
        com->add_subcommand("servotrx", "servo-bus exchange: send a packet, read its reply");
    add_com_options(cmd, *o, "half");
    cmd->add_option("PACKET", *bytes, "the packet as hex bytes")->required();
    cmd->add_option("--reply", *reply, "number of reply bytes to read")
        ->capture_default_str()
        ->check(CLI::Range(0, 65536));
    cmd->footer(
        "On a half-duplex port the echo of the packet is read back and checked first.\n\n"
        "Examples:\n  tarnix --sim com servotrx 2 FF FF 01 02 01 FB --reply 6      # ping servo 1");
    cmd->callback([o, bytes, reply, &global] {
      std::vector<uint8_t> packet = parse_bytes(*bytes);
      lib();
      CommandTrace trace(global.trace, com_wires(parse_port(o->port)), kFineTraceUnitNs);
      ComPort port(*o);
      std::vector<uint8_t> answer(static_cast<size_t>(*reply));
      clear_error();
      // With --reply 0 no answer is wanted, so a null buffer goes with the length 0, and nothing
      // is printed in text mode after the exchange. Otherwise the buffer is exactly as long as the
      // reply asked for.
      if (!lib().com_ServoTRX(port.port(), packet.data(), static_cast<int>(packet.size()),
                              answer.empty() ? nullptr : answer.data(), *reply))
        library_failed("servo-bus exchange on COM" + std::to_string(port.port() + 1));
      if (global.json)
        print_json({{"port", port.port() + 1}, {"sent", packet}, {"reply", answer}});
      else if (!answer.empty())
        std::cout << hex_line(answer) << std::endl;
    });
  }
}

}  // namespace tarnix::tool
