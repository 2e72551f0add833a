// SPDX-License-Identifier: MIT
// The tool's reading of what users type: numbers, channel lists and bytes.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tool.h"

namespace tarnix::tool {

// Turns what a user typed into checked values, in two layers. The helpers in the unnamed namespace
// write the value through a reference and return the problem as text, empty on success; the
// functions after them either throw that text as a UsageError or hand it to CLI11 as a validator's
// answer. Channel lists and bytes are cut into pieces here and each piece goes through
// parse_number, so one number syntax holds throughout. Long input is cut to 40 characters before a
// message quotes it.
std::string shown(const std::string& value) {
  constexpr size_t kShownLength = 40;
  if (value.size() <= kShownLength) return value;
  return value.substr(0, kShownLength) + "... (" + std::to_string(value.size()) + " characters)";
}

namespace {

// The one number syntax of the tool: decimal, or hexadecimal after 0x. A leading zero is
// refused rather than read as octal (as C does) or as decimal (as people do): 010 means 8
// to some users and 10 to others. The problem, or "" with the value in `v`.
std::string number_problem(const std::string& text, uint64_t max, uint64_t& v) {
  const std::string quoted = "'" + shown(text) + "'";
  // A bare "0x" is too short to count as hex, so it is tried as decimal and refused for its x.
  // Signs and spaces are in neither digit set and are refused as well.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos)
    return quoted + " is not a number (write 16 or 0x10)";
  if (!hex && digits.size() > 1 && digits[0] == '0')
    return quoted + " has a leading zero: write decimal without it, or hex after 0x";
  v = 0;
  const uint64_t base = hex ? 16 : 10;
  for (char c : digits) {
    // Only checked digits get here, so anything above '9' is a letter. The 0x20 bit folds case:
    // 'F' becomes 'f', and 'f' - 'a' + 10 is 15.
    const uint64_t d = static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    // Tested before the multiplication, which could otherwise wrap to a small value that passes
    // the check against max. With v at 1844674407370955161 in decimal, a next digit of 5 still
    // fits 64 bits and a 6 is refused.
    if (v > (UINT64_MAX - d) / base) return quoted + " is above " + std::to_string(max);
    v = v * base + d;
  }
  if (v > max) return quoted + " is above " + std::to_string(max);
  return {};
}

// Milliseconds, whole or with a decimal fraction ("0.5"), as microseconds.
std::string time_problem(const std::string& text, uint64_t max_ms, bool fraction, uint64_t& us) {
  const std::string quoted = "'" + shown(text) + "'";
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  // The split is at the first dot, so "1.2.3" leaves "2.3" here and fails the digit check.
  const std::string part = dot == std::string::npos ? "" : text.substr(dot + 1);
  const bool digits_only = whole.find_first_not_of("0123456789") == std::string::npos &&
                           part.find_first_not_of("0123456789") == std::string::npos;
  if (whole.empty() || !digits_only || (dot != std::string::npos && part.empty()))
    return quoted + " is not a time in milliseconds (write 20 or 0.5)";
  if (!fraction && !part.empty()) return quoted + " is not a whole number of milliseconds";
  if (part.size() > 3) return quoted + " is finer than the microsecond the board counts";
  if (whole.size() > 1 && whole[0] == '0') return quoted + " has a leading zero: write 10 or 0.5";
  // Ten digits at most keep stoull from throwing and the product with 1000 far inside 64 bits.
  if (whole.size() > 10) return quoted + " is above " + std::to_string(max_ms) + " ms";
  const uint64_t ms = std::stoull(whole);
  uint64_t micro = 0;
  // Pads the fraction to three digits, so its place value is kept: "0.5" runs through 5, 50, 500,
  // and "1.25" ends as 1000 + 250 us.
  for (size_t i = 0; i < 3; ++i) micro = micro * 10 + (i < part.size() ? part[i] - '0' : 0);
  us = ms * 1000 + micro;
  if (us > max_ms * 1000) return quoted + " is above " + std::to_string(max_ms) + " ms";
  return {};
}

}  // namespace

uint64_t parse_number(const std::string& text, uint64_t max, const std::string& what) {
  uint64_t v = 0;
  std::string problem = number_problem(text, max, v);
  if (!problem.empty()) throw UsageError(what + " " + problem);
  return v;
}

uint64_t parse_time_us(const std::string& text, uint64_t max_ms, const std::string& what) {
  uint64_t us = 0;
  std::string problem = time_problem(text, max_ms, true, us);
  if (!problem.empty()) throw UsageError(what + " " + problem);
  return us;
}

// CLI11 takes a non-empty result as the refusal. On success the text itself is replaced, so 0x10
// reaches the option as 16. Both bounds are inclusive, and they are captured by value because the
// validator outlives this call.
CLI::Validator number_in(uint64_t min, uint64_t max) {
  return CLI::Validator(
      [min, max](std::string& text) {
        uint64_t v = 0;
        std::string problem = number_problem(text, max, v);
        if (!problem.empty()) return problem;
        if (v < min) return "'" + shown(text) + "' is below " + std::to_string(min);
        text = std::to_string(v);  // what the option then reads
        return std::string();
      },
      std::to_string(min) + ".." + std::to_string(max));
}

CLI::Validator time_in(uint64_t max_ms, bool fraction) {
  return CLI::Validator(
      [max_ms, fraction](std::string& text) {
        uint64_t us = 0;
        std::string problem = time_problem(text, max_ms, fraction, us);
        if (!problem.empty()) return problem;
        // Adding 1000 and dropping the first digit keeps the zeros after the point: 1050 us gives
        // "1" and "1050", hence 1.050.
        text = fraction
                   ? std::to_string(us / 1000) + "." + std::to_string(1000 + us % 1000).substr(1)
                   : std::to_string(us / 1000);
        return std::string();
      },
      "MS");
}

// Channels come out in the order first named, without repeats: "3,0-3" gives 3, 0, 1, 2. The count
// must be 1 to 64, since channels up to count - 1 index the seen table.
std::vector<int> parse_channels(const std::string& text, int count, const std::string& what) {
  std::vector<int> out;
  bool seen[64] = {};
  size_t pos = 0;
  // The end position is included so that a trailing comma, or an empty text, still yields an empty
  // item, which parse_number refuses. A returned list therefore has at least one channel.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    std::string item =
        text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    // Only the first dash splits: "0-3-5" leaves "3-5" as the upper end and "-3" an empty lower
    // end, both refused as numbers.
    size_t dash = item.find('-');
    uint64_t first = 0, last = 0;
    if (dash == std::string::npos) {
      first = last = parse_number(item, static_cast<uint64_t>(count - 1), what);
    } else {
      first = parse_number(item.substr(0, dash), static_cast<uint64_t>(count - 1), what);
      last = parse_number(item.substr(dash + 1), static_cast<uint64_t>(count - 1), what);
      if (last < first) throw UsageError(what + " range '" + shown(item) + "' runs backwards");
    }
    for (uint64_t c = first; c <= last; ++c) {
      if (!seen[c]) out.push_back(static_cast<int>(c));
      seen[c] = true;
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

// A word may itself be a list, so the words 0 and 2-3,5 become "0,2-3,5". Joining them first lets
// repeats be dropped across words too.
std::vector<int> parse_channels(const std::vector<std::string>& words, int count,
                                const std::string& what) {
  std::string joined;
  for (const auto& w : words) joined += (joined.empty() ? "" : ",") + w;
  return parse_channels(joined, count, what);
}

std::vector<uint8_t> parse_bytes(const std::vector<std::string>& words, bool hex) {
  std::vector<uint8_t> out;
  for (const auto& w : words) {
    // --hex: bare hex pairs ("FF 01"), the form serial protocols are written in.
    if (hex && (w.empty() || w.size() > 2 ||
                w.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos))
      throw UsageError("byte '" + shown(w) + "' is not one or two hex digits (--hex: FF 01)");
    // One or two hex digits with at least one letter, such as FF or 1a. Without --hex these get a
    // hint of their own, while 10 is all decimal digits and is read as ten.
    const bool bare_hex = !w.empty() && w.size() <= 2 &&
                          w.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos &&
                          w.find_first_not_of("0123456789") != std::string::npos;
    if (!hex && bare_hex)
      throw UsageError("byte '" + w + "' is not a number: write 0x" + w +
                       ", or give --hex for bare hex pairs");
    // The prefix makes "08" valid under --hex, where the leading zero rule would refuse it as
    // decimal. The limit of 0xFF keeps the cast from losing bits.
    out.push_back(static_cast<uint8_t>(parse_number(hex ? "0x" + w : w, 0xFF, "byte")));
  }
  return out;
}

}  // namespace tarnix::tool
