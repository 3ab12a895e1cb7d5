/*
 * Checks how INIQL prepares a fit: it settles the link code, turns a response mean into a starting
 * value eta0, adjusts overdispersion and phi, and reports its choices through the error handler.
 * Link, eta0, overdispersion, phi and the counts flag are passed as variables and read back after
 * the call. The tests compare the messages as complete lists of type and text, so an extra, absent
 * or reordered line fails. Expected starting values are recomputed here from the mean.
 */
#include "engine/glm/glm_response_setup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace miv {
namespace {

using Lines = std::vector<std::pair<i8, std::string>>;

// Messages are numbered from 1. Pairing type with text lets one comparison cover order, number and
// content.
Lines messages(const ERROR_HANDLER& eh) {
  Lines out;
  for (i8 i = 1; i <= eh.n_messages; ++i) out.emplace_back(eh.message(i).etype, eh.message(i).message);
  return out;
}

// Single-precision constants widened, written independently of the code.
const wp f001 = static_cast<wp>(0.01f), f01 = static_cast<wp>(0.1f), f06 = static_cast<wp>(0.6f),
         f02 = static_cast<wp>(0.2f), f33 = static_cast<wp>(3.3f);

// link_in is the code requested and link_out the one left afterwards. They differ where a
// distribution does not offer the requested link and falls back to another, such as probit to log
// for Poisson.
struct Row {
  i8 distribution, link_in, link_out;
  const char* description;
  const char* variance;  // "" none
  std::function<wp(wp)> eta0;
};

TEST(Iniql, EveryDistributionAndLinkRow) {
  const auto logit = [](wp p) { return std::log(p / (1.0 - p)); };
  // Maps a proportion from 0 to 1 into 0.2 to 0.8, so the logarithms that follow stay finite. A
  // mean of 0.3 becomes 0.38, and its logit is about -0.49.
  const auto bp = [](wp m) { return f06 * m + f02; };
  const std::vector<Row> rows = {
      {1, 1, 1, "Normal; Identity  Mu=XB, V=S2", "", [](wp m) { return m; }},
      {1, 7, 7, "Normal; Inverse   Mu=1/XB, V=S2", "", [](wp m) { return 1.0 / m; }},
      {1, 8, 8, "Normal; Censored", "", [](wp m) { return m; }},
      {1, 2, 5, "Normal; Log   Mu=exp(XB), V=S2", "", [](wp m) { return std::log(m); }},
      {1, 5, 5, "Normal; Log   Mu=exp(XB), V=S2", "", [](wp m) { return std::log(m); }},
      {2, 1, 1, "Binomial; Identity Mu=P=XB", "V=Mu(1-Mu)/N", [=](wp m) { return bp(m); }},
      {2, 3, 3, "Binomial; Probit Mu=P=Normal Integral(XB)", "V=Mu(1-Mu)/N",
       [=](wp m) { return logit(bp(m)) / f33; }},
      {2, 4, 4, "Binomial; Compl Log Log  Mu=P = 1-exp(-exp(XB))", "V=Mu(1-Mu)/N",
       [=](wp m) { return std::log(-std::log(1.0 - bp(m))); }},
      {2, 2, 2, "Binomial; Logit  Mu=P=1/(1+exp(-XB))", "V=Mu(1-Mu)/N", [=](wp m) { return logit(bp(m)); }},
      {2, 6, 2, "Binomial; Logit  Mu=P=1/(1+exp(-XB))", "V=Mu(1-Mu)/N", [=](wp m) { return logit(bp(m)); }},
      {3, 1, 1, "Poisson; Identity  Mu=XB  V=Mu", "", [](wp m) { return m; }},
      {3, 6, 6, "Poisson; Square root   Mu=(XB)^2   V=Mu", "", [](wp m) { return std::sqrt(m); }},
      {3, 3, 5, "Poisson; Log   Mu=exp(XB) V=Mu", "", [](wp m) { return std::log(m); }},
      {4, 1, 1, "Gamma; Identity  Mu=XB=PHI/GAMMA", "V=Mu^2/PHI/N=PHI/N/Gamma^2", [](wp m) { return m; }},
      {4, 5, 5, "Gamma; Log  Mu=exp(XB)=PHI/GAMMA", "V=Mu^2/PHI/N=PHI/N/Gamma^2", [](wp m) { return std::log(m); }},
      {4, 2, 7, "Gamma; Inverse   Mu=1/XB=PHI/GAMMA", "V=Mu^2/PHI/N=PHI/N/Gamma^2", [](wp m) { return 1.0 / m; }},
      {5, 1, 1, "Negative Binomial; Identity  Mu=XB=PHI(1-P)/P", "V=Mu(1+Mu/PHI)=PHI(1-P)/P^2",
       [](wp m) { return m; }},
      {5, 5, 5, "Negative Binomial; Log  Mu=exp(XB)=PHI(1-P)/P", "V=Mu(1+Mu/PHI)=PHI(1-P)/P^2",
       [](wp m) { return std::log(m); }},
      {5, 7, 7, "Negative Binomial; Inverse   Mu=1/XB=PHI(1-P)/P", "V=Mu(1+Mu/PHI)=PHI(1-P)/P^2",
       [](wp m) { return 1.0 / m; }},
      {5, 15, 15, "Negative Binomial; LNR Mu=-1/(1-EXP(-XB))=PHI(1-P)/P", "V=Mu(1+Mu/PHI)=PHI(1-P)/P^2",
       [](wp m) { return -std::log((1.0 + m) / m); }},
      {5, 2, 17, "Negative Binomial; INR   Mu=1/XB-1=PHI(1-P)/P", "V=Mu(1+Mu/PHI)=PHI(1-P)/P^2",
       [](wp m) { return 1.0 / (m + 1.0); }},
      {9, 1, 1, "Cum. Multinomial; Identity P=XB", "", [](wp m) { return m; }},
      {9, 3, 3, "Cum. Multinomial; Probit P=Normal Integral(XB)", "", [=](wp m) { return logit(m) / f33; }},
      {9, 4, 4, "Cum. Multinomial; Compl Log Log  P = 1-exp(-exp(XB))", "",
       [](wp m) { return std::log(-std::log(1.0 - m)); }},
      {9, 7, 2, "Cum. Multinomial; Logit  P=1/(1+exp(-XB))", "", [=](wp m) { return logit(m); }},
      {7, 4, 4, "Normal; Identity", "", [](wp m) { return m; }},
  };
  // Lies above the low floor and below the cumulative limit of 0.99, so the rows show the plain
  // link formulas; the bounds have a test of their own.
  const wp m = 0.3;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.description) + " link " + std::to_string(row.link_in));
    ERROR_HANDLER eh;
    i8 link = row.link_in;
    // eta0 starts at a value no row expects, so a forgotten assignment shows. An overdispersion of
    // 1 keeps its message line away, and phi at 0 lets the raise to 1 be seen.
    wp eta0 = -99.0, od = 1.0, phi = 0.0;
    bool counts = false;
    INIQL(eh, row.distribution, link, 0, m, 1.0, eta0, 1, od, phi, 0, counts, nullptr);
    EXPECT_EQ(link, row.link_out);
    EXPECT_NEAR(eta0, row.eta0(m), 1e-14 * std::abs(row.eta0(m)));
    EXPECT_FALSE(counts);
    EXPECT_FALSE(eh.terminate);
    Lines want = {{ETYPE_NOTE, std::string("distribution and link: ") + row.description}};
    // Tests the first character, so an empty variance text adds no continuation line.
    if (*row.variance) want.emplace_back(ETYPE_CONTINUATION, row.variance);
    EXPECT_EQ(messages(eh), want);
    // PHI is raised to 1 for the normal, gamma and negative binomial only.
    const bool raised = row.distribution == 1 || row.distribution == 4 || row.distribution == 5;
    EXPECT_EQ(phi, raised ? 1.0 : 0.0);
  }
}

