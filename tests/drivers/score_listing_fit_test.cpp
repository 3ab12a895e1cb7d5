// The score and average-information listings (.sco, .aim) of a fit run with
// files in use under the score option, against the REML scores and average
// information of the same model written out densely at the parameters of
// the pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../core/fileio/test_files.hpp"
#include "../job/job_test_support.hpp"
#include "../support/dense_structured.hpp"
#include "data_driver_call.hpp"

namespace miv {
namespace {

using namespace testref;
using testing_files::write_file;

struct RUN : testdriver::CALL {
  RUN() { ct.OUTPUT_TO_FILE = true; }
};

std::vector<std::string> lines_of(const std::string& name) {
  std::ifstream in(name);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Plates crossed with samples: parameters 2 (sample) and 3 (plate) are
// ratios to the residual variance, parameter 4 the residual scale.
struct Pen {
  std::string csv = "plate,sample,diameter\n";
  GModel m;
  Pen() {
    std::mt19937 gen(11);
    std::normal_distribution<wp> z(0.0, 1.0);
    std::vector<wp> pe, se;
    for (int p = 0; p < 8; ++p) pe.push_back(1.3 * z(gen));
    for (int k = 0; k < 5; ++k) se.push_back(1.5 * z(gen));
    std::vector<i8> plate, sample;
    for (int p = 1; p <= 8; ++p)
      for (int k = 1; k <= 5; ++k) {
        char line[96];
        const wp v = std::round((20.0 + pe[p - 1] + se[k - 1] + 0.7 * z(gen)) * 1e6) / 1e6;
        std::snprintf(line, sizeof line, "%d,%d,%.6f\n", p, k, v);
        csv += line;
        m.y.push_back(v);
        plate.push_back(p);
        sample.push_back(k);
      }
    m.X = ones(40);
    m.terms = {{indicator(sample, 5), {variance_factor(5, 0)}}, {indicator(plate, 8), {variance_factor(8, 1)}}};
    m.parameters = 2;
    m.correlation = {false, false};
  }
  static std::string job(const std::string& more) {
    return R"({"data_file": {"name": "pen.csv", "skip": 1},
      "dataset": {"variables": [
        {"name": "plate", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 8},
        {"name": "sample", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 5}, {"name": "diameter"}]},
      "model": {"response": "diameter", "random": "plate + sample"}, )" +
           more + "}";
  }
};

// One line of the score listing, by its columns (I4,G14.6,I4,I4,G16.8,I6).
struct ScoreLine {
  i8 i = 0, type = 0, code = 0, vc = 0;
  wp gamma = 0.0, score = 0.0;
};
ScoreLine score_line(const std::string& l) {
  EXPECT_EQ(l.size(), 48u) << l;
  if (l.size() < 48) return {};
  return {.i = std::stoll(l.substr(0, 4)), .type = std::stoll(l.substr(18, 4)), .code = std::stoll(l.substr(22, 4)),
          .vc = std::stoll(l.substr(42, 6)), .gamma = std::stod(l.substr(4, 14)), .score = std::stod(l.substr(26, 16))};
}
std::vector<wp> numbers(const std::string& l) {
  std::istringstream in(l);
  std::vector<wp> v;
  for (wp x; in >> x;) v.push_back(x);
  return v;
}

constexpr const char* HEADING = "       Gamma    TypeC   ConC    Score    VCcode";

// One pass from the start values (ratio 0.1 for both terms): the listing
// shows the three parameters of the pass with their scores, and the AI
// rows of sample, plate and the scale, as the dense REML gives them at
// gamma = (0.1, 0.1) with sigma2 profiled (the scale's score 0).
TEST(ScoreListingFit, ScoresAndAverageInformationOfThePass) {
  const Pen pen;
  const GAt at = g_model_at(pen.m, {0.1, 0.1});
  ASSERT_TRUE(at.ok);
  RUN run;
  write_file("pen.csv", pen.csv);
  run.run(Pen::job(R"("options": {"score": 1, "maxiterations": 1})"));
  const std::vector<std::string> sco = lines_of("run.sco");
  ASSERT_EQ(sco.size(), 4u) << job_test::messages(run.eh).back();
  EXPECT_EQ(sco[0], HEADING);
  const std::vector<wp> want_score = {at.score[0], at.score[1], 0.0};
  for (i8 k = 0; k < 3; ++k) {
    const ScoreLine s = score_line(sco[static_cast<std::size_t>(k + 1)]);
    EXPECT_EQ(s.i, k + 2);
    EXPECT_EQ(s.type, k < 2 ? 2 : 1);
    EXPECT_EQ(s.code, 1);
    EXPECT_EQ(s.vc, 0);
    EXPECT_EQ(s.gamma, k < 2 ? 0.1 : 1.0);
    const wp size = std::abs(want_score[static_cast<std::size_t>(k)]) + std::sqrt(at.ai(k + 1, k + 1));
    EXPECT_NEAR(s.score, want_score[static_cast<std::size_t>(k)], 1e-7 * size) << sco[static_cast<std::size_t>(k + 1)];
  }
  const std::vector<std::string> aim = lines_of("run.aim");
  ASSERT_EQ(aim.size(), 3u);
  for (i8 a = 1; a <= 3; ++a) {
    const std::vector<wp> row = numbers(aim[static_cast<std::size_t>(a - 1)]);
    ASSERT_EQ(row.size(), static_cast<std::size_t>(a)) << aim[static_cast<std::size_t>(a - 1)];
    for (i8 b = 1; b <= a; ++b)
      EXPECT_NEAR(row[static_cast<std::size_t>(b - 1)], at.ai(a, b), 1e-7 * std::sqrt(at.ai(a, a) * at.ai(b, b)))
          << "AI(" << a << ", " << b << ")";
  }
}

// The parameters' links are their VC codes: with sigma2(plate) = 2
// sigma2(sample) the plate's parameter follows the sample's and is not
// listed; the listing holds the sample and the scale.  Without the score
// option no listing is written.
TEST(ScoreListingFit, LinkedParametersAndTheOption) {
  const Pen pen;
  {
    RUN run;
    write_file("pen.csv", pen.csv);
    run.run(Pen::job(R"("vcc_constraint": "plate*2 sample", "options": {"score": 1, "maxiterations": 1})"));
    const std::vector<std::string> sco = lines_of("run.sco");
    ASSERT_EQ(sco.size(), 3u) << job_test::messages(run.eh).back();
    EXPECT_EQ(score_line(sco[1]).i, 2);
    EXPECT_EQ(score_line(sco[1]).vc, 2);
    EXPECT_EQ(score_line(sco[2]).i, 4);
    EXPECT_EQ(lines_of("run.aim").size(), 2u);
  }
  {
    RUN run;
    write_file("pen.csv", pen.csv);
    run.run(Pen::job(R"("options": {"maxiterations": 1})"));
    EXPECT_FALSE(std::ifstream("run.sco").good());
    EXPECT_FALSE(std::ifstream("run.aim").good());
  }
}

}  // namespace
}  // namespace miv
