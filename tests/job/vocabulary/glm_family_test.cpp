/*
 * Runs JSON family descriptions through PARSE_FAMILY_FROM_JPTR and compares the integer codes,
 * numbers and messages that come back. The tables hold a node as text; read() parses it against a
 * fixture with the two factors y and n and leaves the outputs in a FAMILY_READ. Good nodes must
 * produce no messages, while bad ones also show how far the parser got before it stopped. The last
 * test calls the small predicates and the link name lookup directly, without JSON.
 */
#include "job/vocabulary/glm_family.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../factor_tables_fixture.hpp"
#include "../job_test_support.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::FACTOR_FIXTURE;
using job_test::messages;

// The starting values of family, link, total, phi and dispersion differ from what a good node
// yields, so an output that was never written fails the comparison. k is the exception: -1 is also
// its expected value for families without one.
struct FAMILY_READ {
  i8 family = 0, link = 0, total = -1, k = -1;
  wp phi = 0.0, dispersion = 0.0;
  bool no_dispersion = false;
  ERROR_HANDLER eh;
};

// The text "null" is passed on as a null pointer, not as a JSON null node. "n" is the second
// factor of the fixture, so "total":"n" must give 2.
void read(FAMILY_READ& r, const std::string& text) {
  FACTOR_FIXTURE fx({{"y"}, {"n"}});
  DOC doc(text);
  PARSE_FAMILY_FROM_JPTR(r.eh, fx.NFACT, fx.t.FACTOR, doc.json, text == "null" ? nullptr : doc.top(),
                         {.family = r.family, .link = r.link, .phi = r.phi, .total = r.total, .k = r.k,
                          .dispersion = &r.dispersion, .no_dispersion = &r.no_dispersion});
}

TEST(GlmFamily, CodesAndDefaults) {
  struct CASE {
    std::string node;
    i8 family, link, total, k;
    wp phi, dispersion;
    bool no_dispersion;
  };
  // Multinomial, cumulative and threshold share family code 9 and are told apart by k: 2, 1 and
  // the supplied 4. Without a link the family picks it, for example 5 for poisson and 7 for gamma.
  // An absent dispersion gives -1.0, "NoValueSupplied" gives 1.0, and both keep no_dispersion
  // true; a number such as 2.5 clears it.
  const std::vector<CASE> cases = {
      {"null", 1, 1, 0, -1, 1.0, -1.0, true},
      {R"({})", 1, 1, 0, -1, 1.0, -1.0, true},
      {R"({"name":"poisson"})", 3, 5, 0, -1, 1.0, -1.0, true},
      {R"({"name":"gamma"})", 4, 7, 0, -1, 1.0, -1.0, true},
      {R"({"name":"negative_binomial","phi":0.0001})", 5, 5, 0, -1, 0.0001, -1.0, true},
      {R"({"name":"binomial","link":"probit","total":"n"})", 2, 3, 2, -1, 1.0, -1.0, true},
      {R"({"name":"multinomial"})", 9, 2, 0, 2, 1.0, -1.0, true},
      {R"({"name":"cumulative","link":"cloglog"})", 9, 4, 0, 1, 1.0, -1.0, true},
      {R"({"name":"threshold","k":4})", 9, 2, 0, 4, 1.0, -1.0, true},
      {R"({"link":"sqrt","dispersion":"NoValueSupplied"})", 1, 6, 0, -1, 1.0, 1.0, true},
      {R"({"dispersion":2.5})", 1, 1, 0, -1, 1.0, 2.5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    FAMILY_READ r;
    read(r, c.node);
    EXPECT_EQ(r.eh.n_messages, 0);
    EXPECT_EQ((std::vector<i8>{r.family, r.link, r.total, r.k}), (std::vector<i8>{c.family, c.link, c.total, c.k}));
    EXPECT_EQ(r.phi, c.phi);
    EXPECT_EQ(r.dispersion, c.dispersion);
    EXPECT_EQ(r.no_dispersion, c.no_dispersion);
  }
}

TEST(GlmFamily, Faults) {
  struct CASE {
    std::string node;
    std::vector<std::string> messages;
    bool terminate;
    wp phi, dispersion;  // the dispersion is not read after an error
  };
  // The numbers left behind show the order of reading. A bad link stops before phi, so the
  // supplied 3 is not stored and phi stays 0.0. An unknown total stops after phi has received its
  // default 1.0 but before the dispersion 3 is read. Too small a phi is just a warning, so reading
  // goes on and the dispersion becomes -1.0.
  const std::vector<CASE> cases = {
      {R"({"name":"Gaussian"})",
       {"Gaussian is not a recogised family name", "valid values are: gaussian, poisson, gamma, negative_binomial",
        "                  binomial, multinomial, threshold and cumulative"},
       true,
       0.0,
       0.0},
      {R"({"name":"poisson","link":"logarithm","phi":3})", {"logarithm is an invalid value for family.link"}, true,
       0.0, 0.0},
      {R"({"name":"binomial","total":"m","dispersion":3})", {"the total variable, m, is unknown"}, true, 1.0, 0.0},
      {R"({"phi":0.00001})",
       {"the supplied value of phi (0.100000000000000E-04 is too small, the default value of "
        "0.100000000000000E+01 will be used instead"},
       false,
       1.0,
       -1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    FAMILY_READ r;
    read(r, c.node);
    EXPECT_EQ(messages(r.eh), c.messages);
    EXPECT_EQ(r.eh.terminate, c.terminate);
    EXPECT_EQ(r.eh.message(1).etype, c.terminate ? ETYPE_ERROR : ETYPE_WARNING);
    EXPECT_EQ(r.phi, c.phi);
    EXPECT_EQ(r.dispersion, c.dispersion);
  }
  // The family of an unknown name stays as it was.
  FAMILY_READ r;
  read(r, R"({"name":"Gaussian"})");
  EXPECT_EQ(r.family, 0);
}

TEST(GlmFamily, NormalIdentityTests) {
  EXPECT_TRUE(IS_NORMAL_IDENTITY(1, 1));
  EXPECT_TRUE(IS_NORMAL_IDENTITY(1, 1, 1, 1));
  // The optional later codes must be 1 too: a 2 in third place or a 5 in fourth spoils a leading
  // pair that would pass.
  EXPECT_FALSE(IS_NORMAL_IDENTITY(1, 1, 2));
  EXPECT_FALSE(IS_NORMAL_IDENTITY(1, 1, 1, 5));
  EXPECT_FALSE(IS_NORMAL_IDENTITY(1, 2));
  EXPECT_TRUE(IS_NORMAL_FAMILY(1, 1));
  EXPECT_FALSE(IS_NORMAL_FAMILY(9));
  EXPECT_FALSE(IS_IDENTITY_LINK(1, 2));
  // Trailing blanks are ignored but case counts, and an unknown name gives -999.
  EXPECT_EQ(LINK_NAME_TO_CODE("inverse "), 7);
  EXPECT_EQ(LINK_NAME_TO_CODE("Logit"), -999);
}

}  // namespace
}  // namespace miv
