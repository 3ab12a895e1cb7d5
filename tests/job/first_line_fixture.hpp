// A text file written for a test and opened with its first line read by the
// line reader, as the field and label readers find it from their callers.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../core/fileio/test_files.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "job/statements/line_reader.hpp"

namespace miv::testing_lines {

class FirstLineRead : public ::testing::Test {
 protected:
  testing_files::TempDir dir;
  ERROR_HANDLER eh;
  GTLINE_DATA state;
  std::string path;
  i4 unit = -1;

  // Writes the file (a fresh handler and reader state) and reads its first
  // line, in job mode when `kind` says so.
  void open(const std::string& text, std::optional<i4> kind = std::nullopt) {
    UNIT_CLOSE(unit);
    eh = ERROR_HANDLER();
    state = GTLINE_DATA();
    path = dir.file("input.txt");
    testing_files::write_file(path, text);
    ASSERT_EQ(UNIT_OPEN_NEW(unit, {.file = path, .action = "read", .status = "old"}), IOSTAT_OK);
    state.GTDAT_RESET_FOR_CLARITY(eh);
    i8 eof = 0;
    GTLINE(eh, false, state, unit, path, eof, std::nullopt, kind);
    ASSERT_EQ(eof, 0);
  }
  // The next line, trimmed; "<end>" at the end of the input.
  std::string next_line() {
    i8 eof = 0;
    GTLINE(eh, false, state, unit, path, eof);
    return eof == 0 ? trim(state.current_line) : "<end>";
  }
  std::string current() const { return trim(state.current_line); }
  void TearDown() override { UNIT_CLOSE(unit); }
};

}  // namespace miv::testing_lines
