// SPDX-License-Identifier: MIT
// Reads a scene's TOML text into a checked Scene. Every key is known or the scene is
// refused: a misspelt key silently ignored would give a board other than the one the
// author meant, and a test on it would pass or fail for the wrong reason.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "scene.h"
#include "simcom.h"
#include "simi2c.h"
#include "simservo.h"
#include "simspi.h"

namespace tarnix::sim::scene {

namespace {

// one_of() searches this list and list_of() prints it in this order when a value is refused. A
// version added here also has to be placed in board(), which picks the default CPU from it.
constexpr std::array kBoardVersions{50, 97, 98, 99, 100, 101, 110};
constexpr std::array kCpuCodes{0, 10, 21, 22, 23, 24, 30, 33};
constexpr std::array kAdcModels{7908, 7918, 7928};
constexpr unsigned kDramFieldMax = 7;
constexpr unsigned kCpuFieldMax = 31;
// A count, not a highest number: i2c_bus() checks against kI2cBuses - 1, so buses 0 and 1 pass.
// kServoChannels and kComPorts are used the same way, for channels 0..31 and ports 0..3.
constexpr int kI2cBuses = 2;
constexpr int64_t kI2cAddressMax = 0x7F;
// Has to equal the size of Adc::inputs, because adc() uses it as the bound before it indexes that
// array. The message there spells the 8 out as text.
constexpr int kAdcChannels = 8;
constexpr int kServoChannels = 32;
constexpr int kComPorts = 4;
constexpr int64_t kComServoIdMax = 253;
constexpr int64_t kComServosPerPort = 32;
constexpr int64_t kComServoPositionMax = 1023;
// Offsets run to kEepromSize - 1 = 255, which still fits the uint8_t of I2cDevice::offset.
constexpr int64_t kEepromSize = 256;
// What a servo model can be asked for: widths far past any servo type's period are typos.
constexpr int64_t kServoWidthMax = 100'000;
constexpr double kRefInMax = 3.5;
constexpr double kInputMax = 5.0;  // the converter's supply
constexpr int64_t kBaudMax = 4'000'000;

// A value from the file as an error shows it: a long one cut, so that a huge string in a
// scene gives a message of a line, not of the string's size.
std::string shown(std::string_view value) {
  // Counted in bytes. A value of 60 bytes shows its first 40, then "... (60 characters)"; one of
  // exactly 40 is shown whole.
  constexpr size_t kShownLength = 40;
  if (value.size() <= kShownLength) return std::string(value);
  return std::string(value.substr(0, kShownLength)) + "... (" + std::to_string(value.size()) +
         " characters)";
}

// A name the scene may use, and the code it stands for.
struct Choice {
  // Points into the string literals of the tables below, which live as long as the program, so a
  // view is enough.
  std::string_view name;
  int code;
};
using Choices = std::initializer_list<Choice>;

// An initializer_list at namespace scope keeps its backing array for the life of the program, so
// choice() and names_of() can read these tables by reference. Their order is the order an error
// lists the names in.
const Choices kI2cFaults{{"none", SIMI2C_FAULT_NONE},
                         {"no_ack", SIMI2C_FAULT_NO_ACK},
                         {"arb_loss", SIMI2C_FAULT_ARB_LOSS},
                         {"no_txdone", SIMI2C_FAULT_NO_TXDONE},
                         {"reset_stuck", SIMI2C_FAULT_RESET_STUCK},
                         {"stop_stuck", SIMI2C_FAULT_STOP_STUCK}};
// The codes are the enumerators' own values, since i2c_device() casts the code straight back to
// I2cDevice::Kind.
const Choices kI2cKinds{{"srf08", static_cast<int>(I2cDevice::Kind::Srf08)},
                        {"srf10", static_cast<int>(I2cDevice::Kind::Srf10)},
                        {"eeprom", static_cast<int>(I2cDevice::Kind::Eeprom)}};
const Choices kSpiFaults{{"none", SIMSPI_FAULT_NONE},
                         {"busy_stuck", SIMSPI_FAULT_BUSY_STUCK},
                         {"fifo_stays_full", SIMSPI_FAULT_FIFO_STAYS_FULL},
                         {"fifo_never_drains", SIMSPI_FAULT_FIFO_NEVER_DRAINS},
                         {"no_input", SIMSPI_FAULT_NO_INPUT},
                         {"stale_input", SIMSPI_FAULT_STALE_INPUT}};
const Choices kSpiWirings{{"cs", SIMSPI_WIRING_CS},
                          {"cs_and_gpio2_5", SIMSPI_WIRING_CS_AND_GPIO2_5}};
const Choices kServoKinds{{"plain", SIMSERVO_PLAIN},
                          {"feedback_a", SIMSERVO_FEEDBACK_A},
                          {"feedback_b", SIMSERVO_FEEDBACK_B}};
const Choices kServoFaults{{"none", SIMSERVO_FAULT_NONE},
                           {"silent", SIMSERVO_FAULT_SILENT},
                           {"long_answer", SIMSERVO_FAULT_LONG_ANSWER},
                           {"stuck_low", SIMSERVO_FAULT_STUCK_LOW}};
const Choices kPwmFaults{{"none", SIMSERVO_PWM_FAULT_NONE},
                         {"count_stuck", SIMSERVO_PWM_FAULT_COUNT_STUCK}};
const Choices kComBuses{
    {"plain", SIMCOM_BUS_PLAIN}, {"echo", SIMCOM_BUS_ECHO}, {"rts", SIMCOM_BUS_RTS}};
const Choices kComServoFaults{{"none", SIMCOM_SERVO_OK},
                              {"silent", SIMCOM_SERVO_SILENT},
                              {"short_reply", SIMCOM_SERVO_SHORT_REPLY},
                              {"bad_checksum", SIMCOM_SERVO_BAD_CHECKSUM}};

// Joins the names for the end of an "unknown ..." error; kServoKinds gives "plain, feedback_a,
// feedback_b".
std::string names_of(const Choices& choices) {
  std::string s;
  for (const Choice& c : choices) {
    if (!s.empty()) s += ", ";
    s += c.name;
  }
  return s;
}

template <size_t N>
std::string list_of(const std::array<int, N>& values) {
  std::string s;
  for (int v : values) {
    if (!s.empty()) s += ", ";
    s += std::to_string(v);
  }
  return s;
}

// Each answer carries its article because callers put it straight after "not ", as in "expected an
// integer, not a string". TOML's date, time and date-time types share the last branch.
std::string type_of(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a float";
    case toml::node_type::boolean:
      return "a boolean";
    default:
      return "a date or time";
  }
}

std::string hex(int64_t v) {
  // Room for the longest result: "0x", 16 digits and the terminator make 19 bytes. Small values
  // are padded to two digits, so address 5 reads 0x05.
  char text[24];
  std::snprintf(text, sizeof text, "0x%02llX", static_cast<unsigned long long>(v));
  return text;
}

// Walks one scene, keeping the name it reports under and the first failure.
class Reader {
 public:
  // The error string is held by reference and written on failure, so it has to outlive the reader.
  // On success it keeps whatever it held before; apply() clears it once the board is built.
  Reader(std::string name, std::string& error) : name_(std::move(name)), error_(error) {}