// Each row isolates a conversion, a floor or a limit. Worked examples: 7.5 of 10 becomes 0.75 and
// then 0.6 * 0.75 + 0.2 = 0.65; a gamma mean of 0.001 is floored to 0.1 and then inverted to 10; a
// cumulative 0.995 restarts at 0.5, whose logit is 0.
TEST(Iniql, StartingValuesOfTheNamedCases) {
  struct Case {
    const char* name;
    i8 distribution, link_in, link_out;
    wp mean, total;
    bool counts;
    wp eta0;
  };
  const auto logit = [](wp p) { return std::log(p / (1.0 - p)); };
  const Case cases[] = {
      {"Poisson with probit becomes log", 3, 3, 5, 2.5, 1.0, false, std::log(2.5)},
      {"binomial mean 0.4: p = 0.44", 2, 2, 2, 0.4, 1.0, false, logit(f06 * 0.4 + f02)},
      {"binomial counts 7.5 of 10: m 0.75, p 0.65", 2, 2, 2, 7.5, 10.0, true, logit(f06 * 0.75 + f02)},
      {"binomial 0.99 is not a count", 2, 1, 1, 0.99, 10.0, false, f06 * 0.99 + f02},
      {"normal negative mean floors to 0.1", 1, 1, 1, -3.0, 1.0, false, f01},
      {"Poisson mean below 0.01 floors to 0.1", 3, 1, 1, f001 / 2, 1.0, false, f01},
      {"Poisson mean at the single-precision 0.01 is kept", 3, 1, 1, f001, 1.0, false, f001},
      {"gamma floor on eta0 before the inverse", 4, 7, 7, 0.001, 1.0, false, 1.0 / f01},
      {"negative binomial logit becomes INR", 5, 2, 17, 4.0, 1.0, false, 1.0 / 5.0},
      {"negative binomial LNR floors m first", 5, 15, 15, 0.0, 1.0, false, -std::log((1.0 + f01) / f01)},
      {"cumulative above its 0.99 restarts at 0.5", 9, 2, 2, 0.995, 1.0, false, 0.0},
      {"cumulative 0.99 itself is kept", 9, 1, 1, 0.99, 1.0, false, 0.99},
      {"cumulative has no low floor", 9, 1, 1, 0.001, 1.0, false, 0.001},
  };
  // The comparisons at a limit are strict: a mean equal to the single-precision 0.01, or a
  // cumulative 0.99, is kept. The rows therefore use the widened constants, as a double 0.01 is
  // slightly larger.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ERROR_HANDLER eh;
    i8 link = c.link_in;
    wp eta0 = 0.0, od = 1.0, phi = 2.0;
    bool counts = false;
    INIQL(eh, c.distribution, link, 0, c.mean, c.total, eta0, 1, od, phi, 0, counts, nullptr);
    EXPECT_EQ(link, c.link_out);
    EXPECT_EQ(counts, c.counts);
    // The tolerance has a floor of 1e-15, since one row expects exactly 0 and a purely relative
    // one would allow no error there.
    EXPECT_NEAR(eta0, c.eta0, 1e-15 * std::max(1.0, std::abs(c.eta0)));
    EXPECT_EQ(phi, 2.0);  // a positive PHI is kept
  }
}

