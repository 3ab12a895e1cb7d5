/*
 * Calls single steps of the data driver with small hand-made inputs and compares the arguments
 * they change in place, and the messages they leave in the error handler, with expected values.
 * Factors, terms and columns are numbered from 1, and matrix literals are filled column by column.
 * In the case tables that check messages every case has its own handler, so nothing carries over;
 * where one handler serves several calls, their order is part of the test.
 */
#include "drivers/data_driver_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/base/ftext.hpp"
#include "../job/job_test_support.hpp"

namespace miv {
namespace {

using job_test::messages;
using TEXTS = std::vector<std::string>;

// The position in the list is the factor number: with a, b, site, d, variety the number 3 is
// reported as site.
fixed_text_vector factor_names(std::vector<std::string> names) {
  fixed_text_vector v(48);
  v.adopt(std::move(names), 48);
  return v;
}

// All three conditions must hold: largest 0, reference 0 and no design. The reference is compared
// with zero and not by sign, as -1 rules main effects out just like 1.
TEST(AidataSteps, MainEffectsOnlyForModelsWithoutSubmodels) {
  struct CASE {
    i8 largest, reference;
    bool design, wanted;
  } cases[] = {{0, 0, false, true},  {0, 0, true, false}, {2, 0, false, false},
               {0, 1, false, false}, {0, -1, false, false}};
  for (const CASE& c : cases)
    EXPECT_EQ(AIDATA_MAIN_EFFECTS_WANTED(c.largest, c.reference, c.design), c.wanted)
        << c.largest << " " << c.reference << " " << c.design;
}

// A repeat keeps its place and value but has its number negated, while first occurrences move to
// the front. In 0, 2, 0, 4, 2 the factors 2 and 4 move to places 1 and 2 with 0.2 and 0.4, and the
// last 2 becomes -2 in place 5. The message gives the place of the first occurrence after packing,
// hence [1, 5] and not [2, 5].
TEST(AidataSteps, RepeatedFactorsAreDropped) {
  const fixed_text_vector names = factor_names({"a", "b", "site", "d", "variety"});
  struct CASE {
    std::vector<i8> neword;
    std::vector<wp> gammas;
    std::vector<i8> after;
    std::vector<wp> gammas_after;
    TEXTS messages;
  } cases[] = {
      {{3, 5, 3, 0, 0}, {0.1, 0.2, 0.3, 0, 0}, {3, 5, -3, 0, 0}, {0.1, 0.2, 0.3, 0, 0},
       {"second occurrence of site is droped from the model [1, 3]"}},
      // a gap closes: first occurrences packed at the front with their values
      {{0, 2, 0, 4, 2}, {0, 0.2, 0, 0.4, 0.5}, {2, 4, 0, 0, -2}, {0.2, 0.4, 0, 0, 0.5},
       {"second occurrence of b is droped from the model [1, 5]"}},
      {{1, 2, 3, 0, 0}, {1, 2, 3, 0, 0}, {1, 2, 3, 0, 0}, {1, 2, 3, 0, 0}, {}},
  };
  for (const auto& c : cases) {
    fvector<i8> neword(c.neword);
    fvector<wp> gammas(c.gammas);
    fvector<i8> list(std::vector<i8>{10, 20, 30, 40, 50});
    ERROR_HANDLER eh;
    AIDATA_DROP_REPEATED_FACTORS(eh, neword, 5, names, gammas, &list);
    EXPECT_EQ(neword.vec(), c.after);
    EXPECT_EQ(gammas.vec(), c.gammas_after);
    EXPECT_EQ(messages(eh), c.messages);
    // A dropped repeat is only reported; the run goes on.
    EXPECT_FALSE(eh.terminate);
  }
}

// With family and link 1, blup 1 turns into 4 once there are more than 100000 equations, and a
// positive maxit is added to it: 250 gives 254, while -999 adds nothing. Exactly 100000 equations,
// or family 2, leave both values alone. A blup of 5 stays as it is even for 10 equations, but its
// maxit still drops to 1.
TEST(AidataSteps, SolverChoice) {
  const std::string notice =
      "use  !BLUP 4  to solve the MME by PCG iteration, !BLUP i [10<i<19] for Gauss-Seidel iteration with relaxer "
      "i/10";
  ASSERT_EQ(notice.size(), 111U);
  struct CASE {
    i8 blup, maxit, family, link, neq;
    i8 blup_after, maxit_after;
    bool notice;
  } cases[] = {
      {1, -999, 1, 1, 100001, 4, 1, true},
      {1, 250, 1, 1, 100001, 254, 1, true},
      {1, 30, 1, 1, 100000, 1, 30, false},
      {1, 30, 2, 1, 200000, 1, 30, false},
      {5, 100, 1, 1, 10, 5, 1, true},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    // The step must set mode to the final blup; starting at -1 shows that it was written.
    i8 blup = c.blup, maxit = c.maxit, mode = -1;
    AIDATA_SOLVER_CHOICE(eh, blup, maxit, c.family, c.link, c.neq, mode);
    EXPECT_EQ(blup, c.blup_after);
    EXPECT_EQ(mode, c.blup_after);
    EXPECT_EQ(maxit, c.maxit_after);
    EXPECT_EQ(messages(eh), c.notice ? TEXTS{notice} : TEXTS{});
    // Without a notice the handler holds no message, so message 1 may be read only in this branch.
    if (c.notice) {
      EXPECT_EQ(eh.message(1).etype, ETYPE_NOTICE);
    }
  }
}

TEST(AidataSteps, ChecksThatStopTheRun) {
  // terms naming a factor beyond the table
  fvector<i8> neword(std::vector<i8>{1, 9, 2});
  ERROR_HANDLER eh;
  AIDATA_CHECK_TERM_FACTORS(eh, neword, 3, 5);
  EXPECT_EQ(messages(eh), TEXTS{"issue occurred trying to set up the model, I = 2, NEWORD(I) = 9, NFACT = 5"});
  EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);

