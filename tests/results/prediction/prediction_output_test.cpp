// Back-transformation of predicted values, labels of predicted cells, and the
// columns and margin tables of the prediction output tables.  Expected
// values are the link formulas evaluated here with std::exp / std::erfc.
#include "results/prediction/prediction_output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/base/kinds.hpp"
#include "prediction_table_fixture.hpp"
#include "core/text/value_to_text.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "output/tables/title_footnote_type.hpp"
#include "../report_files.hpp"

namespace miv {
namespace {

// The expected values of codes 2, 3 and 4 come from these three inverse links, evaluated
// separately from the function under test.
wp logistic(wp x) { return 1.0 / (1.0 + std::exp(-x)); }
// Going through erfc(-x / sqrt 2) instead of 1 - erfc keeps the relative precision of small
// lower-tail probabilities such as phi(-2.5).
wp phi(wp x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
wp cloglog(wp t) { return 1.0 - std::exp(-std::exp(t)); }

// Away from the guards, the approximate standard error is half the distance between the
// back-transformed eta + se and eta - se. For code 6 at eta 2, se 0.5 that is (2.5^2 - 1.5^2) / 2
// = 2, beside a value of 4. The remaining rows sit on or just past a limit, so moving a limit or
// changing < to <= shows up here.
TEST(PredictionRetransform, EveryCodeAndGuard) {
  struct Case {
    i8 code;
    wp eta, se, p, c;
    // A tolerance of 0 asks for exact equality, which suits the fixed results the guards return.
    // The computed results allow for rounding.
    wp mu, a, tol;
    const char* what;
  };
  // exp(38) is about 3e16, where neighbouring doubles are 4 apart, so the tolerance of that row is
  // scaled by e38. An absolute 1e-15 could not absorb any rounding.
  const wp e38 = std::exp(38.0);
  // The limits differ by code. Logit returns constants outside -15 to 15 but uses the formula at
  // -15 itself. Complementary log-log moves eta to 2.5 or -11 and then applies se around the moved
  // value, so eta 5 with se 0.2 uses 2.7 and 2.3. Log gives zeros already at 38, while power 0
  // still evaluates there and gives zeros at 38.5. Power 0.5 with offset 1 takes eta 3 to 3^2 - 1
  // = 8.
  const Case cases[] = {
      {2, -20.0, 1.0, 1.0, 0.0, 3e-7, 0.0, 0.0, "logit below -15"},
      {2, 20.0, 1.0, 1.0, 0.0, 0.9999997, 0.0, 0.0, "logit above 15"},
      {2, 0.0, 1.0, 1.0, 0.0, 0.5, 0.2310586, 1e-7, "logit at 0"},
      {2, 0.0, 1.0, 1.0, 0.0, 0.5, (logistic(1.0) - logistic(-1.0)) / 2.0, 1e-15, "logit formula"},
      {2, -15.0, 0.5, 1.0, 0.0, logistic(-15.0), (logistic(-14.5) - logistic(-15.5)) / 2.0, 1e-15, "logit at -15"},
      {3, 0.7, 0.4, 1.0, 0.0, phi(0.7), (phi(1.1) - phi(0.3)) / 2.0, 1e-8, "probit"},
      {3, -2.3, 0.2, 1.0, 0.0, phi(-2.3), (phi(-2.1) - phi(-2.5)) / 2.0, 1e-8, "probit lower tail"},
      {4, 0.3, 0.2, 1.0, 0.0, cloglog(0.3), (cloglog(0.5) - cloglog(0.1)) / 2.0, 1e-15, "cloglog"},
      {4, 5.0, 0.2, 1.0, 0.0, cloglog(2.5), (cloglog(2.7) - cloglog(2.3)) / 2.0, 1e-15, "cloglog above 2.5"},
      {4, -20.0, 0.2, 1.0, 0.0, cloglog(-11.0), (cloglog(-10.8) - cloglog(-11.2)) / 2.0, 1e-20, "cloglog below -11"},
      {5, 1.5, 0.1, 1.0, 0.0, std::exp(1.5), (std::exp(1.6) - std::exp(1.4)) / 2.0, 1e-13, "log"},
      {5, 38.0, 0.1, 1.0, 0.0, 0.0, 0.0, 0.0, "log at 38"},
      {5, -38.0, 0.1, 1.0, 0.0, 0.0, 0.0, 0.0, "log at -38"},
      {6, -1.0, 0.3, 1.0, 0.0, 0.0, 0.09, 1e-15, "sqrt at -1"},
      {6, 0.0, 0.3, 1.0, 0.0, 0.0, 0.09, 1e-15, "sqrt at 0"},
      {6, 2.0, 0.5, 1.0, 0.0, 4.0, 2.0, 1e-15, "sqrt at 2"},
      {7, 4.0, 1.0, 1.0, 0.0, 0.25, (1.0 / 3.0 - 1.0 / 5.0) / 2.0, 1e-15, "inverse"},
      {11, 3.0, 4.0, 0.5, 1.0, 8.0, 0.0, 1e-15, "power: eta within se"},
      {11, -1.0, 4.0, 0.5, 1.0, 0.0, 16.0, 1e-15, "power: eta not positive"},
      {11, 5.0, 1.0, 0.5, 1.0, 24.0, (36.0 - 16.0) / 2.0, 1e-13, "power above se"},
      {11, 38.0, 0.1, 0.0, 2.0, e38 - 2.0, (std::exp(38.1) - std::exp(37.9)) / 2.0, 1e-15 * e38, "power 0 at 38"},
      {11, 38.5, 0.1, 0.0, 2.0, 0.0, 0.0, 0.0, "power 0 above 38"},
      {1, 2.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0, "identity"},
      {8, 2.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0, "code 8"},
      {12, 2.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0, "code 12"},
  };
  for (const Case& c : cases) {
    // Both start at -1, a value no row expects, so a code that leaves its outputs unwritten fails
    // even where zeros are wanted.
    wp mu = -1.0, a = -1.0;
    const wp r = L_RETRANSFORM(c.code, c.eta, c.se, c.p, c.c, mu, a);
    EXPECT_NEAR(mu, c.mu, c.tol) << c.what;
    EXPECT_NEAR(a, c.a, c.tol) << c.what;
    // The return value repeats the approximate standard error, so callers may use either one.
    EXPECT_EQ(r, a) << c.what;
  }
}

// The model's labelling tables.  Factor-table entries: 1 the traits (-8),
// 2 a numeric variable (field 1), 3 a labelled factor (field 2, label set 1),
// 4 integer levels (field 3, set 2), 5 a recoded labelled factor (field 4,
// set 3), 6 identifiers (field 5), 7 a marker map (field 6), 8 and 9 the
// response variates.  The data key of each is its field + 1.
struct LabelModel {
  // Stored by columns, four numbers to an entry. Row 3 holds the field, and the traits' -1 there
  // becomes data key 0 once 1 is added.
  fmatrix<i8> inter{std::vector<i8>{-8, 0, -1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0,
                                    0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0},
                    4, 9};
  // One code per entry: a positive number picks a column of sets, -1 picks the identifiers, and 0
  // leaves the level as a plain number.
  std::vector<i2> codings{0, 0, 1, 2, 3, -1, 0, 0, 0};
  // offset, -, recode offset, -, kind
  fmatrix<i8> sets{std::vector<i8>{0, 0, -1, 0, 1, 0, 0, -1, 0, 2, 10, 0, 2, 0, 1}, 5, 3};
  // The empty first list puts 10, 20, 30 in second place, where entry 4 finds them; its level 2
  // therefore reads 20.
  std::vector<fvector<i8>> lists{fvector<i8>(), fvector<i8>(std::vector<i8>{10, 20, 30})};
  // The first ten texts serve set 1 and the rest serve set 3 through its offset of 10. Levels 3
  // and 4 of set 1 are NA and NA1NA, which row labels replace by Level_3 and Level_4.
  std::vector<std::string> pool{"a1", "a2", "NA", "NA1NA", "a5", "NA", "NA", "x", "x", "x",
                                "r1  ", "r2", "r3", "r4", "r5", "r6"};
  std::vector<i8> recode{0, 0, 0, 0, 0, 5};
  std::vector<i8> ids{77, 1234, 99};
  // Members initialise in the order they are declared, so this one has to stay below the tables it
  // is built from.
  FACTOR_LEVEL_TABLES levels{.inter = inter, .codings = codings, .label_sets = sets, .level_lists = lists,
                             .labels = pool, .recode = recode, .identifiers = ids, .identifier_mode = 1,
                             .identifier_count = 3};
  // Some names carry trailing blanks on purpose; the expected labels, headings and messages are
  // without them.
  std::vector<std::string> names{"Trait", "height  ", "Variety", "Dose", "Block", "Sire", "Pos", "y1", "y2  "};
  std::vector<i8> responses{8, 9};
  // Block 0 (columns 1-7): factor-table entry, data key.  Column 8 is the
  // marker map's column in a statement block: its values start at 9, 3 x 3.
  fmatrix<i8> prdfac{std::vector<i8>(8 * 8, 0), 8, 8};
  fvector<wp> pvals{std::vector<wp>(20, 0.0)};
  LabelModel() {
    for (i8 j = 1; j <= 7; ++j) {
      prdfac(1, j) = j;
      prdfac(2, j) = inter(3, j) + 1;
    }
    prdfac(1, 8) = 7;
    prdfac(2, 8) = 9;
    prdfac(3, 8) = 9;
  }
  // By default the marker map is off, so entry 7 is treated like any other factor. With it on,
  // column 8 says where the map's weights lie in PVALS and h is the position that weights are
  // measured from.
  PREDICT_LABEL_TABLES tables(bool marker = false, wp h = 0.0) const {
    return {.levels = levels, .FACTOR = names, .responses = responses, .trait_name = "Trait  ", .PRDFAC = prdfac,
            .PVALS = pvals, .marker_map = marker, .marker_column = 8, .first_map_position = h};
  }
};

struct Labelled {
  std::string label;
  // No data key is negative, so -5 remains visible if the call does not set the position.
  i8 position = -5;
};

// The slot is a column of PRDFAC. The cell is passed by non-const reference because a marker-map
// label writes the position back into it. The two running counters are dropped here, so calls that
// depend on them have to use L_NEW_FLNAME directly.
Labelled label_of(ERROR_HANDLER& eh, const PREDICT_LABEL_TABLES& t, i8 slot, std::vector<wp>& cell,
                  std::optional<i8> level = std::nullopt) {
  Labelled out;
  i8 u = 0, k = 0;
  // The old text makes an expected empty label meaningful: the call must have cleared it.
  out.label = "stale";
  L_NEW_FLNAME(eh, t, slot, out.position, u, k, out.label, cell, level);
  return out;
}

// Covers one route per kind of coding. A number close to an integer prints as that integer, so
// 12.0000001 gives 12 while 12.5 keeps its fraction.
TEST(PredictionLabels, RowLabelsByCoding) {
  LabelModel m;
  const PREDICT_LABEL_TABLES t = m.tables();
  struct Case {
    i8 slot;
    wp value;
    std::string label;
  };
  const Case cases[] = {
      {2, 12.0000001, "12"},
      {2, 12.5, "12.5"},
      {2, -3.0, "-3"},
      {3, 1.0, "a1"},
      {3, 3.0, "Level_3"},
      {3, 4.0, "Level_4"},       // NA1NA
      {4, 2.0, "20"},            // integer levels 10, 20, 30
      {5, 4.0, "r5"},            // recode(4 + 2) = 5 of the set at offset 10
      {6, 2.0, "        1234"},  // identifier 2, right-aligned in 12
      {1, 1.0, "y1"},
      {1, 1.6, "y2"},            // nearest variate, trailing blanks trimmed
  };
  for (const Case& c : cases) {
    ERROR_HANDLER eh;
    EHT_INITIALISE(eh);
    std::vector<wp> cell(10, PREDICT_NO_VALUE);
    const i8 p = m.inter(3, c.slot);
    // Only the factor's own data key gets a value. Slot 3 has field 2 and so reads cell 3; a
    // lookup at another key would meet PREDICT_NO_VALUE.
    cell[static_cast<std::size_t>(c.slot == 1 ? 0 : p + 1)] = c.value;
    const Labelled r = label_of(eh, t, c.slot, cell);
    EXPECT_EQ(r.label, c.label) << c.slot << " " << c.value;
    EXPECT_EQ(eh.n_messages, 0);
    if (c.slot != 1) {
      EXPECT_EQ(r.position, p + 1);
    }
  }
}

TEST(PredictionLabels, MissingValuesAndOutOfRangeTraits) {
  LabelModel m;
  const PREDICT_LABEL_TABLES t = m.tables();
  {
    // No value: the level number supplied, else the internal message.
    ERROR_HANDLER eh;
    EHT_INITIALISE(eh);
    std::vector<wp> cell(10, PREDICT_NO_VALUE);
    // The supplied level goes through the same coding as a cell value: 2 becomes a2 for the
    // labelled factor, while 7 stays a number for the numeric one.
    EXPECT_EQ(label_of(eh, t, 3, cell, 2).label, "a2");
    EXPECT_EQ(label_of(eh, t, 2, cell, 7).label, "7");
    EXPECT_EQ(eh.n_messages, 0);
    const Labelled r = label_of(eh, t, 3, cell);
    EXPECT_EQ(r.label, "");
    // ASSERT ends the test when the count is wrong, so messages[0] is not read from an empty list.
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.messages[0].etype, ETYPE_INTERNAL);
    EXPECT_EQ(eh.messages[0].message, "was expecting a lvl_id to be supplied: address = 3");
  }
  // With two variates the nearest number must be 1 or 2. 3 is too high and 0.4 rounds to 0,
  // whereas 1.6 in the test above still finds y2. The message quotes the value as given, not
  // rounded.
  for (const auto& [value, text] : std::vector<std::pair<wp, std::string>>{{3.0, "3"}, {0.4, "0.4"}}) {
    // Each value needs a fresh handler, since the error sets terminate and adds to the message
    // count.
    ERROR_HANDLER eh;
    EHT_INITIALISE(eh);
    std::vector<wp> cell(10, PREDICT_NO_VALUE);
    cell[0] = value;
    EXPECT_EQ(label_of(eh, t, 1, cell).label, "");
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.messages[0].message, "the value,  " + text +
                                          ", supplied for Trait is out of range, expected a value between 1 and 2");
    EXPECT_EQ(eh.messages[0].etype, ETYPE_ERROR);
    EXPECT_EQ(eh.messages[0].ecode, ehc_invalid_syntax);
    EXPECT_TRUE(eh.terminate);
  }
}

// A marker map of three positions 10, 12 and 15 from h = 10: PVALS holds
// three zeros, the three row divisors and the 3 x 3 weights; the cell value
// of a level is its weight for the first map position.
TEST(PredictionLabels, MarkerMapWeightsBackToPositions) {
  LabelModel m;
  const wp h = 10.0;
  const wp position[] = {10.0, 12.0, 15.0}, divisor[] = {2.0, 4.0, 5.0};
  for (i8 j = 0; j < 3; ++j) m.pvals(6 + j) = divisor[j];  // zeros at 3..5, divisors 6..8, weights from 9
  const PREDICT_LABEL_TABLES t = m.tables(true, h);
  ERROR_HANDLER eh;
  EHT_INITIALISE(eh);
  // Both counters live outside the loop because they carry over between calls. k comes back as 7,
  // 8 and 9, one past the divisor just used, so the levels have to be labelled in map order.
  i8 u = 0, k = 0;
  for (i8 j = 0; j < 3; ++j) {
    std::vector<wp> cell(10, PREDICT_NO_VALUE);
    // The label call inverts this: multiply by the divisor, take the log, divide by -2 and add h.
    // For position 12 the cell is exp(-4) / 4, and the way back gives exp(-4), -4, 2 and finally
    // 12.
    cell[7] = std::exp(-2.0 * (position[j] - h)) / divisor[j];
    std::string label;
    i8 at = 0;
    L_NEW_FLNAME(eh, t, 7, at, u, k, label, cell);
    EXPECT_EQ(label, INTEGER_I8B_TO_STRING(static_cast<i8>(position[j])));
    // The cell now holds the position in place of the weight.
    EXPECT_NEAR(cell[7], position[j], 1e-12);
    EXPECT_EQ(u, 3);
    EXPECT_EQ(k, 7 + j);
  }
  EXPECT_EQ(eh.n_messages, 0);
}

// Unlike row labels, these texts keep NA as it stands for levels within the labelled count. Past
// that count a plain NA is numbered from its end, so level 7 with 5 labelled gives Factor_2. NA1NA
// is kept even past the count, as level 4 with 2 labelled shows.
TEST(PredictionLabels, NoteLevelTexts) {
  LabelModel m;
  struct Case {
    i8 f, n, labelled;
    std::string text;
  };
  const Case cases[] = {
      {3, 3, 5, "NA"},  {3, 7, 5, "Factor_2"}, {3, 4, 2, "NA1NA"}, {3, 2, 5, "a2"},
      {4, 3, 0, "30"},  {5, 4, 0, "r5"},       {6, 2, 0, "        1234"}, {2, 9, 0, "9"},
  };
  for (const Case& c : cases) EXPECT_EQ(L_FACTOR_LEVEL_TEXT(c.f, c.n, m.levels, c.labelled), c.text) << c.f << " " << c.n;
}

struct ColumnHead {
  std::string tag, name, fmt;
  i8 type;
};

// An unset tag, name or format is read as an empty string, so a column missing one fails the
// comparison rather than throwing. Columns count from 1.
std::vector<ColumnHead> heads(const OUTPUT_TABLE& t) {
  std::vector<ColumnHead> out;
  for (i8 j = 1; j <= t.cinfo.ncol; ++j) {
    const auto& c = t.cinfo.column(j);
    out.push_back({c.tag.value_or(""), c.name.value_or(""), c.fmt.value_or(""), c.type});
  }
  return out;
}

TEST(PredictionTables, LabelAndTailColumns) {
  // Row 1 holds the decimals of each statement, and the four columns cover its cases: -1 falls
  // back to F15.4, 2 gives F15.2, 12 switches to G15.8 and 0 gives F15.0.
  fmatrix<i8> prdctl(std::vector<i8>(18 * 4, 0), 18, 4);
  prdctl(1, 1) = -1;
  prdctl(1, 2) = 2;
  prdctl(1, 3) = 12;
  prdctl(1, 4) = 0;
  {
    ERROR_HANDLER eh;
    EHT_INITIALISE(eh);
    OUTPUT_TABLE t;
    OTT_INITIALISE(t, eh, "TABLE_PREDICT_1");
    const std::vector<std::string> names{"Variety  ", "Nitrogen", "Block"};
    // The label columns are defined first, so the value columns follow them: three labels plus
    // VALUE, SE and ECODE make six. The identity code adds no retransformed pair.
    L_DEFINE_LABEL_COLUMNS(eh, t, names);
    L_DEFINE_TAIL_COLUMNS(eh, t, 1, 1.0, 0.0, 1, prdctl);
    const std::vector<ColumnHead> h = heads(t);
    ASSERT_EQ(h.size(), 6U);
    EXPECT_EQ(h[0].tag, "LABEL_1");
    EXPECT_EQ(h[0].name, "Variety");
    EXPECT_EQ(t.cinfo.column(1).justify, 1);
    EXPECT_EQ(h[2].tag, "LABEL_3");
    EXPECT_EQ(h[3].tag, "VALUE");
    EXPECT_EQ(h[3].name, "Predicted_Value");
    EXPECT_EQ(h[3].fmt, "F15.4");
    EXPECT_EQ(h[4].tag, "SE");
    EXPECT_EQ(h[5].tag, "ECODE");
    EXPECT_EQ(h[5].fmt, "A1");
    EXPECT_EQ(h[5].type, ot_col_type_string);
    EXPECT_EQ(t.nfootnotes, 0);
  }
  struct Case {
    i8 code, s;
    std::string word, fmt;
    // Five where the code has a back-transformation, three for code 8, which has none.
    std::size_t ncol;
  };
  const Case cases[] = {
      {2, 2, "Logit", "F15.2", 5},      {3, 3, "Probit", "G15.8", 5},   {4, 4, "CompLogLog", "F15.0", 5},
      {5, 1, "Logarithm", "F15.4", 5},  {6, 1, "SquareRoot", "F15.4", 5}, {7, 1, "Inverse", "F15.4", 5},
      {8, 1, "Predicted", "F15.4", 3},  {11, 1, "Power", "F15.4", 5},
  };
  for (const Case& c : cases) {
    ERROR_HANDLER eh;
    EHT_INITIALISE(eh);
    OUTPUT_TABLE t;
    OTT_INITIALISE(t, eh, "TABLE_PREDICT_2");
    L_DEFINE_TAIL_COLUMNS(eh, t, c.code, 0.5, 1.0, c.s, prdctl);
    const std::vector<ColumnHead> h = heads(t);
    ASSERT_EQ(h.size(), c.ncol) << c.code;
    // Listed in column order, so a three-column table is checked against the first three. The name
    // of VALUE is left blank because it is built from the word of the link.
    const char* expected[][2] = {{"VALUE", ""}, {"SE", "Standard_Error"}, {"ECODE", "Ecode"},
                                 {"RETRANS_VALUE", "Retransformed_value"}, {"APPROX_SE", "approx_SE"}};
    for (std::size_t j = 0; j < h.size(); ++j) {
      EXPECT_EQ(h[j].tag, expected[j][0]);
      EXPECT_EQ(h[j].name, j == 0 ? c.word + "_Value" : std::string(expected[j][1]));
      EXPECT_EQ(h[j].fmt, j == 2 ? "A1" : c.fmt);
    }
    if (c.code == 11) {
      ASSERT_EQ(t.nfootnotes, 1);
      // The offset 1 and the power 0.5 passed above are both printed in the note.
      EXPECT_EQ(*(*t.footnotes)[0].txt, "assuming power transformation was (Y+ 1)^0.5");
      EXPECT_EQ((*t.footnotes)[0].type, tft_info);
    } else {
      EXPECT_EQ(t.nfootnotes, 0);
    }
  }
}

// A statement whose margin factor is the labelled Variety (entry 3, data
// key 3) with prediction values 1, 3, 2 at PVALS 5..7.
struct MarginRun {
  LabelModel m;
  ERROR_HANDLER eh;
  OUTPUT_TABLE_STORE store;
  fmatrix<i8> prdctl{std::vector<i8>(18 * 2, 0), 18, 2};
  std::vector<wp> cell = std::vector<wp>(10, PREDICT_NO_VALUE);
  bool N = false;
  MarginRun() {
    EHT_INITIALISE(eh);
    // Three decimals for statement 2, the statement save() uses, which gives F15.3.
    prdctl(1, 2) = 3;
    // The order 1, 3, 2 differs from the level numbers, so a label made from the level's position
    // instead of its value is caught.
    m.pvals(5) = 1.0;
    m.pvals(6) = 3.0;
    m.pvals(7) = 2.0;
  }
  // The first half of margins holds the predicted values and the second half their variances,
  // hence the variance position of size / 2. F to G is the range of levels this margin covers. The
  // result refers to a table inside store, so it must not outlive the MarginRun.
  const OUTPUT_TABLE& save(i8 code, const std::vector<wp>& margins, const std::vector<i8>& status, i8 F, i8 G,
                           i8 k = 1, wp power = 1.0, wp offset = 0.0) {
    const PREDICT_LABEL_TABLES labels = m.tables(true, 3.0);  // the marker map does not reach margins
    const i8 it = OTST_REGISTER_TABLE(store, eh);
    L_SAVE_MARGIN_TABLE(eh, *store.table(it),
                        {.k = k, .s = 2, .F = F, .G = G, .margins = margins,
                         .variance_position = static_cast<i8>(margins.size() / 2), .status = status, .X = 4,
                         .factor_entry = 3, .column = 3, .code = code, .power = power, .offset = offset,
                         .PRDCTL = prdctl, .N_flag = N, .labels = labels, .cell = cell});
    return *store.table(it);
  }
};

using test_prediction::footnotes;
using test_prediction::strings;

TEST(PredictionTables, MarginRowsOfPositiveVariance) {
  MarginRun x;
  // Three levels: the middle one has variance 0 and no row.
  const std::vector<wp> margins{1.5, 2.5, -0.5, 0.04, 0.0, 0.25};
  // Status 1 is written as E and 0 as N; writing an N also raises the flag N.
  const OUTPUT_TABLE& t = x.save(5, margins, {1, 1, 0}, 1, 3);
  EXPECT_FALSE(x.eh.terminate);
  EXPECT_EQ(*t.name, "TABLE_PREDICT_MARGIN_2_1");
  const std::vector<ColumnHead> h = heads(t);
  ASSERT_EQ(h.size(), 6U);
  EXPECT_EQ(h[0].tag, "LABEL");
  EXPECT_EQ(h[0].name, "Variety");
  EXPECT_EQ(h[1].name, "Logarithm_Value");
  EXPECT_EQ(h[1].fmt, "F15.3");
  ASSERT_EQ(t.nrows, 2);
  // The allocation is cut down to the two rows kept out of three levels.
  EXPECT_EQ(t.alloc_nrows, 2);
  // The second row is level 3, whose value is 2, so skipping the middle level must also skip its
  // label and status.
  EXPECT_EQ(strings(t, 1), (std::vector<std::string>{"a1", "a2"}));  // values 1 and 2 of PVALS 5..7
  EXPECT_EQ(strings(t, 2), (std::vector<std::string>{"E", "N"}));
  EXPECT_TRUE(x.N);
  const wp value[] = {1.5, -0.5}, se[] = {0.2, 0.5};
  for (i8 r = 1; r <= 2; ++r) {
    const wp v = value[r - 1], s = se[r - 1];
    // real_col counts the real columns alone, so ECODE, which stands between SE and the
    // retransformed value, does not shift the numbers.
    EXPECT_DOUBLE_EQ(t.real_col(1, r), v);
    EXPECT_DOUBLE_EQ(t.real_col(2, r), s);
    EXPECT_DOUBLE_EQ(t.real_col(3, r), std::exp(v));
    EXPECT_DOUBLE_EQ(t.real_col(4, r), (std::exp(v + s) - std::exp(v - s)) / 2.0);
  }
  EXPECT_EQ(footnotes(t), (std::vector<std::string>{"overall standard error of difference not available"}));
  EXPECT_EQ((*t.footnotes)[0].type, tft_sed);
}

// Two ways to end up empty: both variances are zero, or the range runs from 3 to 2. Either way the
// table keeps its name and footnotes, with the power note ahead of the one on differences.
TEST(PredictionTables, MarginWithoutRows) {
  for (const bool empty_range : {false, true}) {
    MarginRun x;
    const std::vector<wp> margins{1.0, 2.0, 0.0, 0.0};
    const OUTPUT_TABLE& t = empty_range ? x.save(11, margins, {1, 1}, 3, 2, 2, 0.5, 1.0)
                                        : x.save(11, margins, {1, 1}, 1, 2, 2, 0.5, 1.0);
    EXPECT_FALSE(x.eh.terminate);
    EXPECT_EQ(*t.name, "TABLE_PREDICT_MARGIN_2_2");
    EXPECT_EQ(t.nrows, 0);
    EXPECT_FALSE(x.N);
    EXPECT_EQ(footnotes(t), (std::vector<std::string>{"assuming power transformation was (Y+ 1)^0.5",
                                                      "overall standard error of difference not available"}));
  }
}

// Margin levels of a numeric factor are labelled by their own values even
// in a marker-map statement, and a second margin's labels start at its own
// first value.
TEST(PredictionTables, SecondMarginOfANumericFactor) {
  MarginRun x;
  // Levels 3 and 4 belong to this margin: values 4 and 5, with variances at 4 + 3 and 4 + 4. The
  // zeros belong to levels 1 and 2.
  const std::vector<wp> margins{0.0, 0.0, 4.0, 5.0, 0.0, 0.0, 1.0, 1.0};
  x.m.pvals(5) = 2.5;
  x.m.pvals(6) = 7.0;
  const PREDICT_LABEL_TABLES labels = x.m.tables(true, 3.0);
  const i8 it = OTST_REGISTER_TABLE(x.store, x.eh);
  L_SAVE_MARGIN_TABLE(x.eh, *x.store.table(it),
                      {.k = 2, .s = 1, .F = 3, .G = 4, .margins = margins, .variance_position = 4,
                       .status = std::vector<i8>{1, 1, 1, 1}, .X = 4, .factor_entry = 2, .column = 2, .code = 1,
                       .PRDCTL = x.prdctl, .N_flag = x.N, .labels = labels, .cell = x.cell});
  const OUTPUT_TABLE& t = *x.store.table(it);
  EXPECT_FALSE(x.eh.terminate);
  EXPECT_EQ(heads(t).size(), 4U);
  // Level 3 takes its label from PVALS 5 and not 7, since label places count from F.
  EXPECT_EQ(strings(t, 1), (std::vector<std::string>{"2.5", "7"}));
  EXPECT_EQ(t.real_col(1, 1), 4.0);
  EXPECT_EQ(t.real_col(1, 2), 5.0);
}

// The margin table through the output calls: JSON values of its columns,
// a non-finite retransformed value as null.
TEST(PredictionTables, MarginTableAsJson) {
  MarginRun x;
  const std::vector<wp> margins{0.0, 2.0, 0.01, 0.25};  // inverse link at 0 gives an infinite value
  x.save(7, margins, {1, 0}, 1, 2);
  ASSERT_FALSE(x.eh.terminate);
  const std::string id = "TABLE_PREDICT_MARGIN_2_1";
  // The name after the colon selects a single column. The second level has value 3, whose pool
  // text is NA, hence Level_3.
  EXPECT_EQ(test::compact_json(OTST_OUTPUT_JSON(x.store, x.eh, id + ":LABEL")), R"({"LABEL":["a1","Level_3"]})");
  EXPECT_EQ(test::compact_json(OTST_OUTPUT_JSON(x.store, x.eh, id + ":ECODE")), R"({"ECODE":["E","N"]})");
  // 1 / 0 is infinite and JSON has no number for it, while 1 / 2 prints as 0.5. The infinite value
  // leaves the handler without a terminating error.
  EXPECT_EQ(test::compact_json(OTST_OUTPUT_JSON(x.store, x.eh, id + ":RETRANS_VALUE")),
            R"({"RETRANS_VALUE":[null,0.5]})");
  EXPECT_FALSE(x.eh.terminate);
}

}  // namespace
}  // namespace miv
