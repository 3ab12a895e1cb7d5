/*
 * Checks the scaling of marker data against figures worked out from small genotype tables.
 * read_and_scale writes a table as a marker file, reads every record into md and then calls
 * L_MARKER_SCALING; tests that need other settings do these steps themselves, and the histogram
 * test calls L_MARKER_COLUMN_STATS alone. dense_stats gives the expected sums in double precision,
 * while the stored codes count in single-precision steps of 0.01, so those comparisons allow a
 * small difference. Starting weights can also come from a .mef file named after the root passed
 * in.
 */
#include "relmat/genomic/marker_scaling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../marker_fixture.hpp"

namespace miv {
namespace {

using TABLE = std::vector<std::vector<double>>;  // genotypes by markers; NAN for a missing value

class MarkerScaling : public testing_markers::MarkerFile {
 protected:
  // Writes the table as a marker file, reads every record, then scales.
  void read_and_scale(const TABLE& values, i8 smode = 8, i8 method = 0, std::string root = "") {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
      text += std::to_string(i + 1);
      for (const double v : values[i]) {
        char field[32];
        if (std::isnan(v)) {
          std::snprintf(field, sizeof field, " NA");
        } else {
          std::snprintf(field, sizeof field, " %.6g", v);
        }
        text += field;
      }
      text += "\n";
    }
    open(text, static_cast<i8>(values[0].size()), static_cast<i8>(values.size()), smode);
    // These are set after open and before the scaling that uses them. centre counts in hundredths,
    // so 100 gives centres of 1.0.
    md.method = method;
    md.centre = 100;
    md.mdfoffset = 2;
    // A failed ASSERT leaves this helper only, before the scaling is run; the test that called it
    // goes on.
    for (i8 r = 1; r <= md.ids; ++r) ASSERT_EQ(read(r), 0);
    if (root.empty()) root = dir.file("run");
    L_MARKER_SCALING(rs, eh, md, root);
  }
};

// Means on the 0 to 2 scale, 2p(1-p) and their sums formed from the table.
struct DENSE {
  std::vector<double> mean, het;
  double sum_het = 0.0, sum_het2 = 0.0;
};
// Needs at least one row. The mean is halved because a genotype counts two alleles: 0, 1, 2, 1 has
// mean 1, p 0.5 and 2p(1-p) 0.5. A marker with no values takes mean 1, so it still adds 0.5 to
// sum_het.
DENSE dense_stats(const TABLE& values) {
  DENSE d;
  for (std::size_t j = 0; j < values[0].size(); ++j) {
    double s = 0.0;
    int c = 0;
    for (const auto& row : values)
      if (!std::isnan(row[j])) s += row[j], ++c;
    const double m = c == 0 ? 1.0 : s / c;
    const double p = m / 2.0;
    d.mean.push_back(m);
    d.het.push_back(2.0 * p * (1.0 - p));
    d.sum_het += 2.0 * p * (1.0 - p);
    d.sum_het2 += std::pow(2.0 * p * (1.0 - p), 2);
  }
  return d;
}

const double NA = NAN;

TEST_F(MarkerScaling, MeansHeterozygositiesAndSumsMatchADenseComputation) {
  const TABLE values = {{0, 2, NA, 1, 0}, {1, 2, NA, 1, 1}, {2, 1, NA, NA, 2}, {1, 2, NA, 0, 0}, {0, 0, NA, 2, 1}};
  read_and_scale(values);
  ASSERT_FALSE(eh.terminate);
  const DENSE d = dense_stats(values);
  for (i8 j = 1; j <= 5; ++j) {
    EXPECT_NEAR(md.het(j), d.het[static_cast<std::size_t>(j - 1)], 1e-6) << j;
    EXPECT_EQ(md.centres(j), 1.0);
  }
  // The markers add 0.48 + 0.42 + 0.5 + 0.5 + 0.48 = 2.38, where marker 3, with no values at all,
  // counts with 0.5.
  EXPECT_NEAR(md.sum_het, d.sum_het, 1e-6);
  EXPECT_NEAR(md.sum_het2, d.sum_het2, 1e-6);
  // 0, 1, 2, 1 over the first four genotypes: mean 1 and het 0.5 at once.
  // Codes count in steps of 0.01 in single precision.
  EXPECT_NEAR(md.het(1), 0.48, 1e-7);  // (0 + 1 + 2 + 1 + 0) / 5 = 0.8: (2 - 0.8) * 0.8 / 2
  // Missing values take the code of the marker's mean; all missing: code 100.
  for (i8 i = 1; i <= 5; ++i) EXPECT_EQ(MDT_GET_CODE(md, 3, i), 100);
  EXPECT_EQ(MDT_GET_CODE(md, 4, 3), 100);  // mean (1 + 1 + 0 + 2) / 4 = 1
  // The lowest mean is 4 / 5 = 0.8, of markers 1 and 5, and the highest is 7 / 5 = 1.4, of marker
  // 2. The expected values use the single-precision 0.01 as well, since equality would fail with a
  // double 0.01.
  EXPECT_EQ(rs.low_mean, static_cast<double>(0.01F) * 80.0);
  EXPECT_EQ(rs.high_mean, static_cast<double>(0.01F) * 140.0);
  const std::vector<std::string> notes = messages(ETYPE_NOTE);
  ASSERT_GE(notes.size(), 3U);
  EXPECT_EQ(notes[0], "regressor values ranged 0.00 to 2.00, regressor Means ranged 0.80 to 1.40");
  EXPECT_EQ(notes[1], "regressors centered at 1");
  char sigma[64];
  std::snprintf(sigma, sizeof sigma, "Sigma (2p(1-p)) is %.5f", d.sum_het);
  EXPECT_EQ(notes[2], sigma);
  EXPECT_TRUE(messages(ETYPE_NOTICE).size() == 1U);  // the line notice only
}

TEST_F(MarkerScaling, OneMarkerOfFourGenotypes) {
  read_and_scale({{0, 1}, {1, 1}, {2, 1}, {1, 1}});
  // Marker 1: 0, 1, 2, 1 has mean 1 and 2p(1-p) 0.5, and adds 1 to the sum
  // before halving, as does marker 2 of all 1s.
  const double m = static_cast<double>(0.01F) * 100.0;
  // m is a little below 1, because 0.01F is a little below 0.01. The expected values carry the
  // same rounding, which lets them be compared for equality.
  EXPECT_EQ(md.het(1), (2.0 - m) * m * 0.5);
  EXPECT_NEAR(md.het(1), 0.5, 1e-7);
  EXPECT_EQ(md.sum_het, 2.0 * (2.0 - m) * m / 2.0);
  EXPECT_EQ(md.sum_het2, 2.0 * std::pow((2.0 - m) * m, 2) / 4.0);
}

TEST_F(MarkerScaling, TwoBitCodesTakeTheRoundedMeanCode) {
  read_and_scale({{1, 0}, {2, 2}, {NA, 1}}, 2);
  ASSERT_FALSE(eh.terminate);
  // Two-bit codes have no step between 1 and 2, so the mean of 1 and 2 is stored as 2. The
  // genotypes that were read keep their own codes.
  EXPECT_EQ(MDT_GET_CODE(md, 1, 3), 2);  // mean 1.5
  EXPECT_EQ(MDT_GET_CODE(md, 1, 1), 1);
}

TEST_F(MarkerScaling, SixteenBitCodesCoverTheWholeRange) {
  read_and_scale({{0, 2}, {2, NA}, {1, 2}}, 16);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(rs.high_code, 65000);
  // One genotype step is 32500 codes, so a 2 lies at 65000. Marker 2 holds only 2s, and its
  // missing value takes that top code.
  EXPECT_EQ(MDT_GET_CODE(md, 2, 2), 65000);
  EXPECT_NEAR(md.het(1), 0.5, 1e-6);
}

TEST_F(MarkerScaling, HistogramClassesOfMeans) {
  // Regressors: classes spread the means between the lowest and highest value.
  open("1 0 4 2 1\n2 0 4 2 NA\n", 4, 2, 32);
  read(1);
  read(2);
  std::vector<i8> histogram;
  L_MARKER_COLUMN_STATS(rs, eh, md, histogram);
  ASSERT_EQ(histogram.size(), 201U);
  // Class k is counted at index k - 1. The means are placed between the lowest value 0 and the
  // highest value 4, so mean 4 falls in class 200 and mean 2 in class 100.
  std::vector<i8> want(201, 0);
  want[0] = 1;    // mean 0
  want[199] = 1;  // mean 4: trunc(199.99) + 1
  want[99] = 1;   // mean 2: trunc(99.995) + 1
  EXPECT_EQ(histogram, want);  // marker 4 has one value: no class
  EXPECT_EQ(MDT_GET_VALUE(md, 4, 2), 1.0);

  // Equal lowest and highest values: class 1.
  open("1 3 3\n2 3 3\n", 2, 2, 32);
  read(1);
  read(2);
  L_MARKER_COLUMN_STATS(rs, eh, md, histogram);
  // The span between lowest and highest is 0 here, so a mean has no place within it; both markers
  // are counted in class 1.
  EXPECT_EQ(histogram[0], 2);

  // Packed codes: class trunc(100 m) + 1 of the mean on the 0 to 2 scale.
  open("1 0 2 2\n2 1 2 2\n", 3, 2);
  read(1);
  read(2);
  L_MARKER_COLUMN_STATS(rs, eh, md, histogram);
  // Gives the index, which is the class less 1. As 0.01F is slightly under 0.01, a code mean of 50
  // comes to just under 50 and gives index 49; the expected index must be formed with the same
  // arithmetic to name the same class.
  const auto packed_class = [](double codes_mean) {
    return static_cast<std::size_t>(static_cast<double>(0.01F) * codes_mean * 100.0);
  };
  EXPECT_EQ(histogram[packed_class(50.0)], 1);
  EXPECT_EQ(histogram[packed_class(200.0)], 2);
}

TEST_F(MarkerScaling, RegressorsInOneColumnCannotBeProcessed) {
  read_and_scale({{0.5}, {1.5}, {2.5}}, 32);
  // With one column the mean 1.5 is both the lowest and the highest, whereas the next test has
  // means 1.5 and 4 and goes through. sum_het and het are set to 1 even though the call
  // terminates.
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(messages(ETYPE_ERROR), std::vector<std::string>{"error processing " + rs.file_name});
  EXPECT_EQ(md.sum_het, 1.0);
  EXPECT_EQ(md.het(1), 1.0);
}

TEST_F(MarkerScaling, RegressorsWithDifferentMeansAreScaledByOne) {
  read_and_scale({{0.5, 3.0}, {1.5, NA}, {2.5, 5.0}}, 32);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(md.sum_het, 1.0);
  EXPECT_EQ(MDT_GET_VALUE(md, 2, 2), 4.0);  // the missing value takes the mean
  EXPECT_EQ(md.base_weight, 0.25F);
}

TEST_F(MarkerScaling, CentreZeroTakesTheMiddleOfTheRange) {
  open("1 0 1\n2 1 2\n", 2, 2);
  md.centre = 0;
  read(1);
  read(2);
  L_MARKER_SCALING(rs, eh, md, dir.file("run"));
  EXPECT_EQ(md.centre, 100);
  EXPECT_EQ(md.centres(2), 1.0);

  // -1 coded data move the range onto [-1, 1]: centred at 0, not near the
  // means (which lie on the 0 to 2 scale).
  open("1 -1 1\n2 0 1\n", 2, 2);
  md.centre = 0;
  read(1);
  read(2);
  L_MARKER_SCALING(rs, eh, md, dir.file("run"));
  EXPECT_EQ(md.centre, 0);
  EXPECT_EQ(md.centres(1), 0.0);
  const std::vector<std::string> notes = messages(ETYPE_NOTE);
  EXPECT_EQ(notes.at(1), "regressors centered at 0");
  // The marker means on the 0 to 2 scale are 0.5 and 2, so a centre of 0 lies outside them.
  EXPECT_EQ(messages(ETYPE_NOTICE).back(), "not centered near the regressor means");
}

TEST_F(MarkerScaling, PriorDegreesOfFreedomAndBaseWeights) {
  const TABLE values = {{0, 1}, {1, 2}, {2, 2}};
  const double sum_het = dense_stats(values).sum_het;
  struct CASE {
    i8 method, rtmethod;
    double gscale, chidf;
    float weight;
    std::string note;  // the last note
  };
  // The weight starts as 0.25, or as (chidf - 2) / (chidf + 1) when a method is given: 4.5 makes
  // it 2.5 / 5.5. Methods 45, 300 and 2500 mean 4.5, 3 and 2.5 degrees of freedom, while 3 and 21
  // stand as they are. With rtmethod 0 or 1 the weight is then divided by gscale if that is
  // positive, otherwise by the sum of 2p(1-p); 2 and 3 leave it undivided. The inner casts follow
  // the rounding to float before that division.
  const std::vector<CASE> cases = {
      {0, 0, 0.0, 0.0, static_cast<float>(0.25 / sum_het), "Sigma (2p(1-p)) is 0.77778"},
      {0, 0, 2.5, 0.0, static_cast<float>(0.25 / 2.5), "GRM matrix scaling factor is 2.50000"},
      {0, 2, 0.0, 0.0, 0.25F, "Sigma (2p(1-p)) is 0.77778"},
      {0, 3, 2.5, 0.0, 0.25F, "GRM matrix scaling factor is 2.50000"},
      {45, 2, 0.0, 4.5, static_cast<float>((4.5 - 2.0) / 5.5), "Sigma (2p(1-p)) is 0.77778 !FBA 45 ChiDF 4.50"},
      {45, 0, 0.0, 4.5, static_cast<float>(static_cast<float>((4.5 - 2.0) / 5.5) / sum_het),
       "Sigma (2p(1-p)) is 0.77778 !FBA 45 ChiDF 4.50"},
      {3, 1, 0.0, 3.0, static_cast<float>(static_cast<float>(1.0 / 4.0) / sum_het),
       "Sigma (2p(1-p)) is 0.77778 !FBA 3 ChiDF 3.00"},
      {300, 2, 0.0, 3.0, 0.25F, "Sigma (2p(1-p)) is 0.77778 !FBA 300 ChiDF 3.00"},
      {2500, 2, 0.0, 2.5, static_cast<float>(0.5 / 3.5), "Sigma (2p(1-p)) is 0.77778 !FBA 2500 ChiDF 2.50"},
      {21, 2, 0.0, 21.0, static_cast<float>(19.0 / 22.0), "Sigma (2p(1-p)) is 0.77778 !FBA 21 ChiDF 21.00"},
  };
  ASSERT_NEAR(sum_het, 0.7777778, 1e-6);
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.method * 100 + c.rtmethod);
    open("1 0 1\n2 1 2\n3 2 2\n", 2, 3);
    md.centre = 100;
    md.method = c.method;
    md.rtmethod = c.rtmethod;
    md.gscale = c.gscale;
    md.mdfoffset = 2;
    for (i8 r = 1; r <= 3; ++r) read(r);
    L_MARKER_SCALING(rs, eh, md, dir.file("run"));
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(md.chidf, c.chidf);
    // Unscaled weights are exact; the sum of 2p(1-p) carries the rounding of
    // the single-precision code step.
    if (c.rtmethod == 2 || c.rtmethod == 3 || c.gscale > 0.0)
      EXPECT_EQ(md.base_weight, c.weight);
    else
      EXPECT_NEAR(md.base_weight, c.weight, 1e-6 * c.weight);
    // Widening the float first keeps the comparisons below exact. Each marker starts from weight
    // 4w, which is 1 for a base weight of 0.25.
    const double w = md.base_weight;
    EXPECT_EQ(md.base_weight_dp, w + w * 1e-7);
    EXPECT_EQ(md.weights.vec(), std::vector<double>(2, 4.0 * w));
    EXPECT_EQ(md.effects.size(), 2);
    EXPECT_EQ(md.fbb_state, 0);
    EXPECT_EQ(messages(ETYPE_NOTE).back(), c.note);
  }
}

