// Titles and footnotes: appending, list growth, printing with prefixes, kind
// names, dumps and JSON forms.
#include "output/tables/titles_footnotes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/base/alloc_point.hpp"
#include "core/fileio/units.hpp"
#include "output/forms/json_one_line.hpp"

namespace miv {
namespace {

// Declared first in a test, the guard is destroyed last, after the other locals, and leaves no
// failure armed even when an ASSERT_ ends the test early.
struct NoInjectedFailures {
  ~NoInjectedFailures() { inject_allocation_failure(0); }
};

std::string captured(const std::function<void()>& run) {
  testing::internal::CaptureStdout();
  run();
  return testing::internal::GetCapturedStdout();
}

// A formatted file on a unit of its own, read back whole after closing.
class UnitFile {
 public:
  // The process id keeps test programs running side by side apart, and the counter keeps objects
  // within one program apart, so no two share a path.
  UnitFile() {
    path_ = (std::filesystem::temp_directory_path() /
             ("miv_titles_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) + ".txt"))
                .string();
    // EXPECT_ and not ASSERT_, because the latter returns from the function and cannot be used in
    // a constructor.
    EXPECT_EQ(UNIT_OPEN_NEW(unit_, {.file = path_, .status = "replace"}), IOSTAT_OK);
  }
  // The unit is closed before its file is removed.
  ~UnitFile() {
    UNIT_CLOSE(unit_);
    std::filesystem::remove(path_);
  }
  i4 unit() const { return unit_; }
  // Closing first makes sure that everything written has reached the file before it is read
  // through a second stream. Call it after the last write, since the unit is closed from then on.
  std::string contents() {
    UNIT_CLOSE(unit_);
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  static inline int counter_ = 0;
  std::string path_;
  i4 unit_ = -1;
};

// Parsing and rewriting the text makes the comparisons independent of its line breaks and
// indentation, and shows that it is valid JSON. A text that cannot be parsed is recorded as a
// failure here.
std::string one_line(const std::string& text) {
  JSON_CORE json;
  JSON_OWNED root = json.parse(text);
  EXPECT_TRUE(root) << json.error_message();
  return JSON_ONE_LINE_TEXT(json, root.get());
}

TEST(TitlesFootnotes, AddingLinesToATableNeverSetUp) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  t.nrows = 4;  // debris of a table that was never set up
  // The table is not marked as populated, so the call initialises it before storing the line. That
  // is why the stale row count of 4 is 0 afterwards.
  OTT_ADD_TITLE(t, eh, "Heading  ");
  ASSERT_FALSE(eh.terminate);
  EXPECT_TRUE(t.populated);
  EXPECT_EQ(t.nrows, 0);  // reset first
  ASSERT_EQ(t.ntitles, 1);
  ASSERT_TRUE(t.titles);
  EXPECT_EQ(t.titles->size(), 1u);
  const TITLE_FOOTNOTE& line = (*t.titles)[0];
  EXPECT_EQ(line.txt.value_or("?"), "Heading  ");
  EXPECT_EQ(line.type, tft_unknown);
  EXPECT_EQ(line.sa_location, -1);

  // Each further line without reserved room grows the list by exactly one.
  for (int k = 1; k <= 3; ++k) {
    OTT_ADD_FOOTNOTE(t, eh, "note " + std::to_string(k), tft_warning, 7);
    ASSERT_TRUE(t.footnotes);
    EXPECT_EQ(t.footnotes->size(), static_cast<std::size_t>(k));
  }
  EXPECT_EQ(t.nfootnotes, 3);
  EXPECT_EQ((*t.footnotes)[2].txt.value_or("?"), "note 3");
  EXPECT_EQ((*t.footnotes)[2].type, tft_warning);
  EXPECT_EQ((*t.footnotes)[2].sa_location, 7);
  EXPECT_EQ(t.ntitles, 1);  // the lists are independent
}

TEST(TitlesFootnotes, ReservedRoomIsUsedAndOnlyCountedLinesAreWritten) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  // The option sets the length of the list, not the number of lines: t.nfootnotes still counts
  // from zero and reaches 3 below while the list keeps its five entries.
  OTT_INITIALISE(t, eh, "T", {.nfootnotes = 5});
  for (const char* s : {"a", "b", "c"}) OTT_ADD_FOOTNOTE(t, eh, s);
  EXPECT_EQ(t.footnotes->size(), 5u);
  EXPECT_EQ(t.nfootnotes, 3);
  const std::string printed = captured([&] { OTT_PRINT_FOOTNOTES(t, UNIT_STDOUT, false); });
  // Output follows the count. Going by the list's length would bring in the two unused entries as
  // well.
  EXPECT_EQ(printed, "a\nb\nc\n");
  EXPECT_EQ(one_line(OTT_FOOTNOTES_TO_JSTR(t, eh)),
            R"({"footnotes": [{"text": "a","type": "tft_unknown"},{"text": "b","type": "tft_unknown"},)"
            R"({"text": "c","type": "tft_unknown"}]})");
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(TitlesFootnotes, FailedGrowthStoresNothingAndKeepsTheCount) {
  NoInjectedFailures guard;
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "T");
  OTT_ADD_TITLE(t, eh, "first");
  OTT_ADD_TITLE(t, eh, "second");
  ASSERT_EQ(t.ntitles, 2);
  // A precondition of the failure below: with spare capacity the third title would need no list
  // memory. The two adds before have already given the handler its own memory, so the failure
  // meets the list.
  ASSERT_EQ(t.titles->capacity(), 2u);  // the next line needs memory

  inject_allocation_failure(1);
  OTT_ADD_TITLE(t, eh, "third");
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(1).message, "Memory allocation failure, failed to allocate memory of size 3");
  EXPECT_EQ(t.ntitles, 2);  // the count never runs ahead of the lines
  EXPECT_EQ(t.titles->size(), 2u);
  EXPECT_EQ((*t.titles)[1].txt.value_or("?"), "second");