  bool fail(uint32_t line, const std::string& path, const std::string& what) {
    error_ = name_ + ":" + std::to_string(line) + ": key '" + shown(path) + "': " + what;
    return false;
  }
  bool fail(const toml::node& n, const std::string& path, const std::string& what) {
    return fail(n.source().begin.line, path, what);
  }

  // A table of one section: refuses keys it does not know, then hands out values.
  class Table {
   public:
    // Keeps references to the reader and to the parsed table, so a Table must not outlive the
    // parse result in read_scene(). The path is a copy of its own, which lets read() reuse its
    // list for the next section.
    Table(Reader& r, const toml::table& t, std::string path)
        : r_(r), t_(t), path_(std::move(path)) {}

    std::string path(std::string_view key) const {
      // The root has an empty path, so its keys appear bare ("board"), while nested ones are
      // joined ("i2c.device.address"). Elements of an array of tables share one path without an
      // index; the line number tells them apart.
      return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
    }
    // Where the table starts. It is the place reported for a missing key, which has no node and so
    // no line of its own.
    uint32_t line() const { return t_.source().begin.line; }
    const toml::node* find(std::string_view key) const { return t_.get(key); }

    bool only(std::initializer_list<std::string_view> known) {
      for (auto&& [k, v] : t_) {
        // The error points at the key itself rather than its value. toml++ keeps a table sorted by
        // key, so of several unknown keys the first by name is reported, not the first in the
        // text.
        if (std::find(known.begin(), known.end(), k.str()) == known.end())
          return r_.fail(k.source().begin.line, path(k.str()), "unknown key");
      }
      return true;
    }

