// One identity's terms of the inverse relationship matrix in linked rows,
// against t·q·qᵀ with q = e_i − c_s·e_s − c_d·e_d formed densely.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "relmat/ainverse/ainverse_contributions.hpp"

namespace miv {
namespace {

// A parent of 0 or below is unknown. The defaults describe an identity without parents, which adds
// just t = 1 to its own diagonal.
struct PARENTS {
  i8 s = 0, d = 0;
  wp t = 1.0;
};

// Linked rows with room for n heads, the identities added in order.
SPARSE_MTX_LLIST build(ERROR_HANDLER& eh, const std::vector<PARENTS>& ped, const W7KLLIN_ARGS& base,
                       std::vector<PARENTS>* handed_back = nullptr) {
  const auto n = static_cast<i8>(ped.size());
  SPARSE_MTX_LLIST m;
  // Room for the n row heads and ten further cells. The random pedigree below needs far more, so
  // there the rows must also grow while terms are added.
  m.SPMT_RESIZE_TO(eh, n + 10, {.exact = true, .kind = sm_linked_list, .with_values = true});
  // Cells 1 to n are the heads of rows 1 to n, so the first linked cell is n + 1. Without this the
  // new cells would overlay the heads.
  m.LX = n;
  for (i8 i = 1; i <= n; ++i) {
    // A copy, because W7KLLIN sets a parent it rejects to 0 in the variables passed. The caller's
    // pedigree stays as given, and handed_back receives the values after the call.
    PARENTS p = ped[static_cast<std::size_t>(i - 1)];
    W7KLLIN_ARGS a = base;
    a.t = p.t;
    W7KLLIN(eh, m, i, p.s, p.d, a);
    if (handed_back != nullptr) handed_back->push_back(p);
  }
  return m;
}

// The lower triangle held in the rows, with the number of cells of each row;
// a row's columns must increase along its chain and end at the diagonal.
std::map<std::pair<i8, i8>, wp> elements(const SPARSE_MTX_LLIST& m, i8 n) {
  std::map<std::pair<i8, i8>, wp> out;
  for (i8 r = 1; r <= n; ++r) {
    i8 last = 0, steps = 0;
    // IX(2, k) is the next cell of the row and 0 ends the chain. The bound on steps stops a chain
    // that runs in a circle, since a row cannot have more cells than LX.
    for (i8 k = r; k != 0 && steps <= m.LX; k = m.IX(2, k), ++steps) {
      // Strictly greater also rules out two cells for the same column.
      EXPECT_GT(m.IX(1, k), last) << "row " << r;
      last = m.IX(1, k);
      out[{r, last}] += m.X(k);
    }
    EXPECT_EQ(last, r) << "row " << r << " does not end at its diagonal";
  }
  return out;
}

// t·q·qᵀ summed densely over the identities (lower triangle); a selfed
// identity has the one parent s with coefficient c.
std::map<std::pair<i8, i8>, wp> dense(const std::vector<PARENTS>& ped, wp cs, wp cd, wp self_c) {
  std::map<std::pair<i8, i8>, wp> out;
  for (std::size_t k = 0; k < ped.size(); ++k) {
    const i8 i = static_cast<i8>(k) + 1;
    const PARENTS& p = ped[k];
    // For identity 7 with sire 5, dam 3, t = 2 and both coefficients 0.5, q is 1 at 7 and -0.5 at
    // 5 and 3. That adds 2 to (7,7), -1 to (7,5) and (7,3), and 0.5 to (5,5), (3,3) and (5,3).
    std::map<i8, wp> q = {{i, 1.0}};
    if (p.s > 0 && p.s == p.d) {
      // Both parents are one entry of q. With t = 2 and coefficient 0.6, (i,s) gets -1.2 and (s,s)
      // gets 0.72.
      q[p.s] -= self_c;
    } else {
      if (p.s > 0) q[p.s] -= cs;
      if (p.d > 0) q[p.d] -= cd;
    }
    for (const auto& [r, qr] : q)
      for (const auto& [c, qc] : q)
        if (c <= r) out[{r, c}] += p.t * qr * qc;
  }
  return out;
}

void expect_same(const std::map<std::pair<i8, i8>, wp>& got, const std::map<std::pair<i8, i8>, wp>& want,
                 const std::string& what) {
  for (const auto& [rc, v] : want) {
    const auto it = got.find(rc);
    // A term that sums to zero need not have a cell. The reverse is stricter: a cell outside the
    // dense pattern fails below whatever its value.
    if (v == 0.0 && it == got.end()) continue;
    ASSERT_NE(it, got.end()) << what << ": missing (" << rc.first << "," << rc.second << ")";
    EXPECT_NEAR(it->second, v, 1e-13) << what << " (" << rc.first << "," << rc.second << ")";
  }
  for (const auto& [rc, v] : got) EXPECT_TRUE(want.count(rc) == 1) << what << ": extra (" << rc.first << "," << rc.second << ")";
}

TEST(W7KLLIN, TermsOfEachCase) {
  struct CASE {
    const char* what;
    PARENTS seventh;  // identity 7; identities 1..6 and 8 have no parents
    W7KLLIN_ARGS args;
    // Without the flag a selfed parent counts with 1, whatever c_s and c_d are. With it the two
    // are added: 0.3 + 0.3 = 0.6.
    wp self_c;  // the selfed parent's coefficient in the dense form
    // Off-diagonal cells only, as the diagonals are the heads: two known parents 5 and 3 need
    // (7,5), (7,3) and (5,3), a single or selfed parent just one.
    i8 new_cells;
  };
  const std::vector<CASE> cases = {
      {"no parents", {0, 0, 2.0}, {}, 1.0, 0},
      {"sire 5, dam 3", {5, 3, 2.0}, {.cs = 0.5, .cd = 0.5}, 1.0, 3},
      {"sire 3, dam 5, unequal coefficients", {3, 5, 1.5}, {.cs = 0.25, .cd = 0.75}, 1.0, 3},
      {"sire only", {4, 0, 1.25}, {.cs = 0.5, .cd = 0.5}, 1.0, 1},
      {"dam only", {-1, 2, 1.25}, {.cs = 0.5, .cd = 0.5}, 1.0, 1},
      {"selfing without the flag", {4, 4, 2.0}, {.cs = 0.3, .cd = 0.3}, 1.0, 1},
      {"selfing with the flag", {4, 4, 2.0}, {.cs = 0.3, .cd = 0.3, .sum_selfing = true}, 0.6, 1},
  };
  for (const CASE& c : cases) {
    ERROR_HANDLER eh;
    std::vector<PARENTS> ped(8);
    ped[6] = c.seventh;
    const SPARSE_MTX_LLIST m = build(eh, ped, c.args);
    EXPECT_EQ(eh.n_messages, 0) << c.what;
    EXPECT_EQ(m.LX, 8 + c.new_cells) << c.what;
    std::vector<PARENTS> want = ped;
    if (want[6].s < 0) want[6].s = 0;
    expect_same(elements(m, 8), dense(want, c.args.cs, c.args.cd, c.self_c), c.what);
  }
  // (5,3) of sire 5, dam 3 is t·c_s·c_d.
  ERROR_HANDLER eh;
  std::vector<PARENTS> ped(7);
  ped[6] = {5, 3, 2.0};
  const SPARSE_MTX_LLIST m = build(eh, ped, {.cs = 0.5, .cd = 0.25});
  // The parents' cell lies in the row of the larger number, here 5, whichever of them is the sire.
  EXPECT_DOUBLE_EQ((elements(m, 7).at({5, 3})), 2.0 * 0.5 * 0.25);
}

TEST(W7KLLIN, ParentsOutOfOrderAreSetUnknownWithTheSequenceMessage) {
  struct CASE {
    const char* what;
    PARENTS seventh;
    // The parents as W7KLLIN hands them back. The sire is checked before the dam: for 7 7 7 it is
    // already 0 when the dam is reported, so the second message reads 7 0 7.
    i8 s_back, d_back;
    std::vector<std::string> messages;
  };
  const std::vector<CASE> cases = {
      {"dam 9", {2, 9, 1.0}, 2, 0, {"pedigree (DAM) sequence error (use !SORT qualifier), DAM set to unknown: 7 2 9"}},
      {"sire 8", {8, 3, 1.0}, 0, 3, {"pedigree (DAM) sequence error (use !SORT qualifier), SIRE set to unknown: 7 8 3"}},
      {"own sire", {7, 3, 1.0}, 0, 3, {"pedigree (DAM) sequence error (use !SORT qualifier), SIRE set to unknown: 7 7 3"}},
      {"own dam and sire", {7, 7, 1.0}, 0, 0,
       {"pedigree (DAM) sequence error (use !SORT qualifier), SIRE set to unknown: 7 7 7",
        "pedigree (DAM) sequence error (use !SORT qualifier), DAM set to unknown: 7 0 7"}},
  };
  for (const CASE& c : cases) {
    ERROR_HANDLER eh;
    // Nine identities, so that parents 8 and 9 are real rows and are rejected only because they
    // come after 7.
    std::vector<PARENTS> ped(9), back;
    ped[6] = c.seventh;
    const SPARSE_MTX_LLIST m = build(eh, ped, {}, &back);
    EXPECT_EQ(back[6].s, c.s_back) << c.what;
    EXPECT_EQ(back[6].d, c.d_back) << c.what;
    // The errors are reported, but the remaining terms are still added.
    EXPECT_FALSE(eh.terminate) << c.what;
    std::vector<std::string> got;
    for (i8 k = 1; k <= eh.n_messages; ++k) {
      EXPECT_EQ(eh.message(k).etype, ETYPE_ERROR) << c.what;
      got.push_back(eh.message(k).message);
    }
    EXPECT_EQ(got, c.messages) << c.what;
    // The terms are those of the parents that remain.
    std::vector<PARENTS> want = ped;
    want[6].s = c.s_back;
    want[6].d = c.d_back;
    expect_same(elements(m, 9), dense(want, 0.5, 0.5, 1.0), c.what);
  }
}

TEST(W7KLLIN, RandomPedigreeMatchesTheDenseSum) {
  // The fixed seed gives the same pedigree in each run.
  std::mt19937_64 rng(183);
  const i8 n = 200;
  std::vector<PARENTS> ped(static_cast<std::size_t>(n));
  std::uniform_real_distribution<wp> u(0.5, 2.0);
  for (i8 i = 1; i <= n; ++i) {
    PARENTS& p = ped[static_cast<std::size_t>(i - 1)];
    p.t = u(rng);
    if (i > 5) {
      p.s = rng() % 4 == 0 ? 0 : 1 + static_cast<i8>(rng() % 10);  // popular sires
      // The dam lies between 1 and i - 1, so it always precedes its progeny.
      p.d = rng() % 5 == 0 ? 0 : 1 + static_cast<i8>(rng() % static_cast<std::uint64_t>(i - 1));
    }
  }
  for (const bool flag : {false, true}) {
    ERROR_HANDLER eh;
    const SPARSE_MTX_LLIST m = build(eh, ped, {.cs = 0.5, .cd = 0.5, .sum_selfing = flag});
    EXPECT_EQ(eh.n_messages, 0);
    // One dense form serves both runs: with coefficients of 0.5 the flag's sum is 0.5 + 0.5 = 1,
    // the value used without it.
    expect_same(elements(m, n), dense(ped, 0.5, 0.5, 1.0), flag ? "flag" : "no flag");
  }
}

}  // namespace
}  // namespace miv
