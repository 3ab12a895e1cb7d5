// The inverse relationship matrix of a sorted pedigree against dense forms
// written here: the inverse of the tabular A (LAPACK), and
// (I − P)ᵀ D⁻¹ (I − P) from the coefficients and variances of each case.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/base/processor_load.hpp"
#include "relmat/ainverse/ainverse_with_inbreeding.hpp"
#include "../dense_relationship.hpp"

namespace miv {
namespace {

using namespace dense_relationship;

// Σ_j (1/D_j) q_j q_jᵀ, q_j = e_j − c1 e_p1 − c2 e_p2, over identities g+1..n,
// plus `gamma` on the group diagonals.
ELEMENTS henderson(const std::vector<ID>& ped, i8 g, const std::vector<wp>& D,
                   const std::vector<std::pair<wp, wp>>& c, wp gamma = 0.0) {
  ELEMENTS out;
  for (i8 a = 1; a <= g; ++a) out[{a, a}] = gamma;
  for (i8 j = g + 1; j <= static_cast<i8>(ped.size()); ++j) {
    const auto ju = static_cast<std::size_t>(j - 1);
    std::map<i8, wp> q = {{j, 1.0}};
    if (ped[ju].p1 > 0) q[ped[ju].p1] -= c[ju].first;
    if (ped[ju].p2 > 0) q[ped[ju].p2] -= c[ju].second;
    const wp t = 1.0 / std::max(D[ju], 5e-6);
    for (const auto& [r, qr] : q)
      for (const auto& [k, qk] : q)
        if (k <= r) out[{r, k}] += t * qr * qk;
  }
  return out;
}

struct RUN {
  SPARSE_MTX_LLIST ainv;
  std::vector<wp> F;
  wp logdet = 0.0;
  i8 groups = 0, position = -1;
  ERROR_HANDLER eh;
};

void run(RUN& r, const std::vector<ID>& ped, const W7KAIG_OPTIONS& o, i8 g = 0, const std::vector<i4>& sex = {},
         std::vector<wp> F_in = {}) {
  r.groups = g;
  r.F = F_in;
  W7KAIG(r.eh, static_cast<i8>(ped.size()), r.ainv, coded(ped), r.logdet, o, r.groups, r.F, r.position, sex);
}

TEST(W7KAIG, SixIdentitiesAgainstTheDenseInverse) {
  const std::vector<ID> ped = {{0, 0}, {0, 0}, {1, 2}, {1, 3}, {4, 3}, {0, 2}};
  RUN r;
  run(r, ped, {});
  ASSERT_FALSE(r.eh.terminate);
  EXPECT_EQ(r.position, 0);
  const std::vector<wp> F = {0, 0, 0, 0.25, 0.375, 0};
  for (std::size_t j = 1; j <= 6; ++j) EXPECT_DOUBLE_EQ(r.F[j], F[j - 1]) << j;
  EXPECT_NEAR(r.logdet, -2.5006550068, 1e-10);
  EXPECT_EQ(r.ainv.LX, 14);
  const ELEMENTS got = elements(r.ainv, 6);
  EXPECT_NEAR(got.at({5, 3}), -8.0 / 7.0, 1e-14);
  EXPECT_NEAR(got.at({5, 4}), -8.0 / 7.0, 1e-14);
  wp logdet = 0.0;
  expect_same(got, dense_inverse(tabular(ped), 6, logdet), 1e-12, "six");
  EXPECT_NEAR(r.logdet, logdet, 1e-12);
}

TEST(W7KAIG, RandomPedigreeAgainstTheDenseInverse) {
  std::mt19937_64 rng(183);
  const i8 n = 200;
  std::vector<ID> ped(static_cast<std::size_t>(n));
  for (i8 i = 11; i <= n; ++i) {
    ID& p = ped[static_cast<std::size_t>(i - 1)];
    auto pick = [&]() -> i8 { return rng() % 6 == 0 ? 0 : 1 + static_cast<i8>(rng() % static_cast<std::uint64_t>(i - 1)); };
    switch (i % 10) {
      case 3: {  // full sibs: the same parents as the identity before
        p = ped[static_cast<std::size_t>(i - 2)];
        break;
      }
      case 5: {  // a parent mated to its offspring
        const i8 k = 1 + static_cast<i8>(rng() % static_cast<std::uint64_t>(i - 1));
        const ID& pk = ped[static_cast<std::size_t>(k - 1)];
        p = {k, pk.p1 > 0 ? pk.p1 : pick()};
        break;
      }
      case 7: {  // full sibs mated
        const i8 a = i - 2, b = i - 1;
        p = {a, b};
        break;
      }
      default:
        p = {pick(), pick()};
    }
  }
  RUN r;
  run(r, ped, {});
  ASSERT_FALSE(r.eh.terminate);
  const std::vector<wp> A = tabular(ped);
  wp logdet = 0.0;
  expect_same(elements(r.ainv, n), dense_inverse(A, n, logdet), 1e-11, "random");
  EXPECT_NEAR(r.logdet, logdet, 1e-10);
  for (i8 j = 1; j <= n; ++j) EXPECT_NEAR(r.F[static_cast<std::size_t>(j)], A[static_cast<std::size_t>((j - 1) * n + j - 1)] - 1.0, 1e-13) << j;
  // The rows built at the end hold, bit for bit, what W7KLLIN enters identity
  // by identity.
  RUN by_call;
  run(by_call, ped, {.rows_at_end = false});
  ASSERT_FALSE(by_call.eh.terminate);
  EXPECT_EQ(elements(r.ainv, n), elements(by_call.ainv, n));
  EXPECT_EQ(r.ainv.LX, by_call.ainv.LX);
  EXPECT_EQ(r.logdet, by_call.logdet);
  EXPECT_EQ(r.F, by_call.F);
}

// Groups 1..g, then identities whose missing parents are groups.
TEST(W7KAIG, RandomGroupsAgainstTheDenseForm) {
  const std::vector<ID> ped = {{0, 0}, {0, 0}, {1, 2}, {1, 1}, {2, 0}, {3, 4}, {3, 2}, {6, 7}, {6, 7}};
  const i8 g = 2;
  RUN r;
  run(r, ped, {.gamma = 2.0}, g);
  ASSERT_FALSE(r.eh.terminate) << EHT_LAST_MESSAGE_TEXT(r.eh);
  EXPECT_EQ(r.groups, g);
  // F and D with groups standing for missing parents (F = -1).
  std::vector<ID> plain = ped;
  for (ID& p : plain) {
    if (p.p1 <= g) p.p1 = 0;
    if (p.p2 <= g) p.p2 = 0;
  }
  const std::vector<wp> A = tabular(plain);
  auto Fof = [&](i8 k) { return k <= g ? -1.0 : A[static_cast<std::size_t>((k - 1) * 9 + k - 1)] - 1.0; };
  std::vector<wp> D(9, 0.0);
  std::vector<std::pair<wp, wp>> c(9, {0.5, 0.5});
  wp logdet = -2.0 * std::log(2.0);
  for (i8 j = g + 1; j <= 9; ++j) {
    const ID& p = ped[static_cast<std::size_t>(j - 1)];
    D[static_cast<std::size_t>(j - 1)] = 0.5 - (Fof(p.p1) + (p.p2 > 0 ? Fof(p.p2) : -1.0)) / 4.0;
    logdet += std::log(D[static_cast<std::size_t>(j - 1)]);
    EXPECT_NEAR(r.F[static_cast<std::size_t>(j)], Fof(j), 1e-14) << j;
  }
  EXPECT_EQ(r.F[0], -1.0);
  EXPECT_EQ(r.F[1], -1.0);
  EXPECT_EQ(r.F[2], -1.0);
  EXPECT_NEAR(r.logdet, logdet, 1e-12);
  expect_same(elements(r.ainv, 9), henderson(ped, g, D, c, 2.0), 1e-12, "random groups");
  RUN by_call;
  run(by_call, ped, {.gamma = 2.0, .rows_at_end = false}, g);
  EXPECT_EQ(elements(r.ainv, 9), elements(by_call.ainv, 9));
}

TEST(W7KAIG, FixedAndEmptyGroups) {
  struct CASE {
    const char* what;
    i8 g;
    std::vector<ID> ped;
    wp gamma;
    i8 df;
    std::vector<std::pair<i8, std::string>> messages;  // type, text
    ELEMENTS constraint;  // cells of a constraint row
  };
  const std::vector<CASE> cases = {
      {"groups 1 to 4 used, 5 empty", 5,
       {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 6}, {4, 7}}, 0.0, 3,
       {{ETYPE_NOTICE, "empty Genetic Group 5 generated a Constraint"}},
       {{{5, 1}, 1.0}, {{5, 2}, 1.0}, {{5, 3}, 1.0}, {{5, 4}, 1.0}, {{5, 5}, 0.0}}},
      {"an identity with two groups as parents", 2, {{0, 0}, {0, 0}, {1, 2}}, 0.0, 2,
       {{ETYPE_NOTICE, "possible error in genetic group pedigree, 1 direct progeny of groups 1 and 2"}}, {}},
      {"an empty group 1", 2, {{0, 0}, {0, 0}, {2, 0}, {3, 2}}, 0.0, 1,
       {{ETYPE_NOTE, "empty Genetic Group 1"}}, {}},
      {"an empty group dropped silently", 2, {{0, 0}, {0, 0}, {2, 0}, {3, 2}}, -1.0, 1, {}, {}},
  };
  for (const CASE& c : cases) {
    RUN r;
    run(r, c.ped, {.gamma = c.gamma}, c.g);
    ASSERT_FALSE(r.eh.terminate) << c.what;
    EXPECT_EQ(r.groups, c.df) << c.what;
    std::vector<std::pair<i8, std::string>> got;
    for (i8 k = 1; k <= r.eh.n_messages; ++k) got.emplace_back(r.eh.message(k).etype, r.eh.message(k).message);
    EXPECT_EQ(got, c.messages) << c.what;
    const ELEMENTS e = elements(r.ainv, static_cast<i8>(c.ped.size()));
    for (const auto& [rc, v] : c.constraint) EXPECT_EQ(e.at(rc), v) << c.what;
  }
}

TEST(W7KAIG, ErrorsStopAtTheIdentity) {
  struct CASE {
    const char* what;
    std::vector<ID> ped;
    W7KAIG_OPTIONS o;
    i8 g;
    std::vector<i4> sex;
    i8 position;
    std::string message;  // "" none; the handler then stays clear
  };
  std::vector<CASE> cases = {
      {"a parent after its progeny", {{0, 0}, {4, 1}, {0, 0}, {0, 0}}, {}, 0, {}, 2, "Pedigree not sorted properly, Use !SORT."},
      {"own parent", {{0, 0}, {1, 2}}, {}, 0, {}, 2, "Pedigree not sorted properly, Use !SORT."},
      {"missing first parent under groups", {{0, 0}, {1, 0}, {0, 1}}, {}, 1, {}, 3, "Missing id in pedigree."},
      {"missing second parent under groups", {{0, 0}, {1, 0}, {2, 0}}, {}, 1, {}, 0, ""},
      {"selfing with inbred lines", {{0, 0}, {1, 1}}, {.inbred_lines = true}, 0, {}, 2,
       "Selfing not allowed with inbred lines."},
      {"sex code 3", {{0, 0}, {0, 0}}, {.sex_linked = true}, 0, {1, 3}, 2, "Invalid Sex Code in pedigree field 4."},
      {"a female sire", {{0, 0}, {0, 0}, {1, 2}}, {.sex_linked = true}, 0, {2, 2, 1}, 3, ""},
  };
  // A parent code past the last identity, late in a pedigree long enough for
  // the records of later identities' ancestors to be looked at early.
  std::vector<ID> beyond(40);
  beyond[29] = {41, 1};
  cases.push_back({"a parent past the last identity", beyond, {}, 0, {}, 30, "Pedigree not sorted properly, Use !SORT."});
  // A code that four bytes cannot hold (it would read as identity 1).
  cases.push_back({"a parent code past four bytes", {{0, 0}, {0, 0}, {(i8{1} << 32) + 1, 2}}, {}, 0, {}, 3,
                   "Pedigree not sorted properly, Use !SORT."});
  for (const CASE& c : cases) {
    RUN r;
    run(r, c.ped, c.o, c.g, c.sex);
    EXPECT_EQ(r.position, c.position) << c.what;
    if (c.message.empty()) {
      EXPECT_FALSE(r.eh.terminate) << c.what;
      EXPECT_EQ(r.eh.n_messages, 0) << c.what;
    } else {
      ASSERT_TRUE(r.eh.terminate) << c.what;
      EXPECT_EQ(r.eh.message(r.eh.n_messages).message, c.message) << c.what;
      EXPECT_EQ(r.eh.message(r.eh.n_messages).etype, ETYPE_ERROR) << c.what;
    }
  }
  // Work arrays refused: the allocation failure with the size asked for.
  RUN r;
  const std::vector<ID> base(1000);
  limit_allocation_size(20000);
  run(r, base, {});
  limit_allocation_size(0);
  ASSERT_TRUE(r.eh.terminate);
  EXPECT_EQ(r.eh.message(r.eh.n_messages).ecode, ehc_alloc_fail);
  EXPECT_GT(r.eh.message(r.eh.n_messages).iv, 20000);  // the bytes asked for
}

// Special cases: D, F and the coefficient pairs as the options define them,
// checked through (I − P)ᵀ D⁻¹ (I − P) and Σ ln D.
TEST(W7KAIG, SpecialCasesAgainstTheDenseForm) {
  struct CASE {
    const char* what;
    std::vector<ID> ped;
    W7KAIG_OPTIONS o;
    std::vector<i4> sex;
    std::vector<wp> F_in;  // selfing values under the generations flag (0..n)
    std::vector<wp> D;
    std::vector<wp> F;
    std::vector<std::pair<wp, wp>> c;
  };
  const std::pair<wp, wp> h{0.5, 0.5};
  const std::vector<CASE> cases = {
      {"inbred lines", {{0, 0}, {0, 0}, {1, 2}, {3, 1}}, {.inbred_lines = true, .base_inbreeding = 0.2}, {}, {},
       {2.0, 2.0, 1.0, 0.5}, {0.2, 0.2, 0.2, 0.2}, {h, h, h, h}},
      {"maternal grandsire, b = 0", {{0, 0}, {1, 0}, {2, 1}}, {.mgs = true}, {}, {},
       {1.0, 0.75, (11.0 - 0.0 - 0.0) / 16.0}, {0, 0, 0.125}, {{0.5, 0.25}, {0.5, 0.25}, {0.5, 0.25}}},
      {"bee, a parent missing", {{0, 0}, {1, 0}, {2, 1}}, {.mgs = true, .bee = 0.3}, {}, {},
       {1.0, 1.0, 1.0 - 1.0 * 0.09 - 0.25}, {0, 0, 0.4125}, {{0.5, 0.3}, {0.5, 0.3}, {0.5, 0.3}}},
      {"selfing rate", {{0, 0}, {1, 0}, {2, 0}}, {.selfing = 0.5}, {}, {},
       {1.0, 1.0 - 1.25 / 4.0, 1.0 - 1.25 * 1.25 / 4.0}, {0, 0.25, 0.3125}, {h, {0.75, 0.5}, {0.75, 0.5}}},
      {"generations", {{0, 0}, {0, 0}, {1, 0}}, {.generations = true}, {}, {0.0, 0.0, 2.0, 0.5},
       {1.0, 1.75, 0.75 + 0.5}, {0, 0.75, 0.5}, {h, h, h}},
      {"sex-linked", {{0, 0}, {0, 0}, {1, 2}, {1, 2}, {1, 0}}, {.sex_linked = true}, {1, 2, 2, 1, 1}, {},
       {0.5, 1.0, 0.25, 0.25, 0.5}, {0, 0, 0, 0, 0}, {{0, 0.5}, {1, 0.5}, {1, 0.5}, {0, 0.5}, {0, 0.5}}},
  };
  for (const CASE& c : cases) {
    RUN r;
    run(r, c.ped, c.o, 0, c.sex, c.F_in);
    ASSERT_FALSE(r.eh.terminate) << c.what << ": " << EHT_LAST_MESSAGE_TEXT(r.eh);
    EXPECT_EQ(r.position, 0) << c.what;
    wp logdet = 0.0;
    for (const wp d : c.D) logdet += std::log(d);
    EXPECT_NEAR(r.logdet, logdet, 1e-13) << c.what;
    for (std::size_t j = 1; j <= c.F.size(); ++j) EXPECT_NEAR(r.F[j], c.F[j - 1], 1e-14) << c.what << " F " << j;
    expect_same(elements(r.ainv, static_cast<i8>(c.ped.size())), henderson(c.ped, 0, c.D, c.c), 1e-13, c.what);
  }
}

// The inbreeding and log-determinant are those of the plain walk, bit for
// bit: each identity's ancestors taken from the largest position down (an
// ordered map here), each weight summed in the order its offspring leave.
// The pedigree mixes long chains and matings of relatives (lists of a few
// ancestors, neighbouring positions) with parents drawn from anywhere (lists
// spread over the whole pedigree), over enough identities for three levels
// of position maps.
// The plain Meuwissen and Luo walk of a sire-dam pedigree (no groups):
// each identity's ancestors taken latest first from an ordered map, the
// Mendelian-sampling variances in D (1 ... n), the inbreeding in F (0 ... n,
// F[0] = -1 for a missing parent) and the log-determinant summed in the
// identities' order, as the routine sums them.
void plain_walk(const std::vector<ID>& ped, std::vector<wp>& F, std::vector<wp>& D, wp& logdet) {
  const auto n = static_cast<i8>(ped.size());
  F.assign(static_cast<std::size_t>(n + 1), 0.0);
  D.assign(static_cast<std::size_t>(n + 1), 0.0);
  F[0] = -1.0;  // a missing parent
  logdet = 0.0;
  for (i8 j = 1; j <= n; ++j) {
    const ID& p = ped[static_cast<std::size_t>(j - 1)];
    const auto at = [](i8 k) { return static_cast<std::size_t>(k); };
    wp& d = D[at(j)];
    if (p.p1 > 0 && p.p2 > 0) {
      d = 0.5 - (F[at(p.p1)] + F[at(p.p2)]) / 4.0;
      std::map<i8, wp> L = {{j, 1.0}};
      wp acc = -1.0;
      while (!L.empty()) {
        const auto last = std::prev(L.end());
        const i8 k = last->first;
        const wp w = last->second;
        L.erase(last);
        const ID& q = ped[at(k - 1)];
        if (q.p1 > 0) L[q.p1] += 0.5 * w;
        if (q.p2 > 0) L[q.p2] += 0.5 * w;
        acc += w * w * D[at(k)];
      }
      F[at(j)] = std::min(acc, 0.99999);
    } else {
      d = p.p1 > 0 || p.p2 > 0 ? 0.5 - (F[at(p.p1)] + F[at(p.p2)]) / 4.0 : 1.0;
    }
    logdet += std::log(std::max(d, 5e-6));
  }
}

TEST(W7KAIG, InbreedingOfThePlainWalkBitForBit) {
  std::mt19937_64 rng(192);
  const i8 n = 6000;
  std::vector<ID> ped(static_cast<std::size_t>(n));
  for (i8 j = 21; j <= n; ++j) {
    ID& p = ped[static_cast<std::size_t>(j - 1)];
    auto any = [&] { return 1 + static_cast<i8>(rng() % static_cast<std::uint64_t>(j - 1)); };
    switch (j / 500 % 3) {
      case 0: p = {j - 1, j - 2}; break;                                             // a chain of matings
      case 1: p = {j - 1 - static_cast<i8>(rng() % 30), rng() % 10 == 0 ? 0 : any()}; break;  // near and far
      default: p = {any(), rng() % 20 == 0 ? 0 : any()};
    }
  }
  RUN r;
  run(r, ped, {});
  ASSERT_FALSE(r.eh.terminate);
  std::vector<wp> F, D;
  wp logdet = 0.0;
  plain_walk(ped, F, D, logdet);
  for (i8 j = 1; j <= n; ++j) ASSERT_EQ(r.F[static_cast<std::size_t>(j)], F[static_cast<std::size_t>(j)]) << j;
  EXPECT_EQ(r.logdet, logdet);
}

// Twelve generations of 2,000 (so that every generation is shared among the
// threads), parents from the generation before or two before, runs of full
// sibs numbered in a row (each sib after the first takes the first one's
// inbreeding, also where a thread's run of identities begins), single
// parents and selfings, every parent drawn at random from its generation.
// On four threads and on one: the inbreeding, the
// log-determinant and every cell of the rows the same to the bit, and both
// the plain walk's inbreeding and Henderson's terms from its variances.
TEST(W7KAIG, ThreadsGiveTheOneThreadInverseBitForBit) {
  const GRANT_REQUESTED_THREADS grant;  // the threads even on a busy machine
  std::mt19937_64 rng(258);
  const i8 per = 2000, generations = 12;
  std::vector<ID> ped(static_cast<std::size_t>(per * generations));
  for (i8 g = 1; g < generations; ++g) {
    const i8 first = g * per + 1;
    for (i8 j = first; j < first + per;) {
      auto from = [&](i8 back) {
        const i8 gen = std::max<i8>(g - back, 0);
        return gen * per + 1 + static_cast<i8>(rng() % static_cast<std::uint64_t>(per));
      };
      const std::uint64_t r = rng() % 20;
      const i8 sire = from(rng() % 4 == 0 ? 2 : 1), dam = from(1);
      const ID parents = r == 0 ? ID{sire, sire} : r == 1 ? ID{0, dam} : r == 2 ? ID{sire, 0} : ID{sire, dam};
      const i8 sibs = std::min<i8>(1 + static_cast<i8>(rng() % 4), first + per - j);
      for (i8 k = 0; k < sibs; ++k) ped[static_cast<std::size_t>(j + k - 1)] = parents;
      j += sibs;
    }
  }
  const auto n = static_cast<i8>(ped.size());
  RUN one, four;
  const int before = omp_get_max_threads();
  omp_set_num_threads(1);
  run(one, ped, {});
  omp_set_num_threads(4);
  run(four, ped, {});
  omp_set_num_threads(before);
  ASSERT_FALSE(one.eh.terminate);
  ASSERT_FALSE(four.eh.terminate);
  EXPECT_EQ(four.position, 0);
  for (i8 j = 1; j <= n; ++j)
    ASSERT_EQ(four.F[static_cast<std::size_t>(j)], one.F[static_cast<std::size_t>(j)]) << "F(" << j << ")";
  EXPECT_EQ(four.logdet, one.logdet);
  ASSERT_EQ(four.ainv.LX, one.ainv.LX);
  for (i8 k = 1; k <= one.ainv.LX; ++k) {
    ASSERT_EQ(four.ainv.IX(1, k), one.ainv.IX(1, k)) << k;
    ASSERT_EQ(four.ainv.IX(2, k), one.ainv.IX(2, k)) << k;
    ASSERT_EQ(four.ainv.X(k), one.ainv.X(k)) << k;
  }
  std::vector<wp> F, D;
  wp logdet = 0.0;
  plain_walk(ped, F, D, logdet);
  for (i8 j = 1; j <= n; ++j) ASSERT_EQ(four.F[static_cast<std::size_t>(j)], F[static_cast<std::size_t>(j)]) << j;
  EXPECT_EQ(four.logdet, logdet);
  const std::vector<std::pair<wp, wp>> halves(static_cast<std::size_t>(n), {0.5, 0.5});
  expect_same(elements(four.ainv, n), henderson(ped, 0, std::vector<wp>(D.begin() + 1, D.end()), halves), 1e-12,
              "four threads");
}

// A deep pedigree: each identity's parents drawn from the 30 just before it
// (some 25 generations), so that the ancestors of the later identities are
// nearly all of the earlier ones; with full sibs, a parent mated to its own
// offspring, repeated parents, missing parents and, in the second case,
// genetic groups standing for the missing parents of the first identities.
// Its inbreeding, inverse and log-determinant against the dense inverse of
// the tabular A.
TEST(W7KAIG, DeepPedigreeAgainstTheDenseInverse) {
  for (const i8 g : {i8{0}, i8{3}}) {
    SCOPED_TRACE(g);
    std::mt19937_64 rng(254 + static_cast<std::uint64_t>(g));
    const i8 n = 400, window = 30, founders = g + 6;
    std::vector<ID> ped(static_cast<std::size_t>(n));
    for (i8 j = founders + 1; j <= n; ++j) {
      ID& p = ped[static_cast<std::size_t>(j - 1)];
      const auto near = [&] { return std::max(g + 1, j - 1 - static_cast<i8>(rng() % static_cast<std::uint64_t>(window))); };
      switch (rng() % 8) {
        case 0: p = ped[static_cast<std::size_t>(j - 2)]; break;  // a full sib of the identity before
        case 1: p = {j - 1, ped[static_cast<std::size_t>(j - 2)].p1}; break;  // mated to its own parent
        case 2: { const i8 a = near(); p = {a, a}; break; }                    // both parents the same
        case 3: p = {near(), 0}; break;
        default: p = {near(), near()};
      }
    }
    // The first identities after the groups take groups for missing parents.
    for (i8 j = g + 1; g > 0 && j <= founders; ++j) ped[static_cast<std::size_t>(j - 1)] = {1 + (j % g), 1 + ((j + 1) % g)};
    RUN r;
    run(r, ped, {.gamma = g > 0 ? 1.5 : 0.0}, g);
    ASSERT_FALSE(r.eh.terminate) << EHT_LAST_MESSAGE_TEXT(r.eh);
    std::vector<ID> plain = ped;  // groups as missing parents
    for (ID& p : plain) {
      if (p.p1 <= g) p.p1 = 0;
      if (p.p2 <= g) p.p2 = 0;
    }
    const std::vector<wp> A = tabular(plain);
    const auto a = [&](i8 i, i8 k) { return i <= g || k <= g || i == 0 || k == 0 ? 0.0 : A[static_cast<std::size_t>((k - 1) * n + i - 1)]; };
    wp highest = 0.0;
    for (i8 j = g + 1; j <= n; ++j) {
      EXPECT_NEAR(r.F[static_cast<std::size_t>(j)], a(j, j) - 1.0, 1e-13) << j;
      highest = std::max(highest, r.F[static_cast<std::size_t>(j)]);
    }
    // Well below the cap of 0.99999, which the narrow band leaves to the walk.
    EXPECT_GT(highest, 0.3);
    EXPECT_LT(highest, 0.99);
    if (g == 0) {
      wp logdet = 0.0;
      expect_same(elements(r.ainv, n), dense_inverse(A, n, logdet), 1e-10, "deep");
      EXPECT_NEAR(r.logdet, logdet, 1e-9);
    } else {
      // (I - P)' D^-1 (I - P) with the groups' diagonal 1.5, D from the
      // parents' inbreeding (-1 for a group).
      auto Fof = [&](i8 k) { return k == 0 || k <= g ? -1.0 : a(k, k) - 1.0; };
      std::vector<wp> D(static_cast<std::size_t>(n), 0.0);
      std::vector<std::pair<wp, wp>> c(static_cast<std::size_t>(n), {0.5, 0.5});
      for (i8 j = g + 1; j <= n; ++j) {
        const ID& p = ped[static_cast<std::size_t>(j - 1)];
        D[static_cast<std::size_t>(j - 1)] = 0.5 - (Fof(p.p1) + Fof(p.p2)) / 4.0;
      }
      expect_same(elements(r.ainv, n), henderson(ped, g, D, c, 1.5), 1e-10, "deep with groups");
    }
  }
}

// Repeated selfing drives F past the cap and D below the floor.
TEST(W7KAIG, InbreedingCapAndVarianceFloor) {
  std::vector<ID> ped = {{0, 0}};
  for (i8 j = 2; j <= 25; ++j) ped.push_back({j - 1, j - 1});
  RUN r;
  run(r, ped, {});
  ASSERT_FALSE(r.eh.terminate);
  wp F = 0.0, logdet = 0.0;
  std::vector<wp> D = {1.0};
  std::vector<std::pair<wp, wp>> c(ped.size(), {0.5, 0.5});
  for (i8 j = 2; j <= 25; ++j) {
    D.push_back(0.5 - F / 2.0);
    F = std::min(0.5 * (1.0 + F), 0.99999);
    EXPECT_NEAR(r.F[static_cast<std::size_t>(j)], F, 1e-14) << j;
  }
  EXPECT_EQ(r.F[25], 0.99999);
  for (const wp d : D) logdet += std::log(std::max(d, 5e-6));
  EXPECT_NEAR(r.logdet, logdet, 1e-11);
  // Selfing with the identity's own pair summed: q = e_j - e_{j-1}.
  ELEMENTS want;
  for (i8 j = 1; j <= 25; ++j) {
    const wp t = 1.0 / std::max(D[static_cast<std::size_t>(j - 1)], 5e-6);
    want[{j, j}] += t;
    if (j > 1) {
      want[{j - 1, j - 1}] += t;
      want[{j, j - 1}] -= t;
    }
  }
  expect_same(elements(r.ainv, 25), want, 1e-12, "selfing chain");
}

}  // namespace
}  // namespace miv
