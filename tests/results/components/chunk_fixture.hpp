// A fitted model around the variance-components section of the report, for
// the tests of that section and of the report driver.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "../../model/term_fixture.hpp"
#include "run/core_data_type.hpp"
#include "model/parameters/variance_structures.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "output/tables/output_table_type.hpp"
#include "results/components/variance_components.hpp"

namespace miv::test {

// A fitted model around the variance-components section: the plain
// parameters of Variety and Block, the residual variance of units (one
// section) or of two sections, and a 2 x 2 unstructured matrix of Site:
//   positions 1 Variety, 2 Block, 3 (and 4) residual, then US(1,1), US(2,1), US(2,2).
struct Chunk {
  testterm::Factors fx;
  STRUCTURE_NAME_TABLE names;
  // Structure columns of 16 integers one after another; args() turns them into a matrix.
  std::vector<i8> sv;
  std::vector<wp> g;
  std::vector<i8> codes, types;
  std::vector<i8> nrsect_values;
  // These settings are read when args() runs, so a test changes them between construction and
  // run().
  i8 nsect = 1, ntrt = 1, rbg = 0, vvp_level = 2;
  wp sigma2 = 4.0;
  bool sa_like = false, listings = false;
  std::vector<std::vector<wp>> V;  // the parameters' variance matrix before the call
  // The lower triangle of V by rows, filled by args(); after run() it holds the variances as the
  // call left them.
  std::vector<wp> packed;
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  CHUNK_OF_AIDRPT_RESULT out;
  i8 variety = 0, block = 0;

  // codes: Variety, Block, residual, US(1,1), US(2,1), US(2,2).
  explicit Chunk(std::vector<i8> c = {1, 1, 1, 1, 1, 1}, wp covariance = 0.25, i8 sections = 1) : nsect(sections) {
    CDT_SET_STRUCTURE_NAMES(names);
    const i8 u = fx.add("units", 10, -9);
    variety = fx.add("Variety", 25, 3, 0, 1);
    block = fx.add("Block", 4, 3, 0, 2);
    const i8 us = fx.add("us(Site)", 2, -40, 25, 0, 0);
    // Variety, Block and the first residual. With two sections the second residual is appended
    // next, which moves the US parameters up from positions 4 to 6 to positions 5 to 7.
    g = {0.5, 0.25, 1.0};
    types = {1, 1, 2};
    codes = {c[0], c[1], c[2]};
    testterm::add_struc_column(sv, 10, 0, KIND_ID, 0, 0, 1, u, u);
    // Three numbers to a section. The first ones add up to the 10 records passed in args(), as 6 +
    // 4 do for two sections; the second is the position of the section's residual parameter.
    nrsect_values = {10, 3, 1};
    if (nsect == 2) {
      g.push_back(1.0);
      types.push_back(2);
      // Both residuals share one code, so c has six entries whatever the number of sections.
      codes.push_back(c[2]);
      testterm::add_struc_column(sv, 10, 0, KIND_ID, 0, 0, 1, u, u);
      nrsect_values = {6, 3, 1, 4, 4, 2};
    }
    // The one-based position of US(1,1): 4 for one section, 5 for two. It has to be taken before
    // the US values are appended.
    const i8 first = static_cast<i8>(g.size()) + 1;
    testterm::add_struc_column(sv, 2, 3, KIND_US, first, 0, 1, us, us);
    // The determinant is 2 * 0.5 - covariance^2, so the matrix is positive definite while the
    // covariance lies between -1 and 1; the default gives 0.9375.
    for (const wp x : {2.0, covariance, 0.5}) g.push_back(x);
    for (const i8 t : {1, 3, 1}) types.push_back(t);
    for (std::size_t k = 3; k < 6; ++k) codes.push_back(c[k]);
    // Dyadic values: every product below is exact.
    const std::vector<wp> diagonal = {0.0625, 0.015625, 0.25, 1.0, 0.25, 0.0625, 0.25};
    const i8 m = static_cast<i8>(g.size());
    V.assign(static_cast<std::size_t>(m), std::vector<wp>(static_cast<std::size_t>(m)));
    // Off the diagonal the value is (i + j) / 128, the same for (i, j) and (j, i), so V is
    // symmetric; V(2,1) is 3/128. With six parameters the seventh diagonal value is not used.
    for (i8 i = 1; i <= m; ++i)
      for (i8 j = 1; j <= m; ++j)
        V[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] =
            i == j ? diagonal[static_cast<std::size_t>(i - 1)] : static_cast<wp>(i + j) / 128.0;
  }
  // k counts from 1. Only the diagonal element changes, and it must be set before run(), which
  // packs V.
  void zero_variance(i8 k) { V[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(k - 1)] = 0.0; }