  // the analysis trait: mended, the factor is tested before its row is read
  fmatrix<i8> inter(std::vector<i8>{-1, 0, 4, 0, 1, 0, -5, 0}, 4, 2);
  // The column is one past the size of row 3 of inter: 4 gives 5 and -5 gives 6. Column 6 is
  // accepted with lbin 6 and refused with lbin 5, though it is still returned; factor 0 returns
  // column 0.
  struct TRAIT {
    i8 nyfac, lbin, nycol;
    TEXTS messages;
  } traits[] = {
      {1, 6, 5, {}},
      {2, 6, 6, {}},
      {2, 5, 6, {"invalid analysis trait number, NYFAC = 2, NYCOL = 6, LBIN = 5"}},
      {0, 6, 0, {"invalid analysis trait number, NYFAC = 0, NYCOL = 0, LBIN = 6"}},
  };
  for (const auto& t : traits) {
    ERROR_HANDLER e;
    i8 nycol = -1;
    AIDATA_ANALYSIS_TRAIT(e, t.nyfac, inter, t.lbin, nycol);
    EXPECT_EQ(nycol, t.nycol);
    EXPECT_EQ(messages(e), t.messages);
  }

  // Both calls share a handler, so the single message also proves that column 4 of 6 passed
  // silently.
  ERROR_HANDLER w;
  AIDATA_CHECK_WEIGHT_COLUMN(w, 4, 6);
  AIDATA_CHECK_WEIGHT_COLUMN(w, 7, 6);
  EXPECT_EQ(messages(w), TEXTS{"unexpected number of columns, NCOL = 7, LBIN = 6"});
  EXPECT_TRUE(w.terminate);