    // Integer keys in [lo, hi]; `optional` false makes the key required.
    template <typename T>
    bool integer(std::string_view key, int64_t lo, int64_t hi, T& out, bool optional = true) {
      const toml::node* n = find(key);
      // An absent optional key succeeds and leaves `out` alone, which is how the defaults in the
      // Scene structs survive. The other getters follow the same rule.
      if (n == nullptr) return optional || r_.fail(line(), path(key), "missing");
      const auto* v = n->as_integer();
      if (v == nullptr) return r_.fail(*n, path(key), "expected an integer, not " + type_of(*n));
      int64_t x = v->get();
      if (x < lo || x > hi)
        return r_.fail(*n, path(key),
                       std::to_string(x) + " is out of range " + std::to_string(lo) + ".." +
                           std::to_string(hi));
      // The cast loses nothing as long as the caller's range fits T, so a new call has to choose
      // lo and hi with the type of `out` in mind. An address, for example, is limited to 0x7F and
      // stored in a uint8_t.
      out = static_cast<T>(x);
      return true;
    }
    template <typename T>
    bool integer(std::string_view key, int64_t lo, int64_t hi, std::optional<T>& out) {
      // Without this return an absent key would be stored as 0. The difference matters to apply():
      // "position_us = 0" makes it call simservo_SetPosition, while no key at all leaves the
      // servo's own position.
      if (find(key) == nullptr) return true;
      T value{};
      // `value` is a plain T, so this picks the overload above and does not call itself.
      if (!integer(key, lo, hi, value)) return false;
      out = value;
      return true;
    }

    // Integer keys that must be one of a few values.
    template <size_t N>
    bool one_of(std::string_view key, const std::array<int, N>& allowed, std::string_view what,
                std::optional<int>& out) {
      const toml::node* n = find(key);
      if (n == nullptr) return true;
      int value = 0;
      // The bounds are those of int, so the cast inside integer() is exact. 5000000000 is reported
      // as out of range instead of being cut to 705032704 and then looked up in the list.
      if (!integer(key, INT32_MIN, INT32_MAX, value)) return false;
      if (std::find(allowed.begin(), allowed.end(), value) == allowed.end())
        return r_.fail(
            *n, path(key),
            std::to_string(value) + " is not " + std::string(what) + " (" + list_of(allowed) + ")");
      out = value;
      return true;
    }

    bool number(std::string_view key, double lo, double hi, double& out) {
      const toml::node* n = find(key);
      if (n == nullptr) return true;
      // The check sits in Reader because adc() also needs it for array elements, which are nodes
      // without a key of their own.
      return r_.number(*n, path(key), lo, hi, out);
    }

    bool boolean(std::string_view key, bool& out) {
      const toml::node* n = find(key);
      if (n == nullptr) return true;
      const auto* v = n->as_boolean();
      if (v == nullptr) return r_.fail(*n, path(key), "expected a boolean, not " + type_of(*n));
      out = v->get();
      return true;
    }

    bool string(std::string_view key, std::string& out, bool optional = true) {
      const toml::node* n = find(key);
      if (n == nullptr) return optional || r_.fail(line(), path(key), "missing");
      const auto* v = n->as_string();
      if (v == nullptr) return r_.fail(*n, path(key), "expected a string, not " + type_of(*n));
      out = v->get();
      return true;
    }