// Distribution, link and mean stay fixed, so the first two messages are the same throughout and
// tail holds what the settings add. Overdispersion is reported when it differs from 1 after
// rounding to thousandths: 1.0004 stays silent, while 0.05 is raised to 0.1 and reported.
TEST(Iniql, ContinuationLinesForWeightsQuadratureAndOverdispersion) {
  struct Case {
    i8 total_field, points;
    wp od_in, od_out;
    Lines tail;
  };
  const Case cases[] = {
      {0, 0, 1.0, 1.0, {}},
      {0, 0, 1.0004, 1.0004, {}},  // nint(1000.4) is 1000
      {0, 0, 0.05, f01, {{ETYPE_CONTINUATION, "using Overdispersion factor of 0.1000"}}},
      {0, 0, 2.5, 2.5, {{ETYPE_CONTINUATION, "using Overdispersion factor of 2.5000"}}},
      {12, 5, 1.0, 1.0,
       {{ETYPE_CONTINUATION, "using weights from variable: 12"}, {ETYPE_CONTINUATION, "using 5 point Quadrature"}}},
  };
  for (const Case& c : cases) {
    ERROR_HANDLER eh;
    i8 link = 2;
    wp eta0 = 0.0, od = c.od_in, phi = 0.0;
    bool counts = false;
    INIQL(eh, 2, link, c.total_field, 0.5, 1.0, eta0, 1, od, phi, c.points, counts, nullptr);
    EXPECT_EQ(od, c.od_out);
    Lines want = {{ETYPE_NOTE, "distribution and link: Binomial; Logit  Mu=P=1/(1+exp(-XB))"},
                  {ETYPE_CONTINUATION, "V=Mu(1-Mu)/N"}};
    // The weights line comes before the quadrature line; the order of tail is part of the check.
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(messages(eh), want) << c.od_in;
  }
}

