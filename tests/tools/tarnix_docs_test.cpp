// SPDX-License-Identifier: MIT
// The bad-input table of docs/tools.md, run line by line: each command line gives the
// exit status and the first line the table says, so the page cannot drift from the tool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "tool_run.h"

namespace tarnix::test {
namespace {

struct Row {
  std::vector<std::string> args;  // without the leading "tarnix"
  int status = -1;
  std::string first_line;
  std::string text;  // the row as written
};

// The text between the first pair of backticks in a table cell.
std::string code_of(const std::string& cell) {
  const size_t a = cell.find('`');
  const size_t b = cell.rfind('`');
  return a == std::string::npos || b <= a ? std::string() : cell.substr(a + 1, b - a - 1);
}

std::vector<Row> bad_input_rows() {
  const std::string page = read_file(std::string(TARNIX_DOCS_DIR) + "/tools.md");
  const size_t at = page.find("### Bad input");
  if (at == std::string::npos) return {};
  std::vector<Row> rows;
  bool in_table = false;
  for (const std::string& line : lines_of(page.substr(at))) {
    if (line.rfind("| `", 0) != 0) {
      if (in_table) break;
      continue;
    }
    in_table = true;
    // | `command` | status | `first line` |: the command and the line may hold no '|'.
    std::vector<std::string> cells;
    size_t from = 1;
    for (size_t bar = line.find('|', from); bar != std::string::npos; bar = line.find('|', from)) {
      cells.push_back(line.substr(from, bar - from));
      from = bar + 1;
    }
    if (cells.size() != 3) continue;
    Row row;
    row.text = line;
    std::istringstream words(code_of(cells[0]));
    for (std::string w; words >> w;) row.args.push_back(w);
    if (!row.args.empty() && row.args.front() == "tarnix") row.args.erase(row.args.begin());
    row.status = std::stoi(cells[1]);
    row.first_line = code_of(cells[2]);
    rows.push_back(row);
  }
  return rows;
}

TEST(ToolDocs, EveryCaseOfTheBadInputTableBehavesAsWritten) {
  const std::vector<Row> rows = bad_input_rows();
  ASSERT_GE(rows.size(), 30u) << "the table of docs/tools.md was not found";
  for (const Row& row : rows) {
    ToolRun r = run_tool(row.args);
    const bool json = std::find(row.args.begin(), row.args.end(), "--json") != row.args.end();
    const std::vector<std::string> lines = lines_of(json ? r.out : r.err);
    EXPECT_EQ(r.status, row.status) << row.text << "\n" << r.err;
    ASSERT_FALSE(lines.empty()) << row.text;
    EXPECT_EQ(lines.front(), row.first_line) << row.text;
  }
}

}  // namespace
}  // namespace tarnix::test