  // A handler terminated by an earlier error stores nothing either.
  OUTPUT_TABLE u;
  // The handler is still terminated, so the call returns before it even initialises the table.
  // With a working handler the same call would have set populated.
  OTT_ADD_FOOTNOTE(u, eh, "late");
  EXPECT_EQ(u.nfootnotes, 0);
  EXPECT_FALSE(u.populated);
}

TEST(TitlesFootnotes, ListResizeNeverShrinks) {
  ERROR_HANDLER eh;
  TITLE_FOOTNOTE_LIST list;
  // A negative size counts as zero: the result is an allocated, empty list and no message.
  TF_RESIZE(eh, list, -3);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());

  TF_RESIZE(eh, list, 3);
  (*list)[0].txt = "one";
  (*list)[1].txt = "two";
  (*list)[1].type = tft_sed;
  TF_RESIZE(eh, list, 2, 0);  // not above the length: untouched whatever keep says
  EXPECT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[1].txt.value_or("?"), "two");

  // Of the three entries only the first is carried over. "two" and its kind are lost although the
  // new list has room for them, so a caller must pass a keep that covers all its lines.
  TF_RESIZE(eh, list, 4, 1);  // growing keeps only the first keep entries
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].txt.value_or("?"), "one");
  EXPECT_FALSE((*list)[1].txt.has_value());
  EXPECT_EQ((*list)[1].type, tft_unknown);
  // Entries made by a resize have location 0, whereas a line added without a location gets -1.
  EXPECT_EQ((*list)[1].sa_location, 0);
  EXPECT_EQ(eh.n_messages, 0);

  TITLE_FOOTNOTE copy;
  copy.txt = "old";
  TFT_COPY(copy, TITLE_FOOTNOTE{.txt = "new ", .type = tft_note, .sa_location = 9});
  EXPECT_EQ(copy.txt.value_or("?"), "new ");
  EXPECT_EQ(copy.type, tft_note);
  EXPECT_EQ(copy.sa_location, 9);
}