    // A name out of a list, stored as its code.
    bool choice(std::string_view key, const Choices& choices, std::string_view what, int& out,
                bool optional = true) {
      std::string name;
      if (find(key) == nullptr) return optional || r_.fail(line(), path(key), "missing");
      if (!string(key, name)) return false;
      // The match is exact, case included: "None" is not "none".
      for (const Choice& c : choices) {
        if (c.name == name) {
          out = c.code;
          return true;
        }
      }
      // The key is known to exist here, as its absence was dealt with at the top, so the pointer
      // can be dereferenced.
      return r_.fail(
          *find(key), path(key),
          "unknown " + std::string(what) + " '" + shown(name) + "' (" + names_of(choices) + ")");
    }

    // An array of integers, each in [lo, hi], with between min_n and max_n entries.
    bool integers(std::string_view key, int64_t lo, int64_t hi, size_t min_n, size_t max_n,
                  std::vector<int64_t>& out) {
      const toml::node* n = find(key);
      // `out` stays as it was, not emptied. A caller that indexes the result or reuses a vector
      // has to test find() first, as servo() does.
      if (n == nullptr) return true;
      const toml::array* a = n->as_array();
      if (a == nullptr) return r_.fail(*n, path(key), "expected an array, not " + type_of(*n));
      if (a->size() < min_n || a->size() > max_n) {
        // An exact count reads "8" rather than "8..8".
        std::string count = min_n == max_n ? std::to_string(min_n)
                                           : std::to_string(min_n) + ".." + std::to_string(max_n);
        return r_.fail(*n, path(key),
                       "expected " + count + " values, not " + std::to_string(a->size()));
      }
      // servo() passes the same vector for the limits and the command widths, so entries of an
      // earlier key must go.
      out.clear();
      for (const toml::node& e : *a) {
        const auto* v = e.as_integer();
        // Reported at the element, so in an array spread over several lines the error names the
        // line of the bad entry.
        if (v == nullptr) return r_.fail(e, path(key), "expected integers, not " + type_of(e));
        if (v->get() < lo || v->get() > hi)
          return r_.fail(e, path(key),
                         std::to_string(v->get()) + " is out of range " + std::to_string(lo) +
                             ".." + std::to_string(hi));
        out.push_back(v->get());
      }
      return true;
    }

    // Sub-tables given once ([x]) or as an array of tables ([[x]]).
    bool tables(std::string_view key, bool array,
                std::vector<std::pair<const toml::table*, std::string>>& out) {
      // read() uses one list for all its sections. Cleared first, an absent section gives an empty
      // list and not the tables of the section before it.
      out.clear();
      const toml::node* n = find(key);
      if (n == nullptr) return true;
      if (const toml::table* t = n->as_table()) {
        // A lone [i2c] is refused even though it could be read as one bus; the message shows the
        // spelling wanted, [[i2c]].
        if (array)
          return r_.fail(*n, path(key), "expected an array of tables ([[" + path(key) + "]])");
        out.emplace_back(t, path(key));
        return true;
      }
      const toml::array* a = n->as_array();
      if (a == nullptr || !array)
        return r_.fail(*n, path(key),
                       std::string("expected ") + (array ? "an array of tables" : "a table") +
                           ", not " + type_of(*n));
      for (const toml::node& e : *a) {
        const toml::table* t = e.as_table();
        if (t == nullptr) return r_.fail(e, path(key), "expected tables, not " + type_of(e));
        out.emplace_back(t, path(key));
      }
      return true;
    }

   private:
    Reader& r_;
    const toml::table& t_;
    std::string path_;
  };

  // Floats, also written as integers ("0" for 0 V); never NaN or infinite.
  bool number(const toml::node& n, const std::string& path, double lo, double hi, double& out) {
    double x = 0;
    if (const auto* f = n.as_floating_point()) {
      x = f->get();
    } else if (const auto* i = n.as_integer()) {
      x = static_cast<double>(i->get());
    } else {
      return fail(n, path, "expected a number, not " + type_of(n));
    }
    // TOML allows nan and inf as floats. NaN compares false with both bounds, so the range test
    // alone would let it through.
    if (!std::isfinite(x) || x < lo || x > hi) {
      char text[96];
      std::snprintf(text, sizeof text, "%g is out of range %g..%g", x, lo, hi);
      return fail(n, path, text);
    }
    out = x;
    return true;
  }

