// Spanning labels and line inserts: adding them, dumps and JSON forms.
#include "output/tables/spanning_labels.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/base/alloc_point.hpp"
#include "output/forms/json_one_line.hpp"

namespace miv {
namespace {

// The destructor runs on every way out of a test body, including the early return of a failed
// ASSERT_, so an allocation failure that is still armed cannot reach a later test.
struct NoInjectedFailures {
  ~NoInjectedFailures() { inject_allocation_failure(0); }
};

// A handler whose routine stack already has its memory, so that an injected
// allocation failure hits the operation under test.
void warm_up(ERROR_HANDLER& eh) { MIV_ROUTINE(eh, "TEST"); }

// GoogleTest allows one stdout capture at a time, so run must not call this function itself.
std::string captured(const std::function<void()>& run) {
  testing::internal::CaptureStdout();
  run();
  return testing::internal::GetCapturedStdout();
}

TEST(SpanningLabels, AddedOneAtATimeWithTheirDefaults) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "T");
  OTT_ADD_SPANNING_LABEL(t, eh, "All columns ");
  ASSERT_EQ(t.span_labels->size(), 1u);
  // A field left out of the braces keeps its default: only from_col is given here, so to_col is
  // still -1 below.
  OTT_ADD_SPANNING_LABEL(t, eh, "Wald F statistics", {.from_col = 3});
  ASSERT_EQ(t.span_labels->size(), 2u);
  OTT_ADD_SPANNING_LABEL(t, eh, "Component Coefficients", {.from_col = 4, .to_col = 9, .main_label = true});
  ASSERT_EQ(t.span_labels->size(), 3u);
  EXPECT_EQ(t.nspan_col_labels, 3);
  EXPECT_EQ(eh.n_messages, 0);

  const auto& l = *t.span_labels;
  EXPECT_EQ(l[0].label.value_or("?"), "All columns ");  // trailing blank kept
  EXPECT_EQ(l[0].from_col, -1);
  EXPECT_EQ(l[0].to_col, -1);
  EXPECT_FALSE(l[0].main_label);
  EXPECT_EQ(l[1].from_col, 3);
  EXPECT_EQ(l[1].to_col, -1);
  EXPECT_EQ(l[2].from_col, 4);
  EXPECT_EQ(l[2].to_col, 9);  // not checked against the columns
  EXPECT_TRUE(l[2].main_label);
}

TEST(SpanningLabels, FailedGrowthLeavesTheTableUnchanged) {
  NoInjectedFailures guard;
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "T");
  warm_up(eh);
  // The next allocation fails, once. Without warm_up it could be the handler's own and not that of
  // the list.
  inject_allocation_failure(1);
  OTT_ADD_SPANNING_LABEL(t, eh, "first");
  ASSERT_TRUE(eh.terminate);
  // The size is the entry count asked for: one for a table without labels, and below two held plus
  // one, 3.
  EXPECT_EQ(eh.message(1).message, "Memory allocation failure, failed to allocate memory of size 1");
  EXPECT_EQ(t.nspan_col_labels, 0);
  // The list stays unset, which differs from an empty list.
  EXPECT_FALSE(t.span_labels);

  // The first handler stays terminated, so a new one is used and its first message is again number
  // 1. The armed failure is used up, so the next two adds succeed, and they also give eh2 the
  // stack memory that warm_up gave eh.
  ERROR_HANDLER eh2;
  OTT_ADD_SPANNING_LABEL(t, eh2, "first");
  OTT_ADD_SPANNING_LABEL(t, eh2, "second");
  // The failure below depends on a full list: with spare capacity the third label would need no
  // new list memory and the armed failure would not hit the growth.
  ASSERT_EQ(t.span_labels->capacity(), 2u);
  inject_allocation_failure(1);
  OTT_ADD_SPANNING_LABEL(t, eh2, "third");
  ASSERT_TRUE(eh2.terminate);
  EXPECT_EQ(eh2.message(1).message, "Memory allocation failure, failed to allocate memory of size 3");
  EXPECT_EQ(t.nspan_col_labels, 2);
  EXPECT_EQ(t.span_labels->size(), 2u);
  EXPECT_EQ((*t.span_labels)[1].label.value_or("?"), "second");
}

