/*
 * Feeds models written as JSON to NEW_PARSE_LINEAR_MODEL and checks the LINEAR_MODEL it fills, the
 * factor tables it changes, its messages and the response record in the output store. RUN owns
 * everything one call needs; building it does not start the reader, so a test can first alter the
 * factor tables and then call go(). Factors are referred to by number: the six trial fields are 1
 * to 6, and a factor the reader adds becomes 7. The last test builds its model with the formula
 * converter before reading it.
 */
#include "job/terms/linear_model_parser.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "job/formula/formula_terms.hpp"
#include "job/vocabulary/glm_family.hpp"
#include "job/terms/model_formula_terms.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "../factor_tables_fixture.hpp"
#include "../job_test_support.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::FACTOR_FIXTURE;
using job_test::messages;
using job_test::VARIABLE;

// Fields: block 1, variety 2, yield 3, w 4, n 5, z 6.
const std::vector<VARIABLE> trial_variables = {{"block", 4}, {"variety", 4}, {"yield"}, {"w"}, {"n"}, {"z"}};

// One run of the reader on a model (and job options) given as JSON text.
struct RUN {
  COMMUNICATION ct = job_test::model_settings();
  FACTOR_FIXTURE fx;
  DOC doc;
  ERROR_HANDLER eh;
  LINEAR_MODEL lm;
  OUTPUT_TABLE_STORE store;

  // Puts both texts into one document. These options are the job's own, apart from the "options"
  // object that a model text may hold.
  explicit RUN(const std::string& model, const std::string& options = "{}",
               const std::vector<VARIABLE>& vars = trial_variables)
      : fx(vars), doc(R"({"model":)" + model + R"(,"options":)" + options + "}") {}

  // Returns the run itself so that calls can be chained. The reader adds factors to fx, so a
  // second call would start from changed tables.
  RUN& go() {
    NEW_PARSE_LINEAR_MODEL(eh, ct, store, doc.json, doc.at("options"), doc.at("model"), fx.f, lm);
    return *this;
  }
  // Gives an empty string when there are no messages, so a run that wrongly succeeds fails the
  // comparison instead of reading a message that does not exist.
  std::string first_message() const { return eh.n_messages > 0 ? eh.message(1).message : ""; }
  // A lookup result above 0 means the scalar was found.
  bool response_kept() const { return OTST_FIND_SCALAR(store, "INFO_RESPONSE") > 0; }
};

TEST(LinearModel, OneVariateWithoutFamily) {
  RUN r(R"({"response":"yield","fixed":{"terms":["mu","variety"]},"weights":"w"})");
  // Fills the codes of the six factors with 7, so that the reset to 1 checked at the end can be
  // seen.
  r.fx.t.GMCSTR = fvector<i8>(std::vector<i8>(6, 7));
  r.go();
  EXPECT_EQ(messages(r.eh), std::vector<std::string>{});
  EXPECT_EQ(r.lm.NRESPONSES, 1);
  EXPECT_EQ(r.lm.NYFAC, 3);
  EXPECT_EQ(r.lm.responses.vec(), (std::vector<i8>{3, 0}));
  EXPECT_EQ(r.lm.FAMILY, (std::array<i8, 2>{1, 1}));
  EXPECT_EQ(r.lm.LINK, (std::array<i8, 2>{1, 1}));
  EXPECT_EQ(r.lm.NTRT, 1);
  EXPECT_EQ(r.lm.DISPERSION, 1.0);
  EXPECT_TRUE(r.lm.NO_DISPERSION);
  EXPECT_EQ(r.lm.SCALE_FIXED, 0);
  EXPECT_EQ(r.lm.GLM, 0);
  // A plain response leaves the power at the missing value and not at 0.0, which is a real result
  // for kind -21 in TransformedResponse.
  EXPECT_EQ(r.lm.TRANSFORM_POWER, -1e-37);
  EXPECT_EQ(r.lm.WEIGHTS_FACTOR, 4);
  EXPECT_EQ(r.lm.WEIGHT_COLUMN, (std::array<i8, 2>{4, 0}));
  // No trait factor; the intercept is the only factor the terms add.
  ASSERT_EQ(r.fx.NFACT, 7);
  EXPECT_EQ(r.fx.name(7), "mu");
  EXPECT_EQ(r.fx.inter(7), (std::vector<i8>{-8, 0, -1, 0}));
  // NEWORD lists factor numbers in the order of the terms: "mu" comes first although it was added
  // last, as factor 7, and then variety, factor 2.
  EXPECT_EQ(r.lm.NFACTP, 2);
  EXPECT_EQ(r.lm.NEWORD(1), 7);
  EXPECT_EQ(r.lm.NEWORD(2), 2);
  // The constraint codes of the factors present on entry are reset to 1.
  for (i8 i = 1; i <= 7; ++i) EXPECT_EQ(r.fx.t.GMCSTR(i), 1) << i;
  EXPECT_TRUE(r.response_kept());
}