  // Sections are read in this fixed order, wherever they stand in the text, so with several
  // mistakes the first in this order is reported. A section left out keeps the defaults of Scene.
  bool read(const toml::table& root, Scene& s) {
    Table top(*this, root, "");
    if (!top.only({"board", "time", "i2c", "adc", "spi", "servo", "pwm", "com"})) return false;
    std::vector<std::pair<const toml::table*, std::string>> list;
    if (!top.tables("board", false, list)) return false;
    if (!list.empty() && !board(Table(*this, *list[0].first, list[0].second), s)) return false;
    // The same CPU that board() picks for version 100, the version a scene without [board] gets.
    if (list.empty()) s.cpu = 21;
    if (!top.tables("time", false, list)) return false;
    if (!list.empty() && !time(Table(*this, *list[0].first, list[0].second), s)) return false;
    if (!top.tables("i2c", true, list)) return false;
    for (auto& [t, path] : list)
      if (!i2c_bus(Table(*this, *t, path), s)) return false;
    if (!top.tables("adc", false, list)) return false;
    if (!list.empty() && !adc(Table(*this, *list[0].first, list[0].second), s)) return false;
    if (!top.tables("spi", false, list)) return false;
    if (!list.empty() && !spi(Table(*this, *list[0].first, list[0].second), s)) return false;
    if (!top.tables("servo", true, list)) return false;
    for (auto& [t, path] : list)
      if (!servo(Table(*this, *t, path), s)) return false;
    if (!top.tables("pwm", false, list)) return false;
    if (!list.empty() && !pwm(Table(*this, *list[0].first, list[0].second), s)) return false;
    if (!top.tables("com", true, list)) return false;
    for (auto& [t, path] : list)
      if (!com(Table(*this, *t, path), s)) return false;
    return true;
  }

 private:
  bool board(Table t, Scene& s) {
    if (!t.only({"version", "cpu", "dram_field", "cpu_field"})) return false;
    std::optional<int> version;
    std::optional<int> cpu;
    if (!t.one_of("version", kBoardVersions, "a board version", version)) return false;
    if (!t.one_of("cpu", kCpuCodes, "a CPU code", cpu)) return false;
    s.version = version.value_or(100);
    // Without a CPU the board carries the processor its version is built with, so a
    // scene that only names the version is a board the library accepts.
    bool v3_board = s.version == 50 || s.version == 101 || s.version == 110;
    // "version = 110" alone gives CPU 23 and "version = 99" gives 21. A CPU the scene names is
    // taken as it is, whatever the version.
    s.cpu = cpu.value_or(v3_board ? 23 : 21);
    return t.integer("dram_field", 0, kDramFieldMax, s.dram_field) &&
           t.integer("cpu_field", 0, kCpuFieldMax, s.cpu_field);
  }

  bool time(Table t, Scene& s) {
    return t.only({"ms_offset"}) && t.integer("ms_offset", 0, UINT32_MAX, s.ms_offset);
  }

  bool i2c_bus(Table t, Scene& s) {
    if (!t.only({"bus", "fault", "device"})) return false;
    I2cBus b;
    if (!t.integer("bus", 0, kI2cBuses - 1, b.bus, false)) return false;
    // Buses already read are in s.i2c, so a second table for the same number is found here. "bus"
    // is a required key that has just been read, so find() cannot return null.
    for (const I2cBus& other : s.i2c)
      if (other.bus == b.bus)
        return fail(*t.find("bus"), t.path("bus"),
                    "bus " + std::to_string(b.bus) + " is described twice");
    if (!t.choice("fault", kI2cFaults, "fault", b.fault)) return false;
    std::vector<std::pair<const toml::table*, std::string>> list;
    if (!t.tables("device", true, list)) return false;
    for (auto& [dt, path] : list)
      if (!i2c_device(Table(*this, *dt, path), b)) return false;
    // Added after its devices have been checked, as i2c_device() looks for address clashes in `b`.
    s.i2c.push_back(std::move(b));
    return true;
  }

