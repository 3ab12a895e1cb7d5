// A marker file written for a test and opened for the marker reader, with the
// store sized for `markers` markers of `ids` genotypes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../core/fileio/test_files.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "relmat/genomic/marker_records.hpp"

namespace miv::testing_markers {

class MarkerFile : public ::testing::Test {
 protected:
  testing_files::TempDir dir;
  ERROR_HANDLER eh;
  MARKER_READING_STATE rs;
  MARKER_DATA md;

  void open(const std::string& text, i8 markers, i8 ids = 1, i8 smode = 8) {
    close();
    eh = ERROR_HANDLER();
    rs = MARKER_READING_STATE();
    md = MARKER_DATA();
    rs.file_name = dir.file("markers.grr");
    testing_files::write_file(rs.file_name, text);
    ASSERT_EQ(UNIT_OPEN_NEW(rs.unit, {.file = rs.file_name, .action = "read", .status = "old"}), IOSTAT_OK);
    rs.line.GTDAT_RESET_FOR_CLARITY(eh);
    MDT_SET_STORAGE_MODE(md, smode);
    md.markers = markers;
    md.ids = ids;
    md.label_kind = 1;
    const i8 words = (markers + md.per_word - 1) / md.per_word;
    md.codes = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(words * ids)), words, ids);
  }
  // Reads record r into column r; the end-of-file flag.
  i8 read(i8 r) {
    rs.record = r;
    i8 identifier = 0, end_of_file = -1;
    std::string text;
    L_READ_MARKER_RECORD(rs, eh, md, identifier, text, r, end_of_file);
    EXPECT_EQ(identifier, end_of_file == 0 ? r : identifier);
    return end_of_file;
  }
  // Codes of markers 1 ... n of column i.
  std::vector<i8> codes(i8 i, i8 n) const {
    std::vector<i8> out;
    for (i8 j = 1; j <= n; ++j) out.push_back(MDT_GET_CODE(md, j, i));
    return out;
  }
  // Texts of the messages of one type.
  std::vector<std::string> messages(i8 etype) const {
    std::vector<std::string> out;
    for (i8 k = 1; k <= eh.n_messages; ++k)
      if (eh.message(k).etype == etype) out.push_back(trim(eh.message(k).message));
    return out;
  }
  void close() {
    if (rs.unit > 0) UNIT_CLOSE(rs.unit);
    rs.unit = -1;
  }
  void TearDown() override { close(); }
};

}  // namespace miv::testing_markers