TEST(LinearModel, SeveralResponsesGetATraitFactor) {
  {
    RUN r(R"({"response":["yield","z"],"fixed":{"terms":["trait"]}})");
    r.go();
    EXPECT_EQ(messages(r.eh), std::vector<std::string>{});
    EXPECT_EQ(r.lm.NTRT, 2);
    EXPECT_EQ(r.lm.responses.vec(), (std::vector<i8>{3, 6}));
    // Two responses are enough to fix the scale here; neither a dispersion nor "varscale" is
    // given.
    EXPECT_EQ(r.lm.SCALE_FIXED, 1);
    EXPECT_FALSE(r.lm.NO_DISPERSION);
    ASSERT_EQ(r.fx.NFACT, 7);
    EXPECT_EQ(r.fx.name(7), "trait");
    EXPECT_EQ(r.fx.t.FLEVEL(7), 2);
    EXPECT_EQ(r.fx.t.NLEV(7), 0);
    // The same codes as the intercept has in the test above, so INTER alone does not tell the two
    // apart.
    EXPECT_EQ(r.fx.inter(7), (std::vector<i8>{-8, 0, -1, 0}));
    // Unlike the intercept, which ends with code 1 in the first test, the added trait factor has
    // 0.
    EXPECT_EQ(r.fx.t.GMCSTR(7), 0);
    // The model's trait term finds that factor.
    ASSERT_EQ(r.lm.NFACTP, 1);
    EXPECT_EQ(r.lm.NEWORD(1), 7);
  }
  {
    // An existing factor of kind -8 is updated instead.
    RUN r(R"({"response":["yield","z"],"fixed":{"terms":["variety"]}})");
    // Makes field "n", factor 5, the trait factor before the reader runs. It then gets the two
    // levels, and the number of factors stays at 6.
    r.fx.t.INTER(1, 5) = -8;
    r.go();
    EXPECT_EQ(r.eh.n_messages, 0);
    EXPECT_EQ(r.fx.NFACT, 6);
    EXPECT_EQ(r.fx.t.FLEVEL(5), 2);
  }
}

