// SPDX-License-Identifier: MIT
// The tool's reading of what users type: numbers, channel lists and bytes.
#include <stdexcept>
#include <string>
#include <vector>

#include "tool.h"

namespace tarnix::tool {

uint64_t parse_number(const std::string& text, uint64_t max, const std::string& what) {
  size_t used = 0;
  unsigned long long v = 0;
  bool ok = !text.empty() && text[0] != '-' && text[0] != '+';
  if (ok) {
    try {
      v = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (!ok || used != text.size()) throw UsageError(what + " '" + text + "' is not a number");
  if (v > max) throw UsageError(what + " '" + text + "' is above " + std::to_string(max));
  return v;
}

std::vector<int> parse_channels(const std::string& text, int count, const std::string& what) {
  std::vector<int> out;
  bool seen[64] = {};
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    std::string item =
        text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    size_t dash = item.find('-');
    uint64_t first = 0, last = 0;
    if (dash == std::string::npos) {
      first = last = parse_number(item, static_cast<uint64_t>(count - 1), what);
    } else {
      first = parse_number(item.substr(0, dash), static_cast<uint64_t>(count - 1), what);
      last = parse_number(item.substr(dash + 1), static_cast<uint64_t>(count - 1), what);
      if (last < first) throw UsageError(what + " range '" + item + "' runs backwards");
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

std::vector<int> parse_channels(const std::vector<std::string>& words, int count,
                                const std::string& what) {
  std::string joined;
  for (const auto& w : words) joined += (joined.empty() ? "" : ",") + w;
  return parse_channels(joined, count, what);
}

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

}  // namespace tarnix::tool