  // Only as many terms as the count says are searched: trait is term 2, found with a count of 2
  // and missed with 1.
  const fixed_text_vector names = factor_names({"y", "trait", "site"});
  ERROR_HANDLER th;
  AIDATA_CHECK_THRESHOLD_TERM(th, fvector<i8>(std::vector<i8>{3, 2}), 2, names, "trait");
  EXPECT_EQ(th.n_messages, 0);
  AIDATA_CHECK_THRESHOLD_TERM(th, fvector<i8>(std::vector<i8>{3, 2}), 1, names, "trait");
  EXPECT_EQ(messages(th),
            TEXTS{"the model term \"trait\" must be fitted in multinomial models to model the Thresholds"});
}

// Responses must run from 1 to k + 1, so k = 3 needs a largest value of 4, and the trait count
// must be 1 or already k. A refused case keeps its trait count and ends the run.
TEST(AidataSteps, OrdinalTraits) {
  struct CASE {
    i8 k, ntrt;
    wp ymin, ymax;
    i8 ntrt_after;
    TEXTS messages;
  } cases[] = {
      {1, 1, 1, 4, 1, {"issue in the threshold model specification, unexpected number of threshold levels (1)"}},
      {3, 1, 1, 4, 3, {}},
      {3, 3, 1, 4, 3, {}},
      {3, 1, 2, 4, 1, {"issue in the threshold model specification"}},
      {4, 1, 1, 4, 1, {"issue in the threshold model specification"}},
      {3, 2, 1, 4, 2, {"issue in the threshold model specification"}},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    i8 ntrt = c.ntrt;
    // Two entries are too few for three traits: the step has to lengthen both vectors and copy
    // entry 1 into every place.
    fvector<i8> factor(std::vector<i8>{7, 0});
    fvector<i8> column(std::vector<i8>{3, 0});
    i8 levels = 0;
    AIDATA_ORDINAL_TRAITS(eh, c.k, ntrt, c.ymin, c.ymax, factor, column, &levels);
    EXPECT_EQ(ntrt, c.ntrt_after) << c.k;
    EXPECT_EQ(messages(eh), c.messages) << c.k;
    EXPECT_EQ(eh.terminate, !c.messages.empty());
    if (c.ntrt_after == 3 && c.ntrt == 1) {
      EXPECT_EQ(factor.vec(), (std::vector<i8>{7, 7, 7}));
      EXPECT_EQ(column.vec(), (std::vector<i8>{3, 3, 3}));
      EXPECT_EQ(levels, 3);
    }
  }
}

// An mv of 3 is kept and sets asuv to 1; an mv of 0 is replaced unless there is one trait and asuv
// is 0. Family 9 reports a switch while asuv stays 0, so switched cannot be worked out from asuv
// alone.
TEST(AidataSteps, MultivariateSwitch) {
  struct CASE {
    i8 asuv, mv, ntrt;
    std::array<i8, 2> family, link;
    i8 asuv_after, mv_after;
    bool switched;
  } cases[] = {
      {0, 3, 2, {1, 1}, {1, 1}, 1, 3, true},
      {0, 0, 2, {2, 1}, {1, 1}, 1, -2, true},
      {0, 0, 2, {1, 1}, {1, 1}, 0, -1, false},
      {0, 0, 1, {2, 1}, {1, 1}, 0, 0, false},
      {0, 0, 2, {9, 1}, {1, 1}, 0, -1, true},
      {2, 0, 1, {1, 1}, {1, 1}, 2, -1, false},
      {1, 0, 2, {1, 1}, {1, 1}, 1, -2, false},
  };
  for (const auto& c : cases) {
    i8 asuv = c.asuv, mv = c.mv;
    bool switched = false;
    AIDATA_MULTIVARIATE_SWITCH(asuv, mv, c.ntrt, c.family, c.link, switched);
    EXPECT_EQ(asuv, c.asuv_after);
    EXPECT_EQ(mv, c.mv_after);
    EXPECT_EQ(switched, c.switched);
  }
}

TEST(AidataSteps, LabelSortingGateAndStageStop) {
  const fixed_text_vector names = factor_names({"a", "b"});
  // Both factors start with 1 in row 3. It is cleared for a without a message and stays for b, the
  // factor the message names.
  fmatrix<i8> key(std::vector<i8>{0, 0, 1, 2, 0, /**/ 0, 3, 1, 1, 0}, 5, 2);
  ERROR_HANDLER eh;
  AIDATA_LABEL_SORTING(eh, key, 2, names);
  EXPECT_EQ(messages(eh), TEXTS{"sorting classes not possible for b"});
  EXPECT_EQ(key(3, 1), 0);
  EXPECT_EQ(key(3, 2), 1);

  // The gate closes on any stored error, even one added with terminate false, which lets earlier
  // steps list several errors before the job stops. It then adds its own message and sets
  // terminate; a warning does not close it.
  ERROR_HANDLER gate;
  EXPECT_TRUE(AIDATA_GATE(gate));
  EHT_ADD_MESSAGE(gate, {.message = "a note", .etype = ETYPE_WARNING});
  EXPECT_TRUE(AIDATA_GATE(gate));
  EHT_ADD_MESSAGE(gate, {.message = "stored", .etype = ETYPE_ERROR, .terminate = false});
  EXPECT_FALSE(AIDATA_GATE(gate));
  EXPECT_EQ(messages(gate).back(), "variance structure does not match data");
  EXPECT_TRUE(gate.terminate);

  // The stage text has a fixed width, so the new text must be padded with blanks and not shorten
  // the string.
  std::string stage(STAGE_TEXT_LENGTH, ' ');
  EXPECT_FALSE(AIDATA_STAGE_STOP(0, stage));
  EXPECT_TRUE(is_blank(stage));
  EXPECT_TRUE(AIDATA_STAGE_STOP(1, stage));
  EXPECT_EQ(trim(stage), "Finished Preprocessing");
  EXPECT_EQ(stage.size(), STAGE_TEXT_LENGTH);
}

TEST(AidataSteps, TraitsFromResponses) {
  // factor 1 one field of 3 levels, factor 2 two fields of 2 levels
  fmatrix<i8> inter(std::vector<i8>{0, 0, 4, 0, 0, 0, 6, 0}, 4, 2);
  const fvector<i8> levels(std::vector<i8>{3, 2});
  const fvector<i8> span(std::vector<i8>{1, 2});
  // The list of responses ends at its first 0, so 0, 2 yields no trait. Columns start one past row
  // 3 of inter: factor 2 gives 7 and 8, one per field. Factor 1 has a single field, so its two
  // entries among four traits both read column 5.
  struct CASE {
    std::vector<i8> responses;
    i8 ntrt;
    std::vector<i8> factor, column;
  } cases[] = {
      {{2, 0}, 2, {2, 2}, {7, 8}},
      {{2, 1, 0}, 4, {2, 2, 1, 1}, {7, 8, 5, 5}},
      {{1, 0}, 1, {1}, {5}},
      {{0, 2}, 0, {}, {}},
  };
  for (const auto& c : cases) {
    // The vectors get their full length before the call, one entry per trait.
    fvector<i8> factor(std::vector<i8>(static_cast<std::size_t>(c.ntrt), 0));
    fvector<i8> column(std::vector<i8>(static_cast<std::size_t>(c.ntrt), 0));
    AIDATA_EXPAND_TRAITS(fvector<i8>(c.responses), levels, span, inter, c.ntrt, factor, column);
    EXPECT_EQ(factor.vec(), c.factor);
    EXPECT_EQ(column.vec(), c.column);
  }
}

TEST(AidataSteps, NestFactor) {
  const fixed_text_vector names = factor_names({"y", "site", "mu", "ar1(site)"});
  // factors 1, 2 data variables; 3, 4 model factors (4 derived from 2)
  fmatrix<i8> inter(std::vector<i8>{0, 0, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 5, 2, 12, 3}, 4, 4);
  const fvector<i8> span(std::vector<i8>{1, 1, 0, 0});
  const fvector<i8> neword(std::vector<i8>{3, 4, 2});
  const fvector<i8> equations(std::vector<i8>{1, 8, 4});
  // The triple for ar1(site) is 2, one past the single equation of mu; 12, from row 3 of inter;
  // and 2, its place among the terms. The line shows 12 and 3, from rows 3 and 4. Factor 7 lies
  // beyond the four names, so its message gives the number instead.
  struct CASE {
    i8 f;
    std::array<i8, 3> nest;
    std::string line;
    TEXTS messages;
  } cases[] = {
      // the model factor derived from site comes first and ends the walk
      {2, {2, 12, 2}, " Equation ordering: nesting on ar1(site)                    12      3", {}},
      {4, {2, 12, 2}, " Equation ordering: nesting on ar1(site)                    12      3", {}},
      {1, {0, 0, 0}, "", {"!NEST qualifier ignored, y was not found in the model"}},
      {7, {0, 0, 0}, "", {"!NEST qualifier ignored, Factor   7 was not found in the model"}},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    std::array<i8, 3> nest{};
    // Old text must be cleared even when the factor is not found.
    std::string line = "stale";
    AIDATA_NEST_FACTOR(eh, c.f, neword, 3, equations, span, inter, names, 4, nest, &line);
    EXPECT_EQ(nest, c.nest) << c.f;
    EXPECT_EQ(line, c.line) << c.f;
    EXPECT_EQ(messages(eh), c.messages) << c.f;
  }
  // a data variable in the model: (e, 1, k), no line
  ERROR_HANDLER eh;
  std::array<i8, 3> nest{};
  std::string line;
  AIDATA_NEST_FACTOR(eh, 2, fvector<i8>(std::vector<i8>{3, 2}), 2, equations, span, inter, names, 4, nest, &line);
  EXPECT_EQ(nest, (std::array<i8, 3>{2, 1, 2}));
  EXPECT_EQ(line, "");
}

// The position moves past values that are not positive and stops at n at the latest: from 1 it
// reaches 0.5 at 3, but with n = 2 it stays on the zero at 2.
TEST(AidataSteps, ParameterPosition) {
  const fvector<wp> g(std::vector<wp>{-1e-37, 0.0, 0.5, 1.0});
  struct CASE {
    i8 from, n, to;
  } cases[] = {{1, 4, 3}, {3, 4, 3}, {4, 4, 4}, {1, 2, 2}};
  for (const auto& c : cases) {
    i8 b = c.from;
    AIDATA_ADVANCE_PARAMETER_POSITION(b, c.n, g);
    EXPECT_EQ(b, c.to) << c.from;
  }
}

TEST(AidataSteps, ResidualVariancesOfAGeneralisedModel) {
  // Two sections whose residual variances are parameters 3 and 5.
  const fmatrix<i8> nrsect(std::vector<i8>{4, 3, 1, 6, 5, 2}, 3, 2);
  // Row 2 of nrsect holds the parameter numbers, so only entries 3 and 5 may change. One family or
  // link above 1 in either place is enough to set both to 2.5, with code 4, or 3 when the flag is
  // set.
  struct CASE {
    std::array<i8, 2> family, link;
    bool flag;
    std::vector<wp> gammas;
    std::vector<i8> codes;
  } cases[] = {
      {{2, 1}, {2, 1}, false, {0.1, 0.2, 2.5, 0.4, 2.5}, {1, 1, 4, 1, 4}},  // binomial logit: fixed
      {{3, 1}, {3, 1}, true, {0.1, 0.2, 2.5, 0.4, 2.5}, {1, 1, 3, 1, 3}},   // scale estimated
      {{1, 1}, {1, 2}, false, {0.1, 0.2, 2.5, 0.4, 2.5}, {1, 1, 4, 1, 4}},  // a second link above 1
      {{1, 1}, {1, 1}, false, {0.1, 0.2, 0.3, 0.4, 0.5}, {1, 1, 1, 1, 1}},  // gaussian identity: untouched
  };
  for (const auto& c : cases) {
    fvector<wp> gammas(std::vector<wp>{0.1, 0.2, 0.3, 0.4, 0.5});
    fvector<i8> codes(std::vector<i8>{1, 1, 1, 1, 1});
    AIDATA_GLM_RESIDUAL_VARIANCES(c.family, c.link, 2, nrsect, 2.5, c.flag, gammas, codes);
    EXPECT_EQ(gammas.vec(), c.gammas) << c.family[0] << c.link[1];
    EXPECT_EQ(codes.vec(), c.codes) << c.family[0] << c.link[1];
  }
  // The count of EM updates: none asked gives the single standard update.
  for (const auto& [before, after] : {std::pair<i8, i8>{0, 5}, {-3, 5}, {1, 1}, {2, 2}}) {
    // Negative counts are treated like 0, so -3 also becomes 5, while positive counts are kept.
    i8 em = before;
    AIDATA_DEFAULT_EM_UPDATES(em);
    EXPECT_EQ(em, after) << before;
  }
}

}  // namespace
}  // namespace miv