TEST(LinearModel, FailuresStopTheReader) {
  struct CASE {
    std::string model, options, message;
  };
  // Each row breaks one rule and expects its message to come first. The family row gives one
  // distribution for two responses; the poisson row has a valid response but no terms at all.
  const std::vector<CASE> cases = {
      {R"({"response":["yield","z"],"family":{"name":"gaussian"},"fixed":{"terms":["mu"]}})", "{}",
       "2 response variables were supplied, but 1 distributions"},
      {R"({"response":"q","fixed":{"terms":["mu"]}})", "{}", "the response variable, q, is unknown"},
      {R"({"response":"yield","weights":"q","fixed":{"terms":["mu"]}})", "{}", "the weight variable, q, is unknown"},
      {R"({"response":"yield","random":{"terms":["block"]}, "options":{"quadgf":"z","zcol":3}})", "{}",
       "3 is an invalid value for zcol, zcol should be either 1 or 2"},
      {R"({"response":"yield","family":{"name":"poisson"}})", "{}", "at least one fixed, random or sparse is required"},
      {R"({"fixed":{"terms":["mu"]}})", "{}", "missing key model.response"},
      {R"({"response":"yield","fixed":{"terms":["q"]}})", "{}", "unknown term (q) in the model"},
      {R"({"response":"yield","fixed":{"terms":["mu"]},"options":{"offset":"q"}})", "{}",
       "unable to find a factor called q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    RUN r(c.model, c.options);
    r.go();
    EXPECT_EQ(r.first_message(), c.message);
    EXPECT_TRUE(r.eh.terminate);
    EXPECT_EQ(r.eh.message(1).etype, ETYPE_ERROR);
    // This holds even where the response itself is fine, as in the row with the unknown offset, so
    // the record must not be written before the later checks have passed.
    EXPECT_FALSE(r.response_kept());
  }
}

TEST(LinearModel, FieldsOfTheResponse) {
  const std::string model = R"({"response":"y","fixed":{"terms":["mu"]}})";
  {
    // One response with 91 fields counts as 91 traits. This block and the next hold both sides of
    // the limit: 91 passes and 92 is refused.
    RUN r(model, "{}", {{"y", 91, 91}});
    r.go();
    EXPECT_EQ(r.eh.n_messages, 0);
    EXPECT_EQ(r.lm.NTRT, 91);
  }
  {
    RUN r(model, "{}", {{"y", 92, 92}});
    r.go();
    EXPECT_EQ(r.first_message(), "the response variable is typically a variate. y has too many levels.");
    EXPECT_TRUE(r.eh.terminate);
  }
  {
    // No fields: an Error for the driver's later check, not a termination;
    // the reader ends at once.
    RUN r(model, "{}", {{"y", 1, 0}});
    r.go();
    ASSERT_EQ(messages(r.eh), std::vector<std::string>{"error setting the dependent variable"});
    EXPECT_EQ(r.eh.message(1).etype, ETYPE_ERROR);
    EXPECT_FALSE(r.eh.terminate);
    EXPECT_EQ(r.lm.NFACTP, 0);
    // A plain run gives {1, 1}, so the zeros show that the reader left before it set the families;
    // the zero count of terms above shows the same for the terms.
    EXPECT_EQ(r.lm.FAMILY, (std::array<i8, 2>{0, 0}));
    EXPECT_FALSE(r.response_kept());
  }
}

TEST(LinearModel, ModelOptions) {
  struct CASE {
    std::string options;
    // Expected values in the order of the comparison below; family1 and link1 are the first
    // entries of FAMILY and LINK.
    i8 residual, scale, offset, quadgf, nqp, zcol, total, aod, family1, link1;
  };
  // The total is nqp to the power zcol when quadgf is given: the default 10 points give 10 for
  // zcol 1 and 100 for zcol 2, and nqp 5 with zcol 2 gives 25. Without quadgf it stays 0, as in
  // the first offset row. Naming quadgf also turns family and link from 1 to 2 although the model
  // has no family. Factors can be given by name or number, so "z" and 6 mean the same, and "3" is
  // factor 3. Residuals of kind "response" set the fitted value scale to 3 as well.
  const std::vector<CASE> cases = {
      {R"({})", 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},
      {R"({"yht_residuals":"response"})", 3, 3, 0, 0, 0, 0, 0, 0, 1, 1},
      {R"({"yht_residuals":"deviance","fitted_values_scale":"linear_predictor"})", 1, 4, 0, 0, 0, 0, 0, 0, 1, 1},
      {R"({"quadgf":"z"})", 0, 0, 0, 6, 10, 1, 10, 0, 2, 2},
      {R"({"quadgf":"z","zcol":2})", 0, 0, 0, 6, 10, 2, 100, 0, 2, 2},
      {R"({"quadgf":6,"nqp":5,"zcol":2,"aod":true})", 0, 0, 0, 6, 5, 2, 25, 2, 2, 2},
      {R"({"offset":"n","zcol":2,"nqp":4})", 0, 0, 5, 0, 4, 0, 0, 0, 1, 1},
      {R"({"offset":"3","aod":false})", 0, 0, 3, 0, 0, 0, 0, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    RUN r(R"({"response":"yield","fixed":{"terms":["mu"]},"options":)" + c.options + "}");
    r.go();
    EXPECT_EQ(messages(r.eh), std::vector<std::string>{});
    const LINEAR_MODEL& m = r.lm;
    // Both lists must keep the same order, since the values are matched by place alone. Comparing
    // them as vectors prints the whole set when one differs.
    EXPECT_EQ((std::vector<i8>{m.RESIDUAL_KIND, m.FITTED_VALUES_SCALE, m.OFFSET_FACTOR, m.QUADRATURE_FACTOR, m.NQP,
                               m.ZCOL, m.NQP_TOTAL, m.AOD, m.FAMILY[0], m.LINK[0]}),
              (std::vector<i8>{c.residual, c.scale, c.offset, c.quadgf, c.nqp, c.zcol, c.total, c.aod, c.family1,
                               c.link1}));
  }
  RUN bad(R"({"response":"yield","fixed":{"terms":["mu"]},"options":{"yht_residuals":"raw"}})");
  bad.go();
  EXPECT_EQ(bad.first_message(), "raw is an invalid value for options.yht_residuals");
  EXPECT_TRUE(bad.eh.terminate);
}

TEST(LinearModel, FamiliesScaleAndWeights) {
  {
    // A binomial model takes its weights from the total and ignores "weights".
    RUN r(R"({"response":"yield","family":{"name":"binomial","total":"n"},"weights":"w","fixed":{"terms":["mu"]}})");
    r.go();
    EXPECT_EQ(r.eh.n_messages, 0);
    EXPECT_EQ(r.lm.GLM, 1);
    EXPECT_EQ(r.lm.FAMILY, (std::array<i8, 2>{2, 1}));
    EXPECT_EQ(r.lm.LINK, (std::array<i8, 2>{2, 1}));
    EXPECT_EQ(r.lm.TOTAL, (std::array<i8, 2>{5, 0}));
    // This is "n", factor 5, from the total; "w" would have been 4.
    EXPECT_EQ(r.lm.WEIGHTS_FACTOR, 5);
    EXPECT_EQ(r.lm.WEIGHT_COLUMN, (std::array<i8, 2>{5, 0}));
    EXPECT_FALSE(r.lm.NO_DISPERSION);
  }
  {
    // "varscale" fixes the scale (its integer part).
    RUN r(R"({"response":"yield","fixed":{"terms":["mu"]}})", R"({"varscale":2.7})");
    r.go();
    EXPECT_EQ(r.eh.n_messages, 0);
    // The integer part itself is stored, 2 for 2.7, while the dispersion below keeps its 1.0.
    EXPECT_EQ(r.lm.SCALE_FIXED, 2);
    EXPECT_FALSE(r.lm.NO_DISPERSION);
    EXPECT_EQ(r.lm.DISPERSION, 1.0);
  }
  {
    // A dispersion given fixes the scale too.
    RUN r(R"({"response":"yield","family":{"dispersion":2.0},"fixed":{"terms":["mu"]}})");
    r.go();
    // Here the value is a plain 1 and the 2.0 goes to DISPERSION, unlike "varscale", which leaves
    // its number in SCALE_FIXED.
    EXPECT_EQ(r.lm.SCALE_FIXED, 1);
    EXPECT_EQ(r.lm.DISPERSION, 2.0);
    EXPECT_FALSE(r.lm.NO_DISPERSION);
  }
  {
    // Two gaussian traits on a log link: a GLM, with the advice to fit the
    // residual variance.
    RUN r(R"({"response":["yield","z"],"family":[{"link":"log"},{"link":"log"}],"fixed":{"terms":["mu"]}})");
    r.go();
    EXPECT_EQ(messages(r.eh),
              std::vector<std::string>{"Ensure residual variance is fitted for normal traits in GLM models."});
    EXPECT_EQ(r.eh.message(1).etype, ETYPE_NOTICE);
    // The link alone makes this a GLM: the family is gaussian, but the link code is 5 and not the
    // 1 of a plain run.
    EXPECT_EQ(r.lm.GLM, 1);
    EXPECT_EQ(r.lm.LINK, (std::array<i8, 2>{5, 5}));
  }
  {
    // One ordinal variate: k + 1 levels, k traits, not a GLM of this flag.
    RUN r(R"({"response":"yield","family":{"name":"multinomial"},"fixed":{"terms":["mu"]}})");
    r.go();
    EXPECT_EQ(r.eh.n_messages, 0);
    // The reader gives the response, factor 3, three levels. Three levels make 3 - 1 = 2 traits,
    // and the trait factor added as number 7 has those two levels.
    EXPECT_EQ(r.fx.t.FLEVEL(3), 3);
    EXPECT_EQ(r.lm.NTRT_BEFORE_ORDINAL, 3);
    EXPECT_EQ(r.lm.NTRT, 2);
    EXPECT_EQ(r.lm.GLM, 0);
    EXPECT_EQ(r.fx.name(7), "trait");
    EXPECT_EQ(r.fx.t.FLEVEL(7), 2);
  }
}

TEST(LinearModel, TransformedResponse) {
  struct CASE {
    i8 kind;
    wp power, constant;
  };
  // The last kind expects the missing value as power and a constant of 0.0, although the factor
  // holds 2.5, so the constant must be taken over only for the kinds that use it.
  for (const CASE& c : {CASE{-21, 0.0, 2.5}, CASE{-20, -1.0, 2.5}, CASE{-18, 0.5, 2.5}, CASE{-17, -1e-37, 0.0}}) {
    // The delimiter j is needed because the text contains a closing bracket followed by a quote,
    // which would end a plain raw string. The second variable bears the full text "log(yield)", so
    // the response is found by that name.
    RUN r(R"j({"response":"log(yield)","fixed":{"terms":["mu"]}})j", "{}", {{"yield"}, {"log(yield)"}});
    // Set by hand before the run, since the transformation is read from the factor's kind and
    // constant.
    r.fx.t.INTER(1, 2) = c.kind;
    r.fx.t.FACONST(2) = 2.5;
    r.go();
    EXPECT_EQ(r.eh.n_messages, 0);
    EXPECT_EQ(r.lm.TRANSFORM_POWER, c.power) << c.kind;
    EXPECT_EQ(r.lm.TRANSFORM_CONSTANT, c.constant) << c.kind;
  }
}

// The model of examples/variety_trial as the job standardisation leaves it.
TEST(LinearModel, VarietyTrialJob) {
  // Starts without terms, which the reader would refuse; the two calls below add them to the model
  // in the document.
  RUN r(R"({"response":"yield"})");
  JPTR model = r.doc.at("model");
  API_FORMULA_STRING_TO_JPTR(r.eh, r.ct, r.doc.json, model, "1+variety", "fixed");
  API_FORMULA_STRING_TO_JPTR(r.eh, r.ct, r.doc.json, model, "block", "random");
  ASSERT_EQ(r.eh.n_messages, 0);
  // Fixes the input of the reader: the "1" of the formula has become the term "mu", and the random
  // part follows the fixed one.
  ASSERT_EQ(r.doc.text(model),
            R"({"response":"yield","fixed":{"terms":["mu","variety"]},"random":{"terms":["block"]}})");
  r.go();
  EXPECT_EQ(messages(r.eh), std::vector<std::string>{});
  ASSERT_EQ(r.lm.NFACTP, 3);
  // Fixed terms come before random ones: mu as the added factor 7, variety 2, then block 1.
  EXPECT_EQ((std::vector<i8>{r.lm.NEWORD(1), r.lm.NEWORD(2), r.lm.NEWORD(3)}), (std::vector<i8>{7, 2, 1}));
  EXPECT_EQ((std::vector<i8>{r.lm.link_groups(1), r.lm.link_groups(2), r.lm.link_groups(3)}),
            (std::vector<i8>{0, 0, 0}));
  // The random term starts at 0.1 in single precision, widened to double. The comparison is exact,
  // so a plain 0.1 would not match; the fixed terms hold 0.
  EXPECT_EQ((std::vector<wp>{r.lm.GAMMAS(1), r.lm.GAMMAS(2), r.lm.GAMMAS(3)}),
            (std::vector<wp>{0.0, 0.0, 0.10000000149011612}));
  EXPECT_EQ(r.fx.name(7), "mu");
  EXPECT_TRUE(r.response_kept());
}

}  // namespace
}  // namespace miv