  // The inputs of the call, kept for as long as the fixture.
  fvector<wp> G, Vp, previous;
  fvector<i8> C, Ty, AI, L, PC, PT, EX, counts, groups;
  fmatrix<i8> S, NR;
  COMMUNICATION ct;

  // Rebuilds every input from the plain vectors, so a second run starts from g and V again and not
  // from what the first one left. The result refers to members of the fixture and must not outlive
  // it.
  CHUNK_OF_AIDRPT_ARGS args() {
    const i8 m = static_cast<i8>(g.size());
    // Without this a second call would append another triangle to the first.
    packed.clear();
    for (i8 i = 0; i < m; ++i)
      for (i8 j = 0; j <= i; ++j) packed.push_back(V[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
    G = fvector<wp>(g);
    Vp = fvector<wp>(packed);
    // Equal to the current parameters, so nothing has changed since the previous round.
    previous = fvector<wp>(g);
    std::vector<i8> ai(static_cast<std::size_t>(m));
    // Parameter k has row k of the variance matrix.
    for (i8 k = 1; k <= m; ++k) ai[static_cast<std::size_t>(k - 1)] = k;
    C = fvector<i8>(codes);
    Ty = fvector<i8>(types);
    AI = fvector<i8>(ai);
    L = fvector<i8>(std::vector<i8>{1, 2});
    PC = fvector<i8>(std::vector<i8>{25, 4});
    PT = fvector<i8>(std::vector<i8>{variety, block});
    EX = fvector<i8>(std::vector<i8>{0, 0});
    counts = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(m), 10));
    groups = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(m), 0));
    // One section gives two columns, residual and US; two sections give three.
    S = fmatrix<i8>(sv, 16, static_cast<i8>(sv.size() / 16));
    NR = fmatrix<i8>(nrsect_values, 3, nsect);
    ct = testterm::settings(sa_like);
    ct.OUTPUT_TO_FILE = listings;
    return {.comm = ct, .store = store, .nsect = nsect, .ntrt = ntrt, .nrsect = NR, .ngamma = m,
            .gammas = G, .codes = C, .types = Ty, .ai_positions = AI, .V = Vp, .m = m, .sigma2 = sigma2,
            .rbg = rbg, .vvp_level = vvp_level, .factor = fx.FACTOR, .nstruc = S.columns(), .struc = S,
            .nplain = 2, .nspat = 1, .nrecords = 10, .link = L, .position_counts = counts,
            .weight_indicator = 0, .plain_counts = PC, .plain_terms = PT, .kind_names = names,
            .inter = fx.INTER, .flevel = fx.FLEVEL, .excluded = EX, .previous = previous, .groups = groups};
  }
  // The variances are copied back out of Vp because the call can change them there; V keeps the
  // values from before.
  void run() {
    CHUNK_OF_AIDRPT(eh, args(), out);
    packed = Vp.span().empty() ? std::vector<wp>() : std::vector<wp>(Vp.span().begin(), Vp.span().end());
  }
  // The key is reported when it is not found. EXPECT is used because ASSERT cannot stand in a
  // function that returns a value.
  const OUTPUT_TABLE& table(std::string_view key) const {
    const i8 k = OTST_FIND_TABLE(store, key);
    EXPECT_GT(k, 0) << key;
    return *store.table(k);
  }
  // A column without a tag gives an empty string, so positions in the result still match the
  // columns.
  std::vector<std::string> tags(std::string_view key) const {
    const OUTPUT_TABLE& t = table(key);
    std::vector<std::string> v;
    for (i8 c = 1; c <= t.cinfo.ncol; ++c) v.push_back(t.cinfo.column(c).tag.value_or(""));
    return v;
  }
  // With a count of 0 the loop does not touch the footnotes, which may then be unset.
  std::vector<std::string> footnotes(std::string_view key) const {
    const OUTPUT_TABLE& t = table(key);
    std::vector<std::string> v;
    for (i8 k = 0; k < t.nfootnotes; ++k) v.push_back(*(*t.footnotes)[static_cast<std::size_t>(k)].txt);
    return v;
  }
};

}  // namespace miv::test
