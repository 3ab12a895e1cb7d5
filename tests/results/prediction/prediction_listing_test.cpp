// The prediction listing: the .pvs file's heading, the notes and factor
// lists of a statement, and the statement block.  Expected texts are the
// listing's formats written out by hand (checked against gfortran output of
// the same edit descriptors).
#include "results/prediction/prediction_listing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "output/tables/output_table_fill.hpp"
#include "output/forms/output_table_print.hpp"
#include "output/tables/output_table_type.hpp"
#include "output/tables/titles_footnotes.hpp"
#include "prediction_table_fixture.hpp"
#include "results/prediction/prediction_sed.hpp"
#include "results/prediction/prediction_output.hpp"
#include "../../support/unit_capture.hpp"

namespace miv {
namespace {

// Each listing test sends its output through this one unit number, either to a file opened on it
// or inside testunit::unit_text, which gives back the text written. The tests set up the statement
// tables or an output table store by hand, call one stage of the listing (heading, notes, factor
// lists or the whole block) and compare the result character by character. Blanks and line breaks
// in the expected strings are therefore part of the check, and each use must be finished before
// the next begins.
constexpr i4 UNIT = 61;

// Splits text at its newlines. A final newline adds no empty last line, but empty lines inside the
// text are kept: "a\n\nb\n" gives "a", "", "b". Text that ends without a newline still yields its
// last piece, because the substr then runs to the end of the string.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

using testunit::InTempDir;

// The tail is at most the last 20 characters of the name, with trailing blanks not counted. Of the
// 25 letters a to y the first five drop out, so it starts at f. The cases of 21 and 20 characters
// sit on both sides of the limit, and a name with blanks inside it is expected to give an empty
// tail.
TEST(PvsListing, RootTail) {
  const std::string r25 = "abcdefghijklmnopqrstuvwxy";
  EXPECT_EQ(PVS_ROOT_TAIL(r25 + std::string(20, ' ')), "fghijklmnopqrstuvwxy");
  EXPECT_EQ(PVS_ROOT_TAIL("abcdefghij" + std::string(20, ' ')), "abcdefghij");
  EXPECT_EQ(PVS_ROOT_TAIL(std::string(21, 'x') + "   "), std::string(20, 'x'));  // p = 22
  EXPECT_EQ(PVS_ROOT_TAIL(std::string(20, 'x') + "   "), std::string(20, 'x'));  // p = 21: all of it
  EXPECT_EQ(PVS_ROOT_TAIL("a b  c"), "");
}

// The steps build on each other: the same error handler and the same .pvs file are used
// throughout, so the later expectations depend on what the earlier opens left behind.
TEST(PvsListing, HeadingReopenFormsAndFailure) {
  InTempDir here;
  const std::string root = "abcdefghijklmnopqrstuvwxy" + std::string(20, ' ');
  // The second heading line is 59 blanks and then the 20-character tail of the root, not the whole
  // root, although the file name keeps all 25 letters.
  const std::vector<std::string> heading = {"Trial of 2026", std::string(59, ' ') + "fghijklmnopqrstuvwxy", "",
                                            " Ecode is E for Estimable, * for Not Estimable", ""};
  ERROR_HANDLER eh;
  EHT_INITIALISE(eh);
  bool opened = false;
  // The file does not exist yet, so this open has to create it even though the position is APPEND.
  // It also sets `opened`, which the second call below passes in as true.
  OPEN_PVS_FILE(eh, UNIT, opened, root, "APPEND", "Trial of 2026", 0);
  UNIT_WRITE(UNIT, "first fit");
  // The unit is closed before the file is read back, so that everything written has reached the
  // disk.
  UNIT_CLOSE(UNIT);
  EXPECT_TRUE(opened);
  EXPECT_FALSE(eh.terminate);
  // The separator is read by a call without arguments, so it reflects the most recent open. It has
  // to be checked here, before the form 1 open below changes it to a tab and three blanks.
  EXPECT_EQ(PVS_FIELD_SEPARATOR(), "  ");
  std::vector<std::string> expected = heading;
  expected.push_back("first fit");
  EXPECT_EQ(lines_of(testunit::file_text("abcdefghijklmnopqrstuvwxy.pvs")), expected);

  // A second fit appends with the position given.
  OPEN_PVS_FILE(eh, UNIT, opened, root, "APPEND", "Trial of 2026", 0);
  UNIT_CLOSE(UNIT);
  // The heading is written again on the second open, after the first fit's line. The file then
  // holds heading, "first fit", heading.
  expected.insert(expected.end(), heading.begin(), heading.end());
  EXPECT_EQ(lines_of(testunit::file_text("abcdefghijklmnopqrstuvwxy.pvs")), expected);

  // Form 1: root_pvs.txt, its separator kept; a short root shown whole.
  bool first = false;
  OPEN_PVS_FILE(eh, UNIT, first, "short" + std::string(30, ' '), "APPEND", "H", 1);
  UNIT_CLOSE(UNIT);
  EXPECT_EQ(PVS_FIELD_SEPARATOR(), "\t   ");
  EXPECT_EQ(lines_of(testunit::file_text("short_pvs.txt"))[1], std::string(59, ' ') + "short");
  EXPECT_FALSE(eh.terminate);

  // A directory that does not exist: the open's error stays for the caller.
  bool fresh = false;
  OPEN_PVS_FILE(eh, UNIT, fresh, "nowhere/run   ", "ASIS", "H", 0);
  EXPECT_TRUE(eh.terminate);
  // Exactly one message shows that the opens before this one left none in the shared handler. The
  // message also shows the blanks after the root removed before the extension is added.
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "unable to open file nowhere/run.pvs");
  EXPECT_FALSE(std::filesystem::exists("nowhere"));
}

TEST(PvsListing, ExplanationBlocks) {
  const std::string plain =
      " The predictions are obtained by averaging across the hypertable\n"
      "       calculated from model terms constructed solely from factors\n"
      "       in the averaging and classify sets.\n"
      " Use !AVERAGE to move ignored factors into the averaging set.\n";
  // The associated-factor lines come after the common text and replace nothing in it, which is why
  // the second expectation is `plain` with two more lines.
  EXPECT_EQ(testunit::unit_text(UNIT, [] { PVS_EXPLANATION_BLOCKS(UNIT, false); }), plain);
  EXPECT_EQ(testunit::unit_text(UNIT, [] { PVS_EXPLANATION_BLOCKS(UNIT, true); }),
            plain +
                " Associated factors are all included unless model terms\n"
                "       involving them are explicitly IGNOREd.\n");
}

// Six prediction factors of one statement.  Factor-table entries and data
// keys: 1 Trait (key 0), 2 Variety, 3 Block, 4 x, 5 Site, 6 Rep, 7 Dose
// (keys 2 ... 7); the template rows 3 to 6 say how terms use them.
struct PassFixture {
  // PRDFAC has two halves of NF columns. Columns 1 to 7 are the template, saying how model terms
  // use each factor, and columns 8 to 14 belong to the statement, so factor j of the statement is
  // column NF + j.
  PREDICTION_TABLES pt;
  std::vector<std::string> names{"Trait", "Variety", "Block", "x", "Site", "Rep", "Dose"};
  std::vector<i8> levels{2, 3, 4, 1, 2, 5, 3}, fields{0, 1, 1, 1, 1, 1, 2};
  fmatrix<wp> summary{std::vector<wp>(6 * 8, 0.0), 6, 8};
  fmatrix<i8> inter{std::vector<i8>(4 * 7, 0), 4, 7};
  std::vector<i2> codings{0, 1, 0, 0, 0, 0, 0};
  fmatrix<i8> sets{std::vector<i8>{0, 0, -1, 0, 1}, 5, 1};
  std::vector<std::string> pool{"V1", "V2", "V3"};
  // This member refers to inter, codings, sets and pool, so it must stay declared after them:
  // members are initialised in the order of their declaration.
  FACTOR_LEVEL_TABLES texts{.inter = inter, .codings = codings, .label_sets = sets, .level_lists = {}, .labels = pool,
                            .recode = {}};
  PREDICT_ASSOCIATION association;
  i8 NTRAIT = 1;
  static constexpr i8 NF = 7;