TEST(Iniql, LaterCumulativeCategoriesAreSilentAndUnfloored) {
  ERROR_HANDLER eh;
  i8 link = 2;
  wp eta0 = 0.0, od = 0.05, phi = 0.0;
  bool counts = false;
  // A weight variable, quadrature points and a low overdispersion would each produce a line for a
  // first category. For category 2 of distribution 9 they produce none, and 0.05 is not raised.
  INIQL(eh, 9, link, 3, 0.6, 1.0, eta0, 2, od, phi, 4, counts, nullptr);
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(od, 0.05);
  EXPECT_NEAR(eta0, std::log(0.6 / 0.4), 1e-15);
  // The first category of another family speaks even with category 2.
  INIQL(eh, 3, link, 0, 2.0, 1.0, eta0, 2, od, phi, 0, counts, nullptr);
  // The handler was still empty after the first call, so both messages come from the second one,
  // which also meets the overdispersion of 0.05.
  EXPECT_EQ(eh.n_messages, 2);  // note and overdispersion line
}

// With a section present the call ends in an internal error, but link, HLINK and eta0 have been
// assigned by then. Nothing is noted about the distribution, and the overdispersion keeps its low
// value.
TEST(Iniql, HglmSectionsAreRefusedAfterTheOutputs) {
  HGLM_INFO h;
  h.NHSECT = 1;
  // Equal to the link passed in, which is the condition for HLINK to follow it from 3 to 5.
  h.HLINK = 3;
  ERROR_HANDLER eh;
  i8 link = 3;
  wp eta0 = 0.0, od = 0.05, phi = -1.0;
  bool counts = false;
  INIQL(eh, 3, link, 0, 2.0, 1.0, eta0, 1, od, phi, 0, counts, &h);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(messages(eh), (Lines{{ETYPE_INTERNAL, "HGLM models not supported"}}));
  EXPECT_EQ(link, 5);
  EXPECT_EQ(h.HLINK, 5);  // follows the Poisson change to log
  EXPECT_NEAR(eta0, std::log(2.0), 1e-15);
  EXPECT_EQ(od, 0.05);  // step 9 is not reached

  // Without sections HLINK follows only when it equals the link given.
  HGLM_INFO other;
  other.HLINK = 2;
  // A fresh handler is needed because the first one is already marked as terminated.
  ERROR_HANDLER eh2;
  // The previous call left link at 5, so it is set back to 3 to make the change to log happen
  // again, this time with an HLINK that does not match.
  link = 3;
  INIQL(eh2, 3, link, 0, 2.0, 1.0, eta0, 1, od, phi, 0, counts, &other);
  EXPECT_FALSE(eh2.terminate);
  EXPECT_EQ(other.HLINK, 2);
}

}  // namespace
}  // namespace miv