  bool i2c_device(Table t, I2cBus& b) {
    I2cDevice d;
    int kind = 0;
    // Read before the unknown-key check because the kind decides which keys are known:
    // "distance_mm" on an EEPROM is refused as an unknown key.
    if (!t.choice("kind", kI2cKinds, "device kind", kind, false)) return false;
    d.kind = static_cast<I2cDevice::Kind>(kind);
    bool ranger = d.kind != I2cDevice::Kind::Eeprom;
    if (ranger ? !t.only({"kind", "address", "distance_mm"})
               : !t.only({"kind", "address", "offset", "data"}))
      return false;
    // Address 0 is the general call, which every ranger answers already.
    if (!t.integer("address", 1, kI2cAddressMax, d.address, false)) return false;
    // Addresses must differ within one bus; the same address on the other bus is fine.
    for (const I2cDevice& other : b.devices)
      if (other.address == d.address)
        return fail(*t.find("address"), t.path("address"),
                    "address " + hex(d.address) + " is taken on bus " + std::to_string(b.bus));
    if (ranger) {
      // The longest range register setting reaches 256 x 43 mm.
      if (!t.integer("distance_mm", 0, 100'000, d.distance_mm)) return false;
    } else {
      std::vector<int64_t> bytes;
      if (!t.integer("offset", 0, kEepromSize - 1, d.offset)) return false;
      if (!t.integers("data", 0, 255, 0, static_cast<size_t>(kEepromSize), bytes)) return false;
      // Offset 250 with 6 bytes ends at 256 and passes, with 7 it is refused. apply() casts offset
      // + i to uint8_t, so a longer run would wrap round to cell 0. The offset is at most 255, so
      // the test can fail only when there are bytes, and then "data" exists to be reported.
      if (d.offset + bytes.size() > static_cast<size_t>(kEepromSize))
        return fail(*t.find("data"), t.path("data"),
                    std::to_string(bytes.size()) + " bytes from offset " +
                        std::to_string(d.offset) + " run past the end of the 256-byte EEPROM");
      d.data.assign(bytes.begin(), bytes.end());
    }
    b.devices.push_back(std::move(d));
    return true;
  }

  bool adc(Table t, Scene& s) {
    if (!t.only({"attached", "model", "refin", "inputs"})) return false;
    Adc a;
    std::optional<int> model;
    if (!t.boolean("attached", a.attached)) return false;
    if (!t.one_of("model", kAdcModels, "a converter model", model)) return false;
    a.model = model.value_or(a.model);
    if (!t.number("refin", 0.1, kRefInMax, a.refin)) return false;
    // Read by hand because integers() refuses floats. Channels past the end of a shorter array
    // stay at 0 V.
    if (const toml::node* n = t.find("inputs")) {
      const toml::array* arr = n->as_array();
      if (arr == nullptr)
        return fail(*n, t.path("inputs"), "expected an array, not " + type_of(*n));
      if (arr->size() > static_cast<size_t>(kAdcChannels))
        return fail(*n, t.path("inputs"),
                    "expected at most 8 voltages, not " + std::to_string(arr->size()));
      for (size_t i = 0; i < arr->size(); ++i)
        if (!number((*arr)[i], t.path("inputs"), 0.0, kInputMax, a.inputs[i])) return false;
    }
    // Set even for an empty [adc] section, and then apply() attaches the default model with its
    // reference and inputs. Without the section apply() makes none of those calls.
    s.adc = a;
    return true;
  }

  bool spi(Table t, Scene& s) {
    if (!t.only({"fault", "wiring"})) return false;
    if (!t.choice("fault", kSpiFaults, "fault", s.spi_fault)) return false;
    // Left unset, so that apply() can choose the wiring from the board version: both selects for
    // 110, the plain one otherwise.
    if (t.find("wiring") == nullptr) return true;
    int wiring = 0;
    if (!t.choice("wiring", kSpiWirings, "wiring", wiring)) return false;
    s.spi_wiring = wiring;
    return true;
  }

  bool servo(Table t, Scene& s) {
    if (!t.only({"channel", "kind", "position_us", "speed", "limits_us", "answer_delay_us",
                 "release_hold_us", "commands_us", "command_tail_us", "fault"}))
      return false;
    Servo v;
    if (!t.integer("channel", 0, kServoChannels - 1, v.channel, false)) return false;
    for (const Servo& other : s.servos)
      if (other.channel == v.channel)
        return fail(*t.find("channel"), t.path("channel"),
                    "channel " + std::to_string(v.channel) + " has a servo already");
    if (!t.choice("kind", kServoKinds, "servo kind", v.kind)) return false;
    std::vector<int64_t> list;
    // The test is needed: integers() succeeds on an absent key without filling the list, and
    // list[0] would then read past its end. When the key is there, exactly two entries are
    // guaranteed.
    if (t.find("limits_us") != nullptr) {
      if (!t.integers("limits_us", 1, kServoWidthMax, 2, 2, list)) return false;
      // Equal limits are allowed.
      if (list[0] > list[1])
        return fail(*t.find("limits_us"), t.path("limits_us"),
                    "the lower limit " + std::to_string(list[0]) + " is above the upper " +
                        std::to_string(list[1]));
      v.limits_us =
          std::array<uint32_t, 2>{static_cast<uint32_t>(list[0]), static_cast<uint32_t>(list[1])};
    }
    // Not compared with limits_us here; apply() sets the limits first and the board clamps the
    // position to them.
    if (!t.integer("position_us", 0, kServoWidthMax, v.position_us)) return false;
    if (!t.integer("speed", 0, 1'000'000'000, v.speed)) return false;
    bool feedback = v.kind != SIMSERVO_PLAIN;
    // These keys pass only() for any servo, so that a plain one gets this reason instead of
    // "unknown key".
    for (std::string_view key :
         {"answer_delay_us", "release_hold_us", "commands_us", "command_tail_us"})
      if (!feedback && t.find(key) != nullptr)
        return fail(*t.find(key), t.path(key), "only feedback servos answer commands");
    if (!t.integer("answer_delay_us", 0, kServoWidthMax, v.answer_delay_us)) return false;
    if (!t.integer("release_hold_us", 0, kServoWidthMax, v.release_hold_us)) return false;
    if (!t.integer("command_tail_us", 0, kServoWidthMax, v.command_tail_us)) return false;
    if (t.find("commands_us") != nullptr) {
      if (!t.integers("commands_us", 1, kServoWidthMax, 8, 8, list)) return false;
      std::array<uint32_t, 8> widths{};
      std::transform(list.begin(), list.end(), widths.begin(),
                     [](int64_t w) { return static_cast<uint32_t>(w); });
      v.commands_us = widths;
    }
    if (!t.choice("fault", kServoFaults, "fault", v.fault)) return false;
    s.servos.push_back(v);
    return true;
  }

  bool pwm(Table t, Scene& s) {
    return t.only({"fault"}) && t.choice("fault", kPwmFaults, "fault", s.pwm_fault);
  }

  // "8N1", "7E2", "8O1.5": data bits, parity, stop bits.
  bool line_format(const toml::node& n, const std::string& path, std::string_view f,
                   LineFormat& out) {
    auto bad = [&] {
      return fail(n, path, "'" + shown(f) + "' is not a frame format such as 8N1");
    };
    // The length test comes first and makes f[0], f[1] and substr(2) valid, also for an empty
    // string.
    if (f.size() < 3 || f[0] < '5' || f[0] > '8') return bad();
    out.data_bits = static_cast<uint8_t>(f[0] - '0');
    // The position of the letter is the parity code stored: N 0, O 1, E 2, M 3, S 4. The order
    // therefore has to follow the SIMCOM_PARITY_* values. "7E2" gives 7 data bits, parity 2 and
    // two stop bits.
    constexpr std::string_view kParities = "NOEMS";
    size_t parity = kParities.find(f[1]);
    if (parity == std::string_view::npos) return bad();
    out.parity = static_cast<uint8_t>(parity);
    // The whole rest is compared, so trailing text such as "8N1x" is refused.
    std::string_view stop = f.substr(2);
    if (stop == "1") {
      out.stop_bits = SIMCOM_STOP_ONE;
    } else if (stop == "1.5") {
      out.stop_bits = SIMCOM_STOP_ONE_HALF;
    } else if (stop == "2") {
      out.stop_bits = SIMCOM_STOP_TWO;
    } else {
      return bad();
    }
    return true;
  }

  bool com(Table t, Scene& s) {
    if (!t.only({"port", "bus", "bus_baud", "bus_format", "uart_stuck", "break", "servo"}))
      return false;
    Com c;
    if (!t.integer("port", 0, kComPorts - 1, c.port, false)) return false;
    for (const Com& other : s.com)
      if (other.port == c.port)
        return fail(*t.find("port"), t.path("port"),
                    "port " + std::to_string(c.port) + " is described twice");
    if (!t.choice("bus", kComBuses, "bus", c.bus)) return false;
    // Either key is enough to set the bus line, and the other then keeps its LineFormat default:
    // "bus_baud = 9600" alone means 9600 baud, 8N1. With neither, bus_line stays empty and apply()
    // does not call simcom_SetBusLine.
    if (t.find("bus_baud") != nullptr || t.find("bus_format") != nullptr) {
      LineFormat f;
      if (!t.integer("bus_baud", 1, kBaudMax, f.baud)) return false;
      std::string format;
      if (!t.string("bus_format", format)) return false;
      // An absent format leaves `format` empty, which line_format() would refuse, so it is called
      // only when the key is there.
      if (t.find("bus_format") != nullptr &&
          !line_format(*t.find("bus_format"), t.path("bus_format"), format, f))
        return false;
      c.bus_line = f;
    }
    if (!t.boolean("uart_stuck", c.uart_stuck) || !t.boolean("break", c.break_on)) return false;
    std::vector<std::pair<const toml::table*, std::string>> list;
    if (!t.tables("servo", true, list)) return false;
    if (list.size() > static_cast<size_t>(kComServosPerPort))
      return fail(*t.find("servo"), t.path("servo"), "a port carries at most 32 servos");
    for (auto& [st, path] : list) {
      Table v(*this, *st, path);
      ComServo cs;
      if (!v.only({"id", "position", "return_delay", "fault"})) return false;
      if (!v.integer("id", 0, kComServoIdMax, cs.id, false)) return false;
      // Ids must differ within a port, but two ports may use the same one.
      for (const ComServo& other : c.servos)
        if (other.id == cs.id)
          return fail(
              *v.find("id"), v.path("id"),
              "id " + std::to_string(cs.id) + " is taken on port " + std::to_string(c.port));
      if (!v.integer("position", 0, kComServoPositionMax, cs.position)) return false;
      if (!v.integer("return_delay", 0, 255, cs.return_delay)) return false;
      if (!v.choice("fault", kComServoFaults, "fault", cs.fault)) return false;
      c.servos.push_back(cs);
    }
    s.com.push_back(std::move(c));
    return true;
  }

  std::string name_;
  std::string& error_;
};

}  // namespace

bool read_scene(std::string_view text, const std::string& name, Scene& out, std::string& error) {
  // Starts from the defaults, so nothing from an earlier read remains. On failure the sections
  // read before the error stay filled in; load_text() drops its Scene in that case.
  out = Scene{};
  // With TOML_EXCEPTIONS 0 the parser returns either a table or an error, told apart by the test
  // below. `parsed` owns the nodes the Reader walks, so it has to live until read() returns.
  toml::parse_result parsed = toml::parse(text, name);
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    error = name + ":" + std::to_string(e.source().begin.line) +
            ": syntax error: " + std::string(e.description());
    return false;
  }
  Reader reader(name, error);
  return reader.read(parsed.table(), out);
}

}  // namespace tarnix::sim::scene