// The four prefixes are each nine characters wide, as in "Warning: " and "SED    : ", so the texts
// of such lines align. Kinds without a prefix, and the code 7 that names no kind, print the bare
// text.
TEST(TitlesFootnotes, PrintingWithPrefixesAndPlacement) {
  struct Case {
    i8 kind;
    const char* out;
  } const cases[] = {
      {tft_unknown, "text\n"},        {tft_info, "text\n"},           {tft_notice, " Notice: text\n"},
      {tft_note, "text\n"},           {tft_continuation, "       : text\n"},
      {tft_warning, "Warning: text\n"}, {tft_sed, "SED    : text\n"}, {7, "text\n"},
  };
  for (const auto& c : cases) {
    const TITLE_FOOTNOTE line{.txt = "text", .type = c.kind, .sa_location = -1};
    EXPECT_EQ(captured([&] { TFT_PRINT(line, UNIT_STDOUT, true); }), c.out) << c.kind;
    EXPECT_EQ(captured([&] { TFT_PRINT(line, UNIT_STDOUT, false); }), "text\n") << c.kind;
    // The last argument asks for placed lines only. Location -1 means tied to no unit, so nothing
    // is printed.
    EXPECT_EQ(captured([&] { TFT_PRINT(line, UNIT_STDOUT, true, true); }), "") << c.kind;
  }

  // A line tied to another unit is never printed here; on its own unit it
  // is printed also when only placed lines are asked for.
  UnitFile file;
  const TITLE_FOOTNOTE tied{.txt = "tied", .type = tft_warning, .sa_location = file.unit()};
  EXPECT_EQ(captured([&] {
              TFT_PRINT(tied, UNIT_STDOUT, true);
              TFT_PRINT(tied, UNIT_STDOUT, true, false);
            }),
            "");
  // The unit matches the line's location, so both calls print: the first with its prefix, the
  // second without.
  TFT_PRINT(tied, file.unit(), true, true);
  TFT_PRINT(tied, file.unit(), false);
  // contents() closes the unit, so it has to follow both prints.
  EXPECT_EQ(file.contents(), "Warning: tied\ntied\n");
}

TEST(TitlesFootnotes, PrintingFootnotesOfATable) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "T");
  OTT_ADD_FOOTNOTE(t, eh, "first", tft_note);
  OTT_ADD_FOOTNOTE(t, eh, "second", tft_warning);
  OTT_ADD_FOOTNOTE(t, eh, "more", tft_continuation);
  // By default only placed lines are printed, and all three footnotes have location -1. Passing
  // false brings them out.
  EXPECT_EQ(captured([&] { OTT_PRINT_FOOTNOTES(t, UNIT_STDOUT); }), "");
  EXPECT_EQ(captured([&] { OTT_PRINT_FOOTNOTES(t, UNIT_STDOUT, false); }),
            "first\nWarning: second\n       : more\n");
}

TEST(TitlesFootnotes, KindNames) {
  EXPECT_EQ(TFT_TYPE_NAME(6), "tft_sed (6)");
  EXPECT_EQ(TFT_TYPE_NAME(6, false), "tft_sed");
  EXPECT_EQ(TFT_TYPE_NAME(5), "tft_warning (5)");
  EXPECT_EQ(TFT_TYPE_NAME(0, false), "tft_unknown");
  EXPECT_EQ(TFT_TYPE_NAME(7), "<UNKNOWN> (7)");
  EXPECT_EQ(TFT_TYPE_NAME(-1), "<UNKNOWN> (-1)");
  EXPECT_EQ(TFT_TYPE_NAME(-1, false), "<UNKNOWN>");

  // Trailing blanks are ignored, but a leading blank, capitals or a missing tft_ prefix make a
  // name unrecognised. That gives 0, the same as tft_unknown, so the result does not tell a wrong
  // name from the unknown kind.
  struct Case {
    const char* name;
    i8 kind;
  } const cases[] = {{"tft_info", 1},     {"tft_notice", 2}, {"tft_note   ", 3}, {"tft_continuation", 4},
                     {"tft_warning", 5},  {"tft_sed", 6},    {"tft_unknown", 0}, {"note", 0},
                     {"TFT_NOTE", 0},     {"", 0},           {" tft_note", 0}};
  for (const auto& c : cases) EXPECT_EQ(TFT_TYPE_FROM_NAME(c.name), c.kind) << c.name;
}

TEST(TitlesFootnotes, Dump) {
  const TITLE_FOOTNOTE line{.txt = "a line", .type = tft_note, .sa_location = -1};
  const std::string out = captured([&] { TFT_DUMP(line, 1); });
  EXPECT_NE(out.find("TXT"), std::string::npos);
  EXPECT_NE(out.find("a line"), std::string::npos);
  EXPECT_NE(out.find("tft_note (3)"), std::string::npos);
  EXPECT_NE(out.find("SA_LOCATION"), std::string::npos);
  EXPECT_NE(out.find("-1"), std::string::npos);
  // These compare positions only. The searches above rule out a missing TXT or SA_LOCATION, whose
  // npos could mislead a comparison.
  EXPECT_LT(out.find("TXT"), out.find("TYPE"));
  EXPECT_LT(out.find("TYPE"), out.find("SA_LOCATION"));
  EXPECT_NE(captured([] { TFT_DUMP(TITLE_FOOTNOTE{}); }).find("Not allocated"), std::string::npos);
}