TEST(SpanningLabels, JsonFormAndReadingBack) {
  ERROR_HANDLER eh;
  JSON_CORE json;
  JSON_OWNED root = json.create_object("TOP_LEVEL");
  JPTR array = json.add_array(root.get(), "spanning_labels");
  SLT_ADD_TO_JPTR(SPANNING_LABEL{.label = "Wald  ", .from_col = 3, .to_col = -1, .main_label = true}, eh, json,
                  array);
  // The return value alone would not show that the array is untouched; the text below, with its
  // single element, does.
  EXPECT_EQ(SLT_ADD_TO_JPTR(SPANNING_LABEL{}, eh, json, array), nullptr);  // no text: nothing
  EXPECT_EQ(JSON_ONE_LINE_TEXT(json, root.get()),
            R"({"spanning_labels": [{"text": "Wald  ","from_col": 3,"to_col": -1,"main_label": true}]})");
  EXPECT_EQ(eh.n_messages, 0);

  SPANNING_LABEL back;
  // Children are counted from 1, so this is the one element written above. Its two trailing blanks
  // must survive both directions.
  SLT_SET_FROM_JPTR(back, eh, json, json.child_at(array, 1));
  EXPECT_EQ(back.label.value_or("?"), "Wald  ");
  EXPECT_EQ(back.from_col, 3);
  EXPECT_EQ(back.to_col, -1);
  EXPECT_TRUE(back.main_label);

  // Only "text": the other fields stay as they were.
  JSON_OWNED partial = json.parse(R"({"text": "only text"})");
  SPANNING_LABEL kept{.label = "old", .from_col = 2, .to_col = 5, .main_label = true};
  SLT_SET_FROM_JPTR(kept, eh, json, partial.get());
  EXPECT_EQ(kept.label.value_or("?"), "only text");
  EXPECT_EQ(kept.from_col, 2);
  EXPECT_EQ(kept.to_col, 5);
  EXPECT_TRUE(kept.main_label);
  // Nothing at all: an unset text stays unset.
  JSON_OWNED empty = json.parse("{}");
  SPANNING_LABEL fresh;
  SLT_SET_FROM_JPTR(fresh, eh, json, empty.get());
  EXPECT_FALSE(fresh.label.has_value());
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(SpanningLabels, Dump) {
  const std::string out = captured([] {
    SLT_DUMP(SPANNING_LABEL{.label = "Coefficients", .from_col = 4, .to_col = -1, .main_label = true});
  });
  for (const char* item : {"LABEL", "Coefficients", "FROM_COL", "TO_COL", "MAIN_LABEL"})
    EXPECT_NE(out.find(item), std::string::npos) << item;
  // A missing item gives npos, the largest value, and could pass this comparison. The loop above
  // has to establish first that both names are there.
  EXPECT_LT(out.find("FROM_COL"), out.find("TO_COL"));
  EXPECT_NE(captured([] { SLT_DUMP(SPANNING_LABEL{}); }).find("Not allocated"), std::string::npos);
}

TEST(LineInserts, InsertedAfterTheCurrentRowInOrder) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "T");
  OTT_INSERT_TEXT(t, eh, "before the first row");
  // Set by hand in place of starting rows. OTT_INSERT_TEXT takes its line number from here, so the
  // text before this line gets 0 and the next two get 3.
  t.current_row = 3;  // three rows begun
  OTT_INSERT_TEXT(t, eh, "after row 3 ");
  OTT_INSERT_TEXT(t, eh, "also after row 3");
  // The lower-level call takes the line number from its caller and does not hold it against
  // current_row: 11 is stored although only three rows are begun.
  LITS_INSERT_TEXT(t.line_inserts, eh, 11, "beyond the rows");
  ASSERT_EQ(t.line_inserts.n_inserts, 4);
  ASSERT_EQ(t.line_inserts.inserts->size(), 4u);
  const auto& li = *t.line_inserts.inserts;
  EXPECT_EQ(li[0].p->lineno, 0);
  EXPECT_EQ(li[1].p->lineno, 3);
  EXPECT_EQ(li[1].p->txt, "after row 3 ");
  // Both texts have line number 3, so their order in the list is the order of the calls.
  EXPECT_EQ(li[2].p->txt, "also after row 3");
  EXPECT_EQ(li[3].p->lineno, 11);
  EXPECT_EQ(eh.n_messages, 0);

  JSON_CORE json;
  JSON_OWNED root = json.create_object("TOP_LEVEL");
  LITS_ADD_TO_JPTR(t.line_inserts, eh, json, root.get(), "line_inserts");
  EXPECT_EQ(JSON_ONE_LINE_TEXT(json, root.get()),
            R"({"line_inserts": [{"lineno": 0,"text": "before the first row"},)"
            R"({"lineno": 3,"text": "after row 3 "},{"lineno": 3,"text": "also after row 3"},)"
            R"({"lineno": 11,"text": "beyond the rows"}]})");

  // Empty inserts add no member at all; the default array name otherwise.
  LINE_INSERTS none;
  JSON_OWNED other = json.create_object("TOP_LEVEL");
  LITS_ADD_TO_JPTR(none, eh, json, other.get());
  EXPECT_EQ(JSON_ONE_LINE_TEXT(json, other.get()), "{}");
  // With one line held, the same call that added nothing before now adds a member.
  LITS_INSERT_TEXT(none, eh, 1, "x");
  LITS_ADD_TO_JPTR(none, eh, json, other.get());
  // TOP_LEVEL is the default array name here. The root object was created under the same name, but
  // that is not written, as the plain {} above shows.
  EXPECT_EQ(JSON_ONE_LINE_TEXT(json, other.get()), R"({"TOP_LEVEL": [{"lineno": 1,"text": "x"}]})");
  EXPECT_EQ(eh.n_messages, 0);

  LITS_RESET(t.line_inserts);
  EXPECT_EQ(t.line_inserts.n_inserts, 0);
  // The reset drops the list itself, beyond setting the count to zero.
  EXPECT_FALSE(t.line_inserts.inserts);
}

