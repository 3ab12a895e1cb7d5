#include "data/identifiers/marker_column_labels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../job/first_line_fixture.hpp"
#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"

namespace miv {
namespace {

using testing_files::read_file;
using LABELS = std::vector<std::string>;

// The element length of the marker reader's labels.
constexpr i8 LABEL_LENGTH = 19;

// A marker file whose header record has been read with GTLINE.
class Getmkrlabb : public testing_lines::FirstLineRead {
 protected:
  i8 count = -1;
  fixed_text_vector labels{LABEL_LENGTH};

  void read_labels(i8 position, bool echo = false) { GETMKRLABB(eh, echo, position, unit, count, labels, path, state); }
  // The labels read, trimmed, each checked to be of the element length.
  LABELS got() const {
    LABELS out;
    for (i8 i = 1; i <= labels.size(); ++i) {
      EXPECT_EQ(static_cast<i8>(labels(i).size()), LABEL_LENGTH);
      out.push_back(trim(labels(i)));
    }
    return out;
  }
};

TEST_F(Getmkrlabb, LabelsOfShortHeaders) {
  struct CASE {
    std::string header;
    i8 position;
    LABELS labels;
  };
  const std::vector<CASE> cases = {
      {"id m1 m2 m3", 3, {"m1", "m2", "m3"}},
      {"id   m1  m2", 3, {"m1", "m2"}},
      {"id,m1,,m2", 3, {"m1", "m2"}},
      {"id,m1,m2,,", 3, {"m1", "m2"}},
      // Tabs of a data file are commas by then.
      {"id\tm1\tm2", 3, {"m1", "m2"}},
      // A separator other than the one at the start belongs to the label.
      {"id m1,m2 m3", 3, {"m1,m2", "m3"}},
      {"id", 3, {}},
      {"id   ", 3, {}},
      {"id abcdefghijklmnopqrstuvwxy m2", 3, {"abcdefghijklmnopqrs", "m2"}},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.header);
    open(k.header + "\n1 0 2 1\n");
    read_labels(k.position);
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_EQ(count, static_cast<i8>(k.labels.size()));
    EXPECT_TRUE(labels.allocated());
    EXPECT_EQ(got(), k.labels);
    EXPECT_EQ(next_line(), "1 0 2 1");
  }
}

// Label i of a header: 4 letters for the first `long_ones`, 3 after them.
std::string label(int i, int long_ones) {
  std::string s(i < long_ones ? 4 : 3, 'a');
  for (int k = static_cast<int>(s.size()) - 1, v = i; k >= 0; --k, v /= 26) s[static_cast<std::size_t>(k)] = static_cast<char>('a' + v % 26);
  return s;
}

TEST_F(Getmkrlabb, AHeaderLongerThanAPieceGivesAllItsLabelsWhole) {
  // "id" and 1200 labels of 3 or 4 letters, one separator before each: 5000 characters.
  LABELS want;
  for (int i = 0; i < 1200; ++i) want.push_back(label(i, 198));
  for (const char separator : {' ', ','}) {
    SCOPED_TRACE(std::string("separator '") + separator + "'");
    std::string header = "id";
    for (const std::string& l : want) header += separator + l;
    ASSERT_EQ(header.size(), 5000U);
    open(header + "\nnext\n");
    ASSERT_TRUE(state.more_pending);
    read_labels(3);
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_EQ(count, 1200);
    EXPECT_EQ(got(), want);
    EXPECT_FALSE(state.more_pending);
    EXPECT_EQ(next_line(), "next");
  }
}

TEST_F(Getmkrlabb, SeparatorsInARowAtTheEndOfAPieceDoNotEndTheLabels) {
  // The first piece of the record is its first 1000 characters and ends in ",,".
  LABELS want;
  std::string header = "id";
  for (int i = 0; header.size() < 990; ++i) {
    want.push_back(label(i, 0));
    header += "," + want.back();
  }
  want.push_back(std::string(998 - header.size() - 1, 'z'));
  header += "," + want.back() + ",,";
  ASSERT_EQ(header.size(), 1000U);
  for (int i = 500; i < 520; ++i) {
    want.push_back(label(i, 0));
    header += want.back() + ",";
  }
  open(header + "\nnext\n");
  ASSERT_TRUE(state.more_pending);
  read_labels(3);
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(got(), want);
  EXPECT_EQ(count, static_cast<i8>(want.size()));
  EXPECT_EQ(next_line(), "next");
}

TEST_F(Getmkrlabb, EchoListsTheCountAndTheFirstAndLastLabels) {
  struct CASE {
    std::string header;
    std::string listing;
  };
  const std::vector<CASE> cases = {
      {"id m1 m2 m3", "           3 Marker labels found\nMarker labels m1 ... m3\n"},
      {"id m1", "           1 Marker labels found\n"},
      {"id", "           0 Marker labels found\n"},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.header);
    const std::string listing = dir.file("markers.miv");
    ASSERT_EQ(UNIT_OPEN(UNIT_LISTING, {.file = listing, .action = "write", .status = "replace"}), IOSTAT_OK);
    open(k.header + "\n");
    read_labels(3, true);
    UNIT_CLOSE(UNIT_LISTING);
    EXPECT_EQ(read_file(listing), k.listing);
  }
}

TEST_F(Getmkrlabb, AFailureKeepsTheLabelsReadSoFar) {
  // The array grows to 1, 2 and 4 labels after being prepared empty: the
  // fourth request, for 4 labels, fails while the third label is read.
  open("id m1 m2 m3 m4\n");
  inject_allocation_failure(4);
  read_labels(3);
  inject_allocation_failure(0);
  EXPECT_TRUE(eh.terminate);
  ASSERT_GE(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(count, 2);
  ASSERT_GE(labels.size(), 2);
  EXPECT_EQ(trim(labels(1)), "m1");
  EXPECT_EQ(trim(labels(2)), "m2");

  // A second piece that the line reader refuses: the labels of the first stay.
  // The last label straddles the 1000th character, so the piece is cut before it.
  LABELS first;
  std::string header = "id";
  for (int i = 0; header.size() < 995; ++i) {
    first.push_back(label(i, 0));
    header += " " + first.back();
  }
  open(header + " m$" + std::string(20, 'x') + " m9\n");
  ASSERT_TRUE(state.more_pending);
  read_labels(3);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).message.rfind("unexpected $ character in a line of ", 0), 0u) << eh.message(1).message;
  EXPECT_EQ(count, static_cast<i8>(first.size()));
  for (i8 i = 1; i <= count; ++i) EXPECT_EQ(trim(labels(i)), first[static_cast<std::size_t>(i - 1)]);
}

}  // namespace
}  // namespace miv