  PassFixture() {
    pt.NPRED = 1;
    pt.NPFAC = NF;
    pt.PRDCTL = fmatrix<i8>(std::vector<i8>(18, 0), 18, 1);
    // This entry decides what happens to a factor used in both fixed and random terms. With 1 it
    // is averaged, and with -1 an unassociated one goes to the ignored list; the cases further
    // down set both values.
    pt.PRDCTL(13, 1) = 1;
    pt.PRDFAC = fmatrix<i8>(std::vector<i8>(8 * 2 * NF, 0), 8, 2 * NF);
    pt.PVALS = fvector<wp>(std::vector<wp>(60, 0.0));
    for (i8 j = 1; j <= NF; ++j) {
      pt.PRDFAC(1, j) = j;
      pt.PRDFAC(2, j) = j == 1 ? 0 : j;
      pt.PRDFAC(4, j) = 1;  // a fixed term by default
      inter(3, j) = j - 1;
    }
    // The mean of factor 4, which the notes print as 3.2500 when that factor is held at its
    // average.
    summary(2, 4) = 3.25;
  }
  // Template rows 3 to 6 of factor j.
  void uses(i8 j, i8 r3, i8 r4, i8 r5, i8 r6) {
    pt.PRDFAC(3, j) = r3;
    pt.PRDFAC(4, j) = r4;
    pt.PRDFAC(5, j) = r5;
    pt.PRDFAC(6, j) = r6;
  }
  // Statement rows 1 to 5 of factor j, the values / weights stored at `at`.
  void statement(i8 j, i8 r1, i8 r2, i8 r3, i8 r4, i8 r5, const std::vector<wp>& values = {}, i8 at = 0) {
    const i8 c = NF + j;
    pt.PRDFAC(1, c) = r1;
    pt.PRDFAC(2, c) = r2;
    pt.PRDFAC(3, c) = r3;
    pt.PRDFAC(4, c) = r4;
    pt.PRDFAC(5, c) = r5;
    // The tests expect marks of 0 or -1, so a 7 still found by mark() means that the pass never
    // wrote this entry.
    pt.PRDFAC(6, c) = 7;
    for (std::size_t i = 0; i < values.size(); ++i) pt.PVALS(at + static_cast<i8>(i)) = values[i];
  }
  // Row 8 is filled by position in the classify order and not by factor: classify({3}) stores 3 in
  // column NF + 1, not in column NF + 3.
  void classify(std::initializer_list<i8> order) {
    i8 k = 0;
    for (i8 j : order) pt.PRDFAC(8, NF + ++k) = j;
  }
  // Makes the single pass over statement 1 with fresh notes. The pass also writes its marks into
  // this fixture's PRDFAC, so mark() has a result only after run(), and a fixture is used for one
  // run.
  PREDICT_STATEMENT_NOTES run(ERROR_HANDLER& eh) {
    PREDICT_STATEMENT_NOTES n;
    L_PREDICT_FACTOR_NOTES(eh, n,
                           {.pt = pt, .s = 1, .FACTOR = names, .levels = levels, .fields = fields, .summary = &summary,
                            .texts = texts, .labelled = {}, .NTRAIT = NTRAIT, .association = association});
    return n;
  }
  i8 mark(i8 j) const { return pt.PRDFAC(6, NF + j); }
};

// The notes are numbered from 1 and `count` is the last one in use.
std::vector<std::string> notes_of(const PREDICT_STATEMENT_NOTES& n) {
  std::vector<std::string> out;
  for (i8 i = 1; i <= n.count; ++i) out.emplace_back(n.notes.text(i));
  return out;
}

using Strings = std::vector<std::string>;
using Entries = std::vector<i8>;

TEST(PredictNotes, ClassifiedFactorsAndTheirMarks) {
  PassFixture x;
  x.NTRAIT = 3;
  x.classify({1, 2, 3, 4});
  x.statement(1, 1, 1, 3, 0, 0, {2, 3, 1}, 1);  // variates 2, 3, 1 in a list
  x.statement(2, 2, 4, 1, 0, 0, {2.0}, 4);      // Variety at its level 2
  x.statement(3, 3, 5, 2, 0, 0, {1, 4}, 5);     // Block: two levels
  x.statement(4, 4, 7, 1, 0, 0, {2.5}, 7);      // x at 2.5
  x.uses(4, 0, 0, 0, 0);
  x.uses(5, 0, 1, 0, 0);  // Site: averaged over in a fixed term
  x.uses(6, 0, 1, 0, 0);
  x.uses(7, 0, 1, 0, 0);
  ERROR_HANDLER eh;
  EHT_INITIALISE(eh);
  const PREDICT_STATEMENT_NOTES n = x.run(eh);
  EXPECT_FALSE(eh.terminate);
  EXPECT_EQ(notes_of(n), (Strings{"Variety is evaluated at V2", "x is evaluated at 2.5000"}));
  // Only classify factors with several values remain as table columns. Variety and x have one
  // value each, so they move into the notes, leaving the response variates (factor 1) and Block
  // (factor 3).
  EXPECT_EQ(n.table_factors, (Entries{1, 3}));
  EXPECT_EQ(n.K, 3);
  EXPECT_EQ(n.variate_list, 1);
  EXPECT_EQ(n.lists[LIST_SIMPLE], (Entries{5, 6, 7}));
  EXPECT_TRUE(n.lists[LIST_ASSOCIATED].empty() && n.lists[LIST_PRESENT].empty() && n.lists[LIST_IGNORED].empty());
  // The classify factors 2 to 4 get mark 0, while the averaged factors 5 to 7 get -1. Factor 1 is
  // also -1 here because a list of variates was given; with a single variate, as in the next
  // fixture, its mark is 0.
  const i8 marks[] = {-1, 0, 0, 0, -1, -1, -1};
  for (i8 j = 1; j <= 7; ++j) EXPECT_EQ(x.mark(j), marks[j - 1]) << j;

  // One variate selected; Variety at a value that is no level.
  PassFixture y;
  y.NTRAIT = 3;
  y.statement(1, 1, 1, 1, 0, 0, {1.6}, 1);
  y.statement(2, 2, 2, 1, 0, 0, {2.5}, 2);
  const PREDICT_STATEMENT_NOTES m = y.run(eh);
  EXPECT_EQ(notes_of(m)[0], "Variety is evaluated at 2.5000");
  // The stored value 1.6 selects variate 2, so the value is rounded and not cut off. With one
  // variate left, K is 1 and the response needs no column. Variety's 2.5 matches no level and is
  // therefore printed as a number instead of a label.
  EXPECT_EQ(m.variate, 2);
  EXPECT_EQ(m.K, 1);
  EXPECT_EQ(y.mark(1), 0);
  EXPECT_TRUE(m.table_factors.empty());
}

TEST(PredictNotes, UnclassifiedFactorsJoinOneList) {
  struct Case {
    const char* what;
    i8 r3, r4, r5, r6;  // template rows
    i8 role;            // statement row 4
    i8 random_rule;     // PRDCTL(13)
    bool associated;
    i8 list;  // -1 none
    Strings notes;
  };
  // The cases change one setting at a time. Association, for example, takes a fixed-only factor
  // out of the simple list altogether, but moves one averaged with equal weights to the associated
  // list. A list of -1 means that the factor must appear in none of the four.
  const Case cases[] = {
      {"covariate", 0, 0, 0, 0, 0, 1, false, -1, {"Model terms involving Dose are predicted at the average: 3.2500"}},
      {"fixed only", 0, 1, 0, 0, 0, 1, false, LIST_SIMPLE, {}},
      {"fixed only, associated", 0, 1, 0, 0, 0, 1, true, -1, {}},
      {"random only", 0, 0, 1, 0, 0, 1, false, LIST_IGNORED, {}},
      {"random only, associated", 0, 0, 1, 0, 0, 1, true, -1, {}},
      {"fixed and random", 0, 1, 1, 0, 0, 1, false, LIST_SIMPLE, {}},
      {"fixed and random, random out", 0, 1, 1, 0, 0, -1, false, LIST_IGNORED, {}},
      {"fixed and random, associated", 0, 1, 1, 0, 0, -1, true, LIST_ASSOCIATED, {}},
      {"random with other uses", 1, 0, 1, 0, 0, 1, false, -1,
       {"Model terms involving Dose are ignored if random", "and otherwise evaluated at 3.2500"}},
      {"present", 0, 1, 0, 0, -1, 1, false, LIST_PRESENT, {}},
      {"averaged, equal weights", 0, 1, 0, 0, 3, 1, false, LIST_SIMPLE, {}},
      {"averaged, equal weights, associated", 0, 1, 0, 0, 3, 1, true, LIST_ASSOCIATED, {}},
  };
  for (const Case& c : cases) {
    PassFixture x;
    x.uses(4, c.r3, c.r4, c.r5, c.r6);  // x, one field, mean 3.25
    x.names[3] = "Dose";
    x.fields[3] = 1;
    // Every factor except 4 is made a classify factor, so that any note or list entry can only
    // come from the factor under test.
    for (i8 j : {2, 3, 5, 6, 7}) x.statement(j, 1, 0, 0, 0, 0);  // classified without values: out of the way
    x.pt.PRDCTL(13, 1) = c.random_rule;
    x.statement(4, 0, 0, 0, c.role, 0);
    if (c.associated) x.association.members = {4, 5};
    ERROR_HANDLER eh;
    EHT_INITIALISE(eh);
    const PREDICT_STATEMENT_NOTES n = x.run(eh);
    EXPECT_EQ(notes_of(n), c.notes) << c.what;
    // All four lists are compared, not just the expected one, so a factor entered in two lists
    // fails the test.
    for (std::size_t l = 0; l < 4; ++l)
      EXPECT_EQ(n.lists[l], static_cast<i8>(l) == c.list ? Entries{4} : Entries{}) << c.what << " list " << l;
    EXPECT_EQ(x.mark(4), -1) << c.what;
  }
  // A field-reading term of two fields: a note in place of a list.
  for (const auto& [role, note] : std::vector<std::pair<i8, std::string>>{
           {0, "Model terms involving Dose are ignored unless explicitly included."},
           {3, "Dose is in averaging set, evaluated at covariate means"}}) {
    PassFixture x;
    x.uses(7, 0, role == 0 ? 0 : 1, role == 0 ? 1 : 0, 0);
    for (i8 j = 1; j <= 6; ++j) x.statement(j, 1, 0, 0, 0, 0);
    x.statement(7, 0, 0, 0, role, 0);
    ERROR_HANDLER eh;
    EHT_INITIALISE(eh);
    const PREDICT_STATEMENT_NOTES n = x.run(eh);
    EXPECT_EQ(notes_of(n), Strings{note});
    for (const auto& list : n.lists) EXPECT_TRUE(list.empty());
  }
}

TEST(PredictNotes, WeightsNotes) {
  struct Case {
    const char* what;
    std::vector<wp> weights;
    bool associated;
    bool remembered;  // an associated classify factor of 2 levels
    Strings notes;
  };
  // A sum of 1.005 passes without a notice while 0.6 does not, so small departures from 1 are
  // tolerated. Nine weights show the break after eight per line. For associated factors the sum is
  // compared with the number of classify levels: 1.5 + 1.5 = 3 against the 2 levels of Block.
  const Case cases[] = {
      {"sum 0.6", {0.2, 0.2, 0.2}, false, false,
       {"Site levels are weighted with weights", " 0.200 0.200 0.200", "Notice: The weights do not sum to 1 but to 0.6"}},
      {"sum 1.005", {0.5, 0.505}, false, false, {"Site levels are weighted with weights", " 0.500 0.505"}},
      {"all zero", {0.0, 0.0}, false, false, {"Site terms have weights of ZERO"}},
      {"nine weights", {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.2}, false, false,
       {"Site levels are weighted with weights", " 0.100 0.100 0.100 0.100 0.100 0.100 0.100 0.100", " 0.200"}},
      {"associated, per level", {1.5, 1.5}, true, true,
       {"Site levels are weighted with weights", " 1.500 1.500",
        "These weights should sum to 1 for each level of Block", "but they sum to 3.000, not 2.000"}},
      {"associated, sums to the levels", {1.0, 1.0}, true, true,
       {"Site levels are weighted with weights", " 1.000 1.000",
        "These weights should sum to 1 for each level of Block"}},
      {"associated, no classify factor to name", {0.3, 0.3}, true, false,
       {"Site levels are weighted with weights", " 0.300 0.300", "Notice: The weights do not sum to 1 but to 0.6"}},
  };
  for (const Case& c : cases) {
    PassFixture x;
    x.classify({3});
    // With two values Block stays a table factor whose levels the weights can be compared with.
    // With one value it is only evaluated at that level and adds a note of its own.
    x.statement(3, 3, 1, c.remembered ? 2 : 1, 0, 0, {1, 2}, 1);
    x.uses(5, 0, 1, 0, 0);
    x.statement(5, 0, 0, 0, 10, static_cast<i8>(c.weights.size()), c.weights, 10);
    for (i8 j : {2, 4, 6, 7}) x.statement(j, 1, 0, 0, 0, 0);
    if (c.associated) x.association.members = {3, 5};
    ERROR_HANDLER eh;
    EHT_INITIALISE(eh);
    const PREDICT_STATEMENT_NOTES n = x.run(eh);
    Strings notes = notes_of(n);
    // Removes the note that Block adds when it has a single value, so that c.notes lists the
    // weight notes alone.
    if (!c.remembered && !notes.empty() && notes[0].rfind("Block is evaluated", 0) == 0) notes.erase(notes.begin());
    EXPECT_EQ(notes, c.notes) << c.what;
  }
  // The response variate averaged with weights: K becomes 1.
  PassFixture x;
  x.NTRAIT = 2;
  // The weights lie in PVALS(20) and PVALS(21). Averaging over the two variates leaves one
  // prediction for each cell, hence K = 1 below.
  x.statement(1, 0, 0, 0, 20, 2, {0.25, 0.25}, 20);
  for (i8 j = 2; j <= 7; ++j) x.statement(j, 1, 0, 0, 0, 0);
  ERROR_HANDLER eh;
  EHT_INITIALISE(eh);
  const PREDICT_STATEMENT_NOTES n = x.run(eh);
  EXPECT_EQ(notes_of(n), (Strings{"Trait levels are weighted with weights", " 0.250 0.250",
                                  "Notice: The weights do not sum to 1 but to 0.5"}));
  EXPECT_EQ(n.K, 1);
  EXPECT_EQ(x.mark(1), -1);
  // Not averaged, two variates: a column of the table.
  PassFixture y;
  y.NTRAIT = 2;
  for (i8 j = 2; j <= 7; ++j) y.statement(j, 1, 0, 0, 0, 0);
  const PREDICT_STATEMENT_NOTES m = y.run(eh);
  EXPECT_EQ(m.table_factors, Entries{1});
  EXPECT_EQ(m.K, 2);
}

// Checks the two notes that are made outside the factor pass, each called directly on the tables.
TEST(PredictNotes, AssociationAndPresentWeights) {
  for (const auto& [code, line] : std::vector<std::pair<i8, std::string>>{{23, " Variety Block; x Site Rep"},
                                                                          {3, " Variety Block x"}}) {
    PassFixture x;
    x.pt.PRDCTL(9, 1) = 2;
    // PRDCTL(9) = 2 points at the code in IVALS(2), and the factor numbers follow it. The digits
    // of the code are group sizes: 23 takes factors 2 and 3, then 4, 5 and 6, with a semicolon
    // between the groups, while 3 takes just 2, 3 and 4.
    x.pt.IVALS = fvector<i8>(std::vector<i8>{0, code, 2, 3, 4, 5, 6});
    const PREDICT_ASSOCIATION a = PREDICT_ASSOCIATION_OF(x.pt);
    ERROR_HANDLER eh;
    EHT_INITIALISE(eh);
    PREDICT_STATEMENT_NOTES n;
    L_ASSOCIATION_NOTE(eh, n, x.pt, a, x.names);
    EXPECT_EQ(notes_of(n), (Strings{"Associated factors:", line})) << code;
  }
  {
    PassFixture x;  // no association
    ERROR_HANDLER eh;
    EHT_INITIALISE(eh);
    PREDICT_STATEMENT_NOTES n;
    L_ASSOCIATION_NOTE(eh, n, x.pt, PREDICT_ASSOCIATION_OF(x.pt), x.names);
    EXPECT_EQ(n.count, 0);
  }
  PassFixture x;
  // PRDCTL(8) points at the first weight and the number of weights is stored just before it, so 12
  // goes in PVALS(30) and the weights in PVALS(31) to PVALS(42). Ten fit on a line, leaving 0.55
  // and 0.60 for the second. A pointer of 0, tested last, means that there are no weights and no
  // note.
  x.pt.PRDCTL(8, 1) = 31;
  x.pt.PVALS(30) = 12.0;
  for (i8 i = 0; i < 12; ++i) x.pt.PVALS(31 + i) = 0.05 * static_cast<wp>(i + 1);
  ERROR_HANDLER eh;
  EHT_INITIALISE(eh);
  PREDICT_STATEMENT_NOTES n;
  L_PRESENT_WEIGHTS_NOTE(eh, n, x.pt, 1);
  EXPECT_EQ(notes_of(n), (Strings{"User supplied PRESENT weights are:",
                                  " 0.0500 0.1000 0.1500 0.2000 0.2500 0.3000 0.3500 0.4000 0.4500 0.5000",
                                  " 0.5500 0.6000"}));
  x.pt.PRDCTL(8, 1) = 0;
  PREDICT_STATEMENT_NOTES none;
  L_PRESENT_WEIGHTS_NOTE(eh, none, x.pt, 1);
  EXPECT_EQ(none.count, 0);
}

TEST(PredictListingBlock, ValueLinesAndFactorLists) {
  ERROR_HANDLER eh;
  EHT_INITIALISE(eh);
  fvector<wp> x(std::vector<wp>(20, 0.0));
  for (i8 i = 1; i <= 20; ++i) x(i) = static_cast<wp>(i);
  STRING_ARRAY notes;
  i8 count = 1;  // lines go after the counter
  // Elements 2 to 18 are 17 values, which at eight per line make lines of 8, 8 and 1 and raise the
  // counter from 1 to 4. Each value has a single blank before it whatever its width: the padding
  // that f4.1 gives 2.0 is dropped.
  L_ADD_VALUE_LINES(eh, count, notes, 2, 18, 8, x, "f4.1");
  EXPECT_EQ(count, 4);
  EXPECT_EQ(notes.text(2), " 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0");
  EXPECT_EQ(notes.text(3), " 10.0 11.0 12.0 13.0 14.0 15.0 16.0 17.0");
  EXPECT_EQ(notes.text(4), " 18.0");
  // A first index above the last is an empty range and must add no line, not even a blank one.
  L_ADD_VALUE_LINES(eh, count, notes, 5, 4, 8, x, "f4.1");
  EXPECT_EQ(count, 4);

  const std::vector<std::string> names{"A" + std::string(14, 'a'), "B" + std::string(14, 'b'),
                                       "C" + std::string(14, 'c'), std::string(41, 'L') + "   ", "S"};
  // Two names of 15 characters fit after the heading and the third starts a new line with one
  // blank. In the next case the 41-character name moves off the heading line at once, loses its
  // trailing blanks, and pushes S onto another line. An empty list prints nothing, not even its
  // heading.
  EXPECT_EQ(testunit::unit_text(UNIT, [&] { L_PRINT_FACTOR_LIST(UNIT, "The ignored set", Entries{1, 2, 3}, names); }),
            "The ignored set: " + names[0] + " " + names[1] + "\n " + names[2] + "\n");
  EXPECT_EQ(testunit::unit_text(UNIT, [&] { L_PRINT_FACTOR_LIST(UNIT, "H", Entries{4, 5}, names); }),
            "H:\n " + std::string(41, 'L') + "\n S\n");
  EXPECT_EQ(testunit::unit_text(UNIT, [&] { L_PRINT_FACTOR_LIST(UNIT, "H", Entries{}, names); }), "");
}

// A statement of two cells with values 10, 12 and V = [4 1; 1 9]: its
// Var(PV), SED(PV) and second-stage weight tables printed after the notes.
TEST(PredictListingBlock, GoldenBlockWithCompanionTables) {
  ERROR_HANDLER eh;
  EHT_INITIALISE(eh);
  OUTPUT_TABLE_STORE store;
  test_prediction::Table t;
  t.A = 2, t.B = 1, t.off = 0;
  t.pv = {10.0, 12.0};
  t.code = {1, 1};
  t.V = {4.0, 1.0, 1.0, 9.0};
  t.pack();
  const PREDICTION_TABLE_VIEW view{.PV = t.pv, .VPV = t.vpv, .PV_CELLS = t.cells, .u = 0, .K = 2, .L = 1};
  std::vector<wp> sed(18, 0.0);
  // The expected numbers follow from V by hand. The SED is sqrt(4 + 9 - 2 * 1) = 3.3166. With
  // determinant 4 * 9 - 1 = 35, the diagonal of the inverse gives the weights 9 / 35 = 0.257143
  // and 4 / 35 = 0.114286.
  L_VARPV(eh, store, 3, 2, view, true, 1, "F15.4");
  L_SED(eh, store, 3, PREDICT_SED, view, true, sed, 1, "F15.4");
  L_HERON(eh, store, view, 1, 1.0);
  // Stops here if building the tables failed, because the text comparison below would then only
  // repeat that failure in a less clear form.
  ASSERT_FALSE(eh.terminate);

  PREDICT_STATEMENT_NOTES notes;
  notes.notes.SAT_ADD_STRING(eh, "Variety is evaluated at V2", &notes.count);
  // The empty note is kept as a blank line in the block, ahead of the averaging set.
  notes.notes.SAT_ADD_STRING(eh, "", &notes.count);
  notes.lists[LIST_SIMPLE] = {3};
  const std::vector<std::string> names{"Trait", "Variety", "Block"};
  const std::string text = testunit::unit_text(UNIT, [&] {
    L_DUMP_PREDICT_TABLES(eh, {.unit = UNIT, .s = 1, .title = "Predicted values of yield", .notes = notes,
                               .names = names, .store = store});
  });
  const std::string expected =
      "\n"
      " ---- ---- ---- ---- ---- ----    1  ---- ---- ---- ---- ---- ----\n"
      "Predicted values of yield\n"
      "Variety is evaluated at V2\n"
      "\n"
      "The SIMPLE averaging set: Block\n"
      "\n"
      "Predicted values with Var(PV)\n"
      "        10.0000          4.0000\n"
      "        12.0000          1.0000          9.0000\n"
      "\n"
      "Predicted values with SED(PV)\n"
      "        10.0000\n"
      "        12.0000          3.3166\n"
      "\n"
      "Predicted values with Second Stage Weights\n"
      " Heron:     1    10.0000       0.257143    \n"
      " Heron:     2    12.0000       0.114286    \n";
  EXPECT_EQ(text, expected);
  EXPECT_FALSE(eh.terminate);
}

// Banners with and without label, a statement with nothing averaged, and
// the order of the margin and main tables; a variance table of five cells
// whose last row runs onto a second line.
TEST(PredictListingBlock, BannersTablesAndLongVarianceRows) {
  ERROR_HANDLER eh;
  EHT_INITIALISE(eh);
  OUTPUT_TABLE_STORE store;
  auto small_table = [&](const std::string& name, wp value) {
    const i8 it = OTST_REGISTER_TABLE(store, eh);
    OUTPUT_TABLE& tab = *store.table(it);
    OTT_INITIALISE(tab, eh, name);
    OTT_ADD_COLUMN(tab, eh, ot_col_type_real, "V", {.name = name, .fmt = "F6.1"});
    OTT_NEXT_ROW(tab, eh);
    OTT_SET_REAL_VALUES(tab, eh, value);
    return it;
  };
  // The main table is registered first but has to be printed last, so the expected text shows that
  // the order comes from the listing and not from the store. The values 1, 2 and 3 tell the tables
  // apart.
  const i8 main = small_table("TABLE_PREDICT_12", 1.0), m1 = small_table("TABLE_PREDICT_MARGIN_12_1", 2.0),
           m2 = small_table("TABLE_PREDICT_MARGIN_12_2", 3.0);
  const i8 var = OTST_REGISTER_TABLE(store, eh);
  // Row i of the packed table holds a value and i covariances, so five rows take 2 + 3 + 4 + 5 + 6
  // = 20 numbers. The last row has six, one more than fits on a line, which puts 20 on a line of
  // its own.
  OTT_INITIALISE(*store.table(var), eh, "TABLE_PREDICT_VAR_12", {.nrows = 20, .type = ott_type_packed_sym_mtx});
  OTT_ADD_COLUMN(*store.table(var), eh, ot_col_type_real, "VALUES", {.name = "Var(PV)", .fmt = "F3.0"});
  std::vector<wp> values(20);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<wp>(i + 1);
  OTT_SET_COLUMN_REAL_WP(*store.table(var), eh, 1, values);
  OTT_ADD_FOOTNOTE(*store.table(var), eh, "1 nonestimable predictions omitted", tft_warning);
  ASSERT_FALSE(eh.terminate);

  // Prints a table alone with the general printer. Using that as the expected text limits this
  // test to what the block adds around the tables: the banner, the blank lines and the order. The
  // local error handler keeps these prints from affecting `eh`.
  auto printed = [&](const OUTPUT_TABLE& tab) {
    return testunit::unit_text(UNIT, [&] {
      ERROR_HANDLER local;
      EHT_INITIALISE(local);
      OTT_PRETTY_PRINT(tab, local, {.unit = UNIT});
    });
  };
  PREDICT_STATEMENT_NOTES notes;
  const std::vector<std::string> names{"A"};
  const std::string text = testunit::unit_text(UNIT, [&] {
    L_DUMP_PREDICT_TABLES(eh, {.unit = UNIT, .s = 12, .label_number = 2, .label_text = "Cycle 2   ", .notes = notes,
                               .names = names, .store = store, .margin1 = m1, .margin2 = m2, .table = main});
  });
  // With a label the banner has four groups of dashes on each side instead of six. The variance
  // table was given no title, so its rows follow the blank line directly, and its warning footnote
  // gains the prefix "Warning: ".
  const std::string expected = "\n ---- ---- ---- ----   12 Cycle 2  ---- ---- ---- ----\n\n" +
                               printed(*store.table(m1)) + "\n" + printed(*store.table(m2)) + "\n" +
                               printed(*store.table(main)) +
                               "\n"
                               " 1.  2.\n"
                               " 3.  4.  5.\n"
                               " 6.  7.  8.  9.\n"
                               "10. 11. 12. 13. 14.\n"
                               "15. 16. 17. 18. 19.\n"
                               "20.\n"
                               "Warning: 1 nonestimable predictions omitted\n";
  EXPECT_EQ(text, expected);
  EXPECT_FALSE(eh.terminate);

  // With no notes, lists or tables only the banner is left, without headings for the empty
  // averaging sets.
  PREDICT_STATEMENT_NOTES empty;
  OUTPUT_TABLE_STORE none;
  EXPECT_EQ(testunit::unit_text(UNIT, [&] {
              L_DUMP_PREDICT_TABLES(eh, {.unit = UNIT, .s = 3, .notes = empty, .names = names, .store = none});
            }),
            "\n ---- ---- ---- ---- ---- ----    3  ---- ---- ---- ---- ---- ----\n");
}

}  // namespace
}  // namespace miv
