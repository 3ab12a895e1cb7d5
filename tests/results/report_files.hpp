// Running a listing routine on a file of its own and reading back its lines.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"

namespace miv::test {

// The lines of a text file.
inline std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One value through a printf format (the expected text of a field).
inline std::string printf_field(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The lines `write` puts on unit 11, through a file named after the running
// test and the process (ctest runs the tests of one program side by side, and
// other checkouts may run the same test at the same time).
inline std::vector<std::string> lines_written(const std::function<void(i4)>& write) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string path =
      testing::TempDir() + "report_" + test->test_suite_name() + "_" + test->name() + "_" +
      std::to_string(::getpid()) + ".res";
  const i4 unit = 11;
  EXPECT_EQ(UNIT_OPEN(unit, {.file = path, .action = "write", .status = "replace"}), 0);
  write(unit);
  UNIT_CLOSE(unit);
  std::vector<std::string> lines = read_lines(path);
  std::remove(path.c_str());
  return lines;
}

// JSON text without the blanks and line ends of its layout.
inline std::string compact_json(const std::string& text) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string && c == '\\') {
      out += c;
      out += text[++i];
      continue;
    }
    if (c == '"') in_string = !in_string;
    if (in_string || (c != ' ' && c != '\n')) out += c;
  }
  return out;
}


// JSON text with every number outside the strings written with the given
// significant digits (%.<digits>g; -0 as 0 when rounding), so that two
// writers that choose different digits for one double compare equal.
inline std::string json_numbers(const std::string& text, int digits = 17) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"' && (i == 0 || text[i - 1] != '\\')) in_string = !in_string;
    if (!in_string && (c == '-' || (c >= '0' && c <= '9'))) {
      std::size_t used = 0;
      const double v = std::stod(text.substr(i), &used);
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "%.*g", digits, digits < 17 && v == 0.0 ? 0.0 : v);
      out += buffer;
      i += used;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace miv::test