TEST(LineInserts, FailuresKeepTheEarlierLines) {
  NoInjectedFailures guard;
  // The message id tells which allocation failed: 1 for the first list, 2 for growing a list that
  // holds lines. The size asked for is one more than the lines held, so 1 and 3.
  struct Case {
    i8 lines_before;
    i4 id;
  } const cases[] = {{0, 1}, {2, 2}};
  for (const auto& c : cases) {
    LINE_INSERTS lits;
    ERROR_HANDLER eh;
    for (i8 k = 1; k <= c.lines_before; ++k) LITS_INSERT_TEXT(lits, eh, k, "line");
    ASSERT_FALSE(eh.terminate);
    // Needed for the case without lines: no insert has used this handler yet, so its stack would
    // otherwise take the failure.
    warm_up(eh);
    inject_allocation_failure(1);
    LITS_INSERT_TEXT(lits, eh, 9, "lost");
    ASSERT_TRUE(eh.terminate) << c.id;
    EXPECT_EQ(eh.message(1).id, c.id);
    EXPECT_EQ(eh.message(1).iv, c.lines_before + 1);
    EXPECT_EQ(lits.n_inserts, c.lines_before);
    // The guard acts only at the end of the test. Disarming here keeps a failure that was not used
    // up from hitting the next case's setup.
    inject_allocation_failure(0);
  }
  // The line itself cannot be had (the list had room).
  LINE_INSERTS lits;
  ERROR_HANDLER eh;
  LITS_INSERT_TEXT(lits, eh, 1, "a");
  LITS_INSERT_TEXT(lits, eh, 2, "b");
  LITS_INSERT_TEXT(lits, eh, 3, "c");  // list capacity 4 now
  // Three lines in a list with room for four: the fourth needs no list memory, so the failure
  // falls on the line's own allocation and gives id 3.
  inject_allocation_failure(1);
  LITS_INSERT_TEXT(lits, eh, 4, "lost");
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).id, 3);
  EXPECT_EQ(lits.n_inserts, 3);
  EXPECT_EQ((*lits.inserts)[2].p->txt, "c");
}

TEST(LineInserts, Dump) {
  ERROR_HANDLER eh;
  LINE_INSERTS lits;
  LITS_INSERT_TEXT(lits, eh, 2, "explained below");
  LITS_INSERT_TEXT(lits, eh, 5, "second");
  const std::string out = captured([&] { LITS_DUMP(lits, 1); });
  for (const char* item : {"N_INSERTS", "INSERTS1", "INSERTS2", "LINENO", "explained below", "second"})
    EXPECT_NE(out.find(item), std::string::npos) << item;
  EXPECT_LT(out.find("INSERTS1"), out.find("explained below"));
  EXPECT_LT(out.find("explained below"), out.find("INSERTS2"));
  // The line's items stand one level deeper than its heading.
  const auto heading = out.rfind('\n', out.find("INSERTS1")) + 1;
  // This finds the start of the line that holds the item. On the first line of the output rfind
  // gives npos, and adding 1 wraps to 0, which is still the right start.
  const auto item = out.rfind('\n', out.find("LINENO")) + 1;
  // Each difference is the number of leading blanks on its line.
  EXPECT_GT(out.find_first_not_of(' ', item) - item, out.find_first_not_of(' ', heading) - heading);
}

}  // namespace
}  // namespace miv
