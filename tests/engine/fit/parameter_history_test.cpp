// The parameter history between passes: oscillation resets and the two
// listings of the ".res" file.
#include "engine/fit/parameter_history.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {
namespace {

using LINES = std::vector<std::string>;

// snprintf writes at most 63 characters and a terminating null into buf, so an overlong field
// would shorten the text instead of overrunning the array. The format must hold exactly one
// floating conversion, because one double is passed.
std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}
// Integer twin of the function above. The value travels as long long, so the format has to say
// %lld; a plain %d would be undefined behaviour.
std::string fmt_i(const char* f, long long v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// A history about to wrap: slots 2-6 of one parameter hold h, slot 1 the
// reference, full steps in slots 5 and 6, and log-likelihoods l5, l6.
PARAMETER_HISTORY about_to_wrap(i8 n, const std::vector<wp>& h, wp reference, wp l5, wp l6) {
  // Built by hand instead of through five saves, so that a case can combine values,
  // log-likelihoods and step sizes freely. What is not set here keeps the state the constructor
  // gives it.
  PARAMETER_HISTORY hist(n);
  for (i8 j = 1; j <= n; ++j) {
    hist.value(1, j) = reference;
    // The vector counts from 0 and its first entry belongs to slot 2, hence s - 2. It needs five
    // entries, as operator[] checks no range. The same series goes to all n parameters.
    for (i8 s = 2; s <= 6; ++s) hist.value(s, j) = h[static_cast<std::size_t>(s - 2)];
  }
  // logl is indexed from 0, while value and figure take slot numbers from 1: logl[4] belongs to
  // slot 5 and logl[5] to slot 6.
  hist.logl[4] = l5;
  hist.logl[5] = l6;
  // Figure row 4 is the step size in thousandths, so 1000 is a full step and appears as 1.000 in
  // the listings.
  hist.figure(4, 5) = 1000;
  hist.figure(4, 6) = 1000;
  // slot is the slot written last and last_slot the highest one filled. With both at 6 the next
  // save has to return to slot 2, which is when the oscillation test runs.
  hist.slot = 6;
  hist.last_slot = 6;
  return hist;
}

// A row passes when one save at the wrap either moves the proposed value halfway back to the
// current one or leaves it alone. For the first row that is (2 + 1.2) / 2 = 1.6. The rows after
// the first two mostly change one condition, so that a failure points at the rule concerned.
TEST(ParameterHistory, OscillatingParametersAreResetAtTheWrap) {
  // With a current value of 2 the series runs 1, 2, 1, 2, 1, 2 and turns at each slot. With 0.5 it
  // ends 2, 1, 0.5 and so stops being a zigzag, which is what the R type rows rely on.
  const std::vector<wp> zigzag{1, 2, 1, 2, 1};
  struct {
    const char* what;
    // h fills slots 2 to 6; l5 and l6 are the log-likelihoods of slots 5 and 6, and l is that of
    // the pass being saved. A peak or trough at slot 6 needs l6 to lie outside both neighbours.
    std::vector<wp> h;
    wp l5, l6, l;
    // g is the current value and p the proposed one. A reset gives their mean, and a row without a
    // reset repeats p in expected.
    wp g, p;
    i8 type, gate, second;
    i8 step5;
    wp expected;  // the proposed value afterwards
  } const cases[] = {
      {"zigzag at a peak", zigzag, -10, -5, -8, 2, 1.2, 1, 0, 0, 1000, 1.6},
      {"zigzag at a trough", zigzag, -5, -10, -8, 2, 1.2, 1, 0, 0, 1000, 1.6},
      {"monotone log-likelihood tests nothing", zigzag, -10, -5, -1, 2, 1.2, 1, 0, 0, 1000, 1.2},
      {"opposite sign passes the size test", zigzag, -10, -5, -8, 2, -2, 1, 0, 0, 1000, 0},
      {"a small change is left alone", zigzag, -10, -5, -8, 2, 1.95, 1, 0, 0, 1000, 1.95},
      {"no full step in slot 5", zigzag, -10, -5, -8, 2, 1.2, 1, 0, 0, 500, 1.2},
      {"held at its reference", zigzag, -10, -5, -8, 0, 1.2, 1, 0, 0, 1000, 1.2},
      {"R type, gate on: values two slots apart equal", zigzag, -10, -5, -8, 0.5, 1, 3, 1, 0, 1000, 0.75},
      {"R type, gate off: the zigzag rule fails", zigzag, -10, -5, -8, 0.5, 1, 3, 0, 0, 1000, 1},
      {"R type with a second code 4 to 7: zigzag rule", zigzag, -10, -5, -8, 0.5, 1, 3, 1, 5, 1000, 1},
      {"not a zigzag", {1, 2, 3, 2, 1}, -10, -5, -8, 2, 1.2, 1, 0, 0, 1000, 1.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ERROR_HANDLER eh;
    PARAMETER_HISTORY h = about_to_wrap(1, c.h, 0.0, c.l5, c.l6);
    // Replaces the full step set by the helper, so that a row can show a shortened step, 500,
    // blocking the reset.
    h.figure(4, 5) = c.step5;
    const std::vector<wp> current{c.g};
    std::vector<wp> proposed{c.p};
    const std::vector<i8> types{c.type}, seconds{c.second};
    wp scale = 1.0;
    // Starts as true to prove that the call assigns the flag on its own account: the pass goes
    // into slot 2, so the next save does not wrap.
    bool wrap_ahead = true;
    KEEPGM_SAVE_AND_ADJUST(eh, h, current, proposed, 1, types, 9, c.l, 7, 1000, 0, true, c.gate, seconds, scale,
                           wrap_ahead);
    // Exact comparison is intended; a reset is a plain mean, and without one the value must come
    // back untouched.
    EXPECT_EQ(proposed[0], c.expected);
    const bool reset = c.expected != c.p;
    // A reset multiplies scale by 0.4. It starts at 1.0 here, so the factor itself is seen.
    EXPECT_EQ(scale, reset ? 0.4 : 1.0);
    EXPECT_FALSE(wrap_ahead);
    // ASSERT, because the lines below read messages 1 and 2 and must not run when they do not
    // exist.
    ASSERT_EQ(eh.n_messages, reset ? 2 : 0);
    if (reset) {
      EXPECT_EQ(eh.message(1).message, "oscillating parameter reset at iteration 9");
      EXPECT_EQ(eh.message(1).etype, ETYPE_NOTE);
      EXPECT_EQ(eh.message(2).etype, ETYPE_CONTINUATION);
      EXPECT_EQ(eh.message(2).message, "given " + REAL_WP_TO_STRING(c.g, "E12.6") + ", resetting " +
                                           REAL_WP_TO_STRING(c.p, "E12.6") + " to " +
                                           REAL_WP_TO_STRING(c.expected, "E12.6"));
    }
    // The pass went into slot 2, the ring's first slot.
    EXPECT_EQ(h.slot, 2);
    // last_slot does not fall back with slot: slots 3 to 6 still hold older passes after the wrap.
    EXPECT_EQ(h.last_slot, 6);
    EXPECT_EQ(h.value(2, 1), c.g);
    EXPECT_EQ(h.logl[1], c.l);
    // Figure row 1 takes the iteration number, row 2 the change figure passed as 7, and row 4 the
    // step size.
    EXPECT_EQ(h.figure(1, 2), 9);
    EXPECT_EQ(h.figure(2, 2), 7);
    EXPECT_EQ(h.figure(4, 2), 1000);
  }
}

// Both parameters oscillate and are halved separately, to (2 + 1.2) / 2 = 1.6 and (2 + 1.0) / 2 =
// 1.5. The note is written once, followed by one continuation per parameter, and scale shrinks
// once, from 0.5 to 0.2, however many parameters were reset.
TEST(ParameterHistory, TwoResetsOneNoteOneScaling) {
  ERROR_HANDLER eh;
  PARAMETER_HISTORY h = about_to_wrap(2, {1, 2, 1, 2, 1}, 0.0, -10, -5);
  const std::vector<wp> current{2, 2};
  std::vector<wp> proposed{1.2, 1.0};
  const std::vector<i8> types{1, 2}, seconds{0, 0};
  wp scale = 0.5;
  bool wrap_ahead = false;
  KEEPGM_SAVE_AND_ADJUST(eh, h, current, proposed, 2, types, 12, -8, 0, 1000, 0, true, 0, seconds, scale,
                         wrap_ahead);
  EXPECT_EQ(proposed, (std::vector<wp>{1.6, 1.5}));
  EXPECT_EQ(scale, 0.5 * 0.4);
  ASSERT_EQ(eh.n_messages, 3);
  EXPECT_EQ(eh.message(2).etype, ETYPE_CONTINUATION);
  EXPECT_EQ(eh.message(3).etype, ETYPE_CONTINUATION);
}

// Passes 1 to 5 fill slots 2 to 6, pass 6 returns to slot 2 and pass 7 uses slot 3. Values rise
// and log-likelihoods fall steadily, so the wrap finds no oscillation to reset.
TEST(ParameterHistory, RingCountsFromTheDriversFirstValues) {
  ERROR_HANDLER eh;
  PARAMETER_HISTORY h(1);
  // A nonzero reference, so that its clearing at pass 1 can be told from a slot that was zero all
  // along.
  h.value(1, 1) = 5.0;
  const std::vector<i8> types{1}, seconds{0};
  std::vector<bool> ahead;
  for (i8 pass = 1; pass <= 7; ++pass) {
    const std::vector<wp> current{wp(pass)};
    std::vector<wp> proposed{wp(pass + 1)};
    wp scale = 1.0;
    bool wrap_ahead = false;
    KEEPGM_SAVE_AND_ADJUST(eh, h, current, proposed, 1, types, pass, -wp(pass), 0, 1000, 0, true, 0, seconds,
                           scale, wrap_ahead);
    // The flag is true after pass 5, one call before the wrap happens, because slot 6 has just
    // been filled.
    ahead.push_back(wrap_ahead);
  }
  // Slots 2..6, then the wrap at the sixth call back to slot 2.
  EXPECT_EQ(ahead, (std::vector<bool>{false, false, false, false, true, false, false}));
  EXPECT_EQ(h.slot, 3);
  EXPECT_EQ(h.value(1, 1), 0.0);  // cleared at pass 1
  EXPECT_EQ(h.value(2, 1), 6.0);
  EXPECT_EQ(h.value(3, 1), 7.0);
  EXPECT_EQ(h.value(6, 1), 5.0);
  EXPECT_EQ(h.value(7, 1), 0.0);  // never written
}

// ---------------------------------------------------------------------------
// Listings

class HistoryListing : public ::testing::Test {
 protected:
  void SetUp() override {
    CT_INITIALISE(ct_, false);
    ct_.OUTPUT_TO_FILE = true;
    // ctest runs the tests of this fixture side by side: one file per test.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = ::testing::TempDir() + "parameter_history_" + test->name() + ".res";
    // Frees the unit in case it is still connected, since the open below has to attach it to this
    // test's own file.
    UNIT_CLOSE(RES_UNIT);
    ASSERT_EQ(UNIT_OPEN(RES_UNIT, {.file = path_, .status = "replace"}), IOSTAT_OK);
  }
  void TearDown() override {
    UNIT_CLOSE(RES_UNIT);
    std::remove(path_.c_str());
  }
  // Returns what was written since the previous call. Closing first completes the file for
  // reading; reopening with "replace" empties it for the next listing. The check on the open is an
  // EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
  LINES written() {
    UNIT_CLOSE(RES_UNIT);
    LINES lines;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(UNIT_OPEN(RES_UNIT, {.file = path_, .status = "replace"}), IOSTAT_OK);
    return lines;
  }
  COMMUNICATION ct_;
  std::string path_;
};

// Parameter values of pass k: 0.1k (6 decimals), 100 + k (4) and 2000 + k (2).
std::vector<wp> values_of_pass(i8 k) { return {0.1 * k, 100.0 + k, 2000.0 + k}; }

// The five figure lines for the given passes (0 for the untouched slot 1).
LINES figure_lines(const std::vector<long long>& passes, const std::string& logl_label) {
  // The figures follow from the pass number as the driving loop supplies it: log-likelihood -100 +
  // k, change k, adjusted 0 and a full step. Pass 3 thus gives -97.000, 3, 0 and 1.000.
  std::string it = " Iteration", logl = logl_label, change = " Change % ", adjusted = " Adjusted ", step = " StepSz";
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const long long k = passes[i];
    // The first column follows the label directly and is narrower; later ones carry a leading
    // space and are 12 characters wide.
    const char* ifmt = i == 0 ? "%5lld" : " %11lld";
    const char* rfmt = i == 0 ? "%10.3f" : " %11.3f";
    it += fmt_i(ifmt, k);
    logl += fmt(rfmt, k == 0 ? 0.0 : -100.0 + static_cast<double>(k));
    change += fmt_i(ifmt, k);
    adjusted += fmt_i(ifmt, 0);
    step += fmt(rfmt, k == 0 ? 0.0 : 1.0);
  }
  return {it, logl, change, adjusted, step};
}

// A parameter line from the values of the given passes (0: slot 1, which
// holds 0), with the decimals of the parameter, and a change text.
std::string parameter_line(int j, const char* letter, const std::vector<long long>& passes, std::optional<wp> p,
                           const char* change) {
  // One format per parameter, picked by j - 1, so j must be 1 to 3.
  static const char* fmts[] = {" %11.6f", " %11.4f", " %11.2f"};
  std::string line = fmt_i("%4lld", j) + letter;
  for (const long long k : passes) line += fmt(fmts[j - 1], k == 0 ? 0.0 : values_of_pass(k)[j - 1]);
  // The proposed value is a column of the time-ordered listing alone; the storage listing passes
  // nullopt.
  if (p) line += fmt(fmts[j - 1], *p);
  return line + change;
}

// Eight passes of three parameters, one wrap: the listings of the last pass.
TEST_F(HistoryListing, TimeAndStorageOrderAfterOneWrap) {
  // Passes 1 to 5 go to slots 2 to 6 and passes 6 to 8 overwrite slots 2 to 4, which makes storage
  // order and time order differ. The steadily rising values keep the wrap from resetting anything,
  // as the message count confirms.
  ERROR_HANDLER eh;
  PARAMETER_HISTORY h(3);
  const std::vector<i8> types{1, 2, 3}, seconds{0, 0, 0};
  i8 counter = 0;
  for (i8 pass = 1; pass <= 8; ++pass) {
    const std::vector<wp> current = values_of_pass(pass);
    std::vector<wp> proposed = values_of_pass(pass + 1);
    wp scale = 1.0;
    bool ahead = false;
    KEEPGM_SAVE_AND_ADJUST(eh, h, current, proposed, 3, types, pass, -100.0 + pass, pass, 1000, 0, true, 0,
                           seconds, scale, ahead);
    // Called for its side effect: it empties the file before the last pass prints.
    if (pass == 8) written();  // only the last pass is looked at
    // Must come before the history listing, because it advances counter, which that listing
    // compares with the pass number.
    PRINT_CONVERGENCE_SEQUENCE(ct_, h, current, proposed, 3, types, counter, true);
    PRINT_PARAMETER_HISTORY(ct_, h, current, proposed, 3, types, pass, counter);
  }
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(counter, 8);

  // Storage order: slots 1..6 hold passes -, 6, 7, 8, 4, 5; the change is
  // that from slot 5 to slot 6.
  LINES expected{""};
  const std::vector<long long> storage{0, 6, 7, 8, 4, 5};
  for (auto& l : figure_lines(storage, " LogL ")) expected.push_back(l);
  // Slot 5 to slot 6 is pass 4 to pass 5: 0.4 to 0.5 is 25.0 %, 104 to 105 rounds to 1.0 and 2004
  // to 2005 to 0.0.
  expected.push_back(parameter_line(1, " V", storage, std::nullopt, "   25.0"));
  expected.push_back(parameter_line(2, " G", storage, std::nullopt, "    1.0"));
  expected.push_back(parameter_line(3, " R", storage, std::nullopt, "    0.0"));
  // Time order: slot 1, then passes 4 to 8, the proposed value and the
  // change from the newest slot; no note when the pass is the call count.
  const std::vector<long long> time{0, 4, 5, 6, 7, 8};
  expected.push_back("");
  for (auto& l : figure_lines(time, " LogL")) expected.push_back(l);
  // Here the change runs from pass 8 to the proposed value: 0.8 to 0.9 is 12.5 %, and 108 to 109
  // rounds to 0.9.
  expected.push_back(parameter_line(1, " V", time, 0.9, "   12.5"));
  expected.push_back(parameter_line(2, " G", time, 109.0, "    0.9"));
  expected.push_back(parameter_line(3, " R", time, 2009.0, "    0.0"));
  EXPECT_EQ(written(), expected);

  // With a pass other than the call count the note follows.
  const std::vector<wp> current = values_of_pass(8), proposed = values_of_pass(9);
  // Nothing is saved in between, so the same history is listed again; pass 9 against a count of 8
  // is what brings the note.
  PRINT_PARAMETER_HISTORY(ct_, h, current, proposed, 3, types, 9, counter);
  const LINES with_note = written();
  ASSERT_GE(with_note.size(), 3u);
  EXPECT_EQ(LINES(with_note.end() - 3, with_note.end()),
            (LINES{" Each LogL value pertains to the parameter values listed below it.",
                   " Where iteration numbers are repeated, the parameter values were obtained",
                   " by regressing towards the previous iteration."}));
}

// From 1.0 to 1235.56 is a change of 123456 %, held to 9999.9; from 1.0 to -19 it is -2000 %, held
// to -999.9. The third parameter has -1e-37 as its current value and gets no line.
TEST_F(HistoryListing, ChangesAreHeldToTheirLimitsAndMissingValuesSkipped) {
  PARAMETER_HISTORY h(3);
  h.slot = 2;
  h.value(2, 1) = 1.0;
  h.value(2, 2) = 1.0;
  h.value(2, 3) = -1e-37;
  const std::vector<wp> current{1.0, 1.0, -1e-37};
  const std::vector<wp> proposed{1235.56, -19.0, 3.0};
  const std::vector<i8> types{1, 13, 1};
  PRINT_PARAMETER_HISTORY(ct_, h, current, proposed, 3, types, 2, 2);
  const LINES lines = written();
  ASSERT_EQ(lines.size(), 8u);  // blank, five figure lines, two parameters
  EXPECT_EQ(lines[6].substr(0, 6), "   1 V");
  EXPECT_EQ(lines[6].substr(lines[6].size() - 7), " 9999.9");
  EXPECT_EQ(lines[7].substr(0, 6), "   2  ");  // no letter for type 13
  EXPECT_EQ(lines[7].substr(lines[7].size() - 7), " -999.9");
}

TEST_F(HistoryListing, TitleOnlyWithoutShowAndNothingWithoutFiles) {
  PARAMETER_HISTORY h(1);
  const std::vector<wp> v{1.0};
  const std::vector<i8> types{1};
  i8 counter = 0;
  // Two calls without show advance the counter twice but write the title once.
  PRINT_CONVERGENCE_SEQUENCE(ct_, h, v, v, 1, types, counter, false);
  PRINT_CONVERGENCE_SEQUENCE(ct_, h, v, v, 1, types, counter, false);
  EXPECT_EQ(counter, 2);
  EXPECT_EQ(written(), (LINES{"", " Convergence sequence of variance parameters"}));

  ct_.OUTPUT_TO_FILE = false;
  counter = 0;
  h.slot = 2;
  PRINT_CONVERGENCE_SEQUENCE(ct_, h, v, v, 1, types, counter, true);
  // Pass 5 against a count of 0 would call for the note as well, so its absence shows that the
  // switch silences the whole listing.
  PRINT_PARAMETER_HISTORY(ct_, h, v, v, 1, types, 5, 0);
  EXPECT_TRUE(written().empty());
}

}  // namespace
}  // namespace miv