TEST(TitlesFootnotes, JsonTextsForTheHost) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "T", {.ntitles = 4});
  EXPECT_EQ(one_line(OTT_TITLES_TO_JSTR(t, eh)), "{}");  // room reserved, no line
  EXPECT_EQ(one_line(OTT_FOOTNOTES_TO_JSTR(t, eh)), "{}");
  OTT_ADD_TITLE(t, eh, "Variance components  ", tft_note);
  // The quote and the tab need escaping in JSON. An unescaped quote would end the string early and
  // fail the parse in one_line.
  OTT_ADD_TITLE(t, eh, "Quote \" and tab\t", tft_sed);
  EXPECT_EQ(one_line(OTT_TITLES_TO_JSTR(t, eh)),
            R"({"titles": [{"text": "Variance components  ","type": "tft_note"},)"
            R"({"text": "Quote \" and tab\t","type": "tft_sed"}]})");
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(TitlesFootnotes, JsonRoundTripDropsTheLocation) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "T");
  OTT_ADD_FOOTNOTE(t, eh, "tied to a unit", tft_warning, 7);
  // The code 42 has no name, so it is written as <UNKNOWN>. Reading that name back gives
  // tft_unknown, and the 42 is lost.
  OTT_ADD_FOOTNOTE(t, eh, "free ", 42);  // a code that is no kind

  JSON_CORE json;
  JSON_OWNED root = json.create_object("TOP_LEVEL");
  OTT_ADD_TITLE_FOOTNOTES_TO_JPTR(eh, json, root.get(), t.ntitles, t.titles, "titles");  // none: no member
  OTT_ADD_TITLE_FOOTNOTES_TO_JPTR(eh, json, root.get(), t.nfootnotes, t.footnotes, "footnotes");
  EXPECT_EQ(JSON_ONE_LINE_TEXT(json, root.get()),
            R"({"footnotes": [{"text": "tied to a unit","type": "tft_warning"},)"
            R"({"text": "free ","type": "<UNKNOWN>"}]})");

  // A start value that cannot be the result, so the 2 below must come from the call.
  i8 count = 99;
  TITLE_FOOTNOTE_LIST list;
  OTT_SET_TITLE_FOOTNOTES_FROM_JPTR(eh, json, root.get(), count, list, "footnotes");
  ASSERT_EQ(count, 2);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0].txt.value_or("?"), "tied to a unit");
  EXPECT_EQ((*list)[0].type, tft_warning);
  // The location is not among the written members, so the 7 comes back as -1, tied to no unit.
  EXPECT_EQ((*list)[0].sa_location, -1);
  EXPECT_EQ((*list)[1].txt.value_or("?"), "free ");
  EXPECT_EQ((*list)[1].type, tft_unknown);
  EXPECT_EQ(eh.n_messages, 0);

  // No member: count 0, no list, no message.  An empty array: an empty list.
  OTT_SET_TITLE_FOOTNOTES_FROM_JPTR(eh, json, root.get(), count, list, "titles");
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(list);
  EXPECT_EQ(eh.n_messages, 0);
  json.add_array(root.get(), "titles");
  // The count is already 0 from the call before; without another value the check for 0 would prove
  // nothing.
  count = 5;
  OTT_SET_TITLE_FOOTNOTES_FROM_JPTR(eh, json, root.get(), count, list, "titles");
  EXPECT_EQ(count, 0);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(TitlesFootnotes, ReadingALineWithoutItsTypeIsAJsonError) {
  ERROR_HANDLER eh;
  JSON_CORE json;
  JSON_OWNED root = json.parse(R"({"text": "no kind"})");
  ASSERT_TRUE(root);
  TITLE_FOOTNOTE line;
  TFT_SET_FROM_JPTR(line, eh, json, root.get());
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).ecode, ehc_invalid_json);
  // The text is stored before the missing type is noticed, so a failed read leaves the line partly
  // filled.
  EXPECT_EQ(line.txt.value_or("?"), "no kind");
  EXPECT_EQ(line.type, tft_unknown);
  EXPECT_FALSE(json.failed());  // cleared once reported
}

}  // namespace
}  // namespace miv