TEST_F(MarkerScaling, WeightsOfAnEarlierFitFromItsMefFile) {
  const std::string root = dir.file("run");
  // No file: nothing said, weights 4w.
  read_and_scale({{0, 1, 2}, {1, 2, 2}}, 8, 4, root);
  const double four_w = 4.0 * static_cast<double>(md.base_weight);
  EXPECT_EQ(md.weights.vec(), std::vector<double>(3, four_w));
  EXPECT_EQ(messages(ETYPE_WARNING).size(), 0U);
  EXPECT_EQ(messages(ETYPE_NOTE).back().rfind("Sigma", 0), 0U);

  auto line = [](const char* label, const char* a, const char* b, const char* c) {
    char text[128];
    std::snprintf(text, sizeof text, "%-16s%16s%16s%16s ***", label, a, b, c);
    return std::string(text);
  };
  const std::string heading = "Marker_name             Effect        seEffect  Weighting_in_G\n";
  testing_files::write_file(root + ".mef", heading + line("M1", "0.1250000", "0.01", "1.500000") + "\n" +
                                               line("M2", "-0.2500000E-01", "0.01", "0.7500000") + "\n" +
                                               line("M3", "3", "0.01", "25") + "\n");
  read_and_scale({{0, 1, 2}, {1, 2, 2}}, 8, 4, root);
  // Effects come from the first number column and weights from the third. A number without a
  // decimal point is read as if its last seven digits were decimals, so 3 becomes 3e-7 and 25
  // becomes 25e-7.
  EXPECT_EQ(md.effects.vec(), (std::vector<double>{0.125, -0.025, 3e-7}));
  EXPECT_EQ(md.weights.vec(), (std::vector<double>{1.5, 0.75, 25e-7}));
  EXPECT_EQ(messages(ETYPE_NOTE).back(), "FBA Weights initialized from previous .mef file");

  // A line that cannot be read: the lines before it count, the rest keep 4w.
  testing_files::write_file(root + ".mef", heading + line("M1", "0.1250000", "0.01", "1.500000") + "\n" +
                                               line("M2", "abc", "0.01", "0.75") + "\n" +
                                               line("M3", "3.0", "0.01", "2.0") + "\n");
  read_and_scale({{0, 1, 2}, {1, 2, 2}}, 8, 4, root);
  // M3 has readable numbers but comes after the line that failed, so it keeps 4w just as M2 does.
  EXPECT_EQ(md.weights.vec(), (std::vector<double>{1.5, four_w, four_w}));
  EXPECT_EQ(messages(ETYPE_WARNING),
            std::vector<std::string>{"Issue readingFBA Weights from previous .mef file: " + root +
                                     ".mef, weights may have been partially initialized"});

  // Method 3 does not look at the file.
  read_and_scale({{0, 1, 2}, {1, 2, 2}}, 8, 3, root);
  // The file with the unreadable line is still in place, so reading it would have changed the
  // first weight to 1.5 and given a warning.
  EXPECT_EQ(md.weights(1), 4.0 * static_cast<double>(md.base_weight));
  EXPECT_TRUE(messages(ETYPE_WARNING).empty());
}

}  // namespace
}  // namespace miv
