// The three inverse-forming methods of the pedigree step against the LAPACK
// inverse of the tabular relationship matrix built in the test, and their
// messages.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <random>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "relmat/ainverse/ainverse_methods.hpp"
#include "../dense_relationship.hpp"

namespace miv {
namespace {

using dense_relationship::coded;
using dense_relationship::ELEMENTS;
using dense_relationship::ID;

enum class METHOD { meuwissen, direct, sargolzaei };

struct FIT {
  ERROR_HANDLER eh;
  PEDIGREE_WORK_DATA w;
};

void load(PEDIGREE_WORK_DATA& w, const std::vector<ID>& ped, i8 groups = 0) {
  w.NAN_COUNT = static_cast<i8>(ped.size());
  w.LPED = w.NAN_COUNT;
  w.NGROUPS = groups;
  w.PED = fvector<i8>(coded(ped));
  std::vector<i8> ids;
  for (i8 k = 1; k <= w.NAN_COUNT; ++k) ids.push_back(100 + k);
  w.identifiers = fvector<i8>(ids);
  w.IDWIDTH = 1;
}

void run(FIT& f, METHOD m, const std::vector<ID>& ped, const PEDIGREE_METHOD_OPTIONS& o = {}, i8 groups = 0) {
  load(f.w, ped, groups);
  PEDIGREE_METHOD_OPTIONS oo = o;
  oo.identifier_count = f.w.NAN_COUNT;
  switch (m) {
    case METHOD::meuwissen: L_METHOD_MEUWISSEN(f.eh, f.w, oo); break;
    case METHOD::direct: L_METHOD_OLD(f.eh, f.w); break;
    case METHOD::sargolzaei: L_METHOD_SARGOLZAEI(f.eh, f.w, oo); break;
  }
}

std::vector<std::string> texts(const ERROR_HANDLER& eh) {
  std::vector<std::string> out;
  for (i8 k = 1; k <= eh.n_messages; ++k) out.push_back(eh.message(k).message);
  return out;
}

// The pedigree with group parents taken as unknown: its tabular A gives the
// animals' inbreeding.
std::vector<ID> groups_unknown(std::vector<ID> ped, i8 g) {
  for (ID& p : ped) {
    if (p.p1 <= g) p.p1 = 0;
    if (p.p2 <= g) p.p2 = 0;
  }
  return ped;
}

// The joint covariance of groups 1 ... g (variance 1/goffset each,
// uncorrelated) and the animals after them: a(i, j) = (a(s, j) + a(d, j))/2 and
// a(i, i) = (a(s, s) + a(d, d) + 2 a(s, d))/4 + m_i, with m_i = 1 - (D_s + D_d)/4,
// D = 1 + F of an animal parent (its relationship with the groups taken as
// unknown parents) and 0 for a group or a missing parent.
std::vector<wp> joint_covariance(const std::vector<ID>& ped, i8 g, wp goffset) {
  const auto n = static_cast<i8>(ped.size());
  const std::vector<wp> A0 = dense_relationship::tabular(groups_unknown(ped, g));
  std::vector<wp> A(static_cast<std::size_t>(n * n), 0.0);
  auto a = [&](i8 i, i8 j) -> wp& { return A[static_cast<std::size_t>((j - 1) * n + i - 1)]; };
  auto get = [&](i8 i, i8 j) { return i > 0 && j > 0 ? a(i, j) : 0.0; };
  for (i8 i = 1; i <= n; ++i) {
    if (i <= g) {
      a(i, i) = 1.0 / goffset;
      continue;
    }
    const ID& p = ped[static_cast<std::size_t>(i - 1)];
    for (i8 j = 1; j < i; ++j) a(i, j) = a(j, i) = 0.5 * (get(p.p1, j) + get(p.p2, j));
    auto D = [&](i8 q) { return q > g ? A0[static_cast<std::size_t>((q - 1) * n + q - 1)] : 0.0; };
    const wp m = 1.0 - 0.25 * (D(p.p1) + D(p.p2));
    a(i, i) = 0.25 * (get(p.p1, p.p1) + get(p.p2, p.p2) + 2.0 * get(p.p1, p.p2)) + m;
  }
  return A;
}

// Inverse, log-determinant and inbreeding of a method against the dense forms.
void expect_dense(const FIT& f, const std::vector<ID>& ped, const std::string& what, i8 g = 0, wp goffset = 0.0) {
  const auto n = static_cast<i8>(ped.size());
  const std::vector<wp> A = g > 0 ? joint_covariance(ped, g, goffset) : dense_relationship::tabular(ped);
  wp logdet = 0.0;
  const ELEMENTS want = dense_relationship::dense_inverse(A, n, logdet);
  ASSERT_FALSE(f.eh.terminate) << what;
  dense_relationship::expect_same(dense_relationship::elements(f.w.AINVLL, n), want, 1e-10, what);
  EXPECT_NEAR(f.w.LOGDET, logdet, 1e-10) << what;
  const std::vector<wp> A0 = dense_relationship::tabular(groups_unknown(ped, g));
  for (i8 k = g + 1; k <= n; ++k)
    EXPECT_NEAR(f.w.FINB[static_cast<std::size_t>(k)], A0[static_cast<std::size_t>((k - 1) * n + k - 1)] - 1.0, 1e-12)
        << what << " F(" << k << ")";
}

struct PEDIGREE_CASE {
  const char* name;
  std::vector<ID> ped;
  bool sire_dam;  // every method applies
};

const std::vector<PEDIGREE_CASE>& pedigree_cases() {
  static const std::vector<PEDIGREE_CASE> cases = {
      {"base only", {{0, 0}, {0, 0}, {0, 0}}, true},
      {"one known parent", {{0, 0}, {0, 0}, {1, 2}, {3, 0}, {0, 2}, {4, 0}}, true},
      {"full sibs", {{0, 0}, {0, 0}, {1, 2}, {1, 2}, {1, 2}}, true},
      {"offspring of full sibs", {{0, 0}, {0, 0}, {1, 2}, {1, 2}, {3, 4}, {3, 4}}, true},
      {"selfing", {{0, 0}, {1, 1}, {2, 2}, {2, 0}, {3, 2}}, true},
      {"three inbred generations",
       {{0, 0}, {0, 0}, {1, 2}, {1, 2}, {3, 4}, {3, 4}, {1, 4}, {5, 6}, {5, 7}, {8, 9}, {3, 9}, {0, 6}, {8, 0}},
       true},
      // Sires listed in descending order: the sort by sire puts them right.
      {"sires in reverse order", {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {2, 4}, {2, 3}, {1, 4}, {1, 3}, {5, 8}}, true},
  };
  return cases;
}

TEST(PedigreeMethods, EveryMethodMatchesTheDenseInverse) {
  for (const PEDIGREE_CASE& c : pedigree_cases()) {
    for (const METHOD m : {METHOD::meuwissen, METHOD::direct, METHOD::sargolzaei}) {
      FIT f;
      run(f, m, c.ped);
      expect_dense(f, c.ped, std::string(c.name) + " method " + std::to_string(static_cast<int>(m)));
      EXPECT_EQ(f.w.PEDSTAT, 0) << c.name;
      // A formed inverse leaves the method's note only.
      if (m == METHOD::meuwissen)
        EXPECT_EQ(texts(f.eh), std::vector<std::string>{"using an adapted version of Meuwissen & Luo GSE 1992 305-313:"});
    }
  }
}

TEST(PedigreeMethods, GroupsWithAnOffsetMatchTheJointCovariance) {
  // Groups 1 and 2; every animal has a recorded first parent.
  const std::vector<ID> ped = {{0, 0}, {0, 0}, {1, 2}, {2, 1}, {3, 2}, {3, 4}, {5, 6}, {5, 4}, {7, 8}, {3, 1}};
  for (const wp goffset : {2.0, 0.5}) {
    FIT f;
    run(f, METHOD::meuwissen, ped, {.goffset = goffset}, 2);
    expect_dense(f, ped, "goffset " + std::to_string(goffset), 2, goffset);
  }
}

// Element (r, c) of a formed inverse.
wp element(const FIT& f, i8 r, i8 c) {
  const ELEMENTS e = dense_relationship::elements(f.w.AINVLL, f.w.NAN_COUNT);
  const auto it = e.find({r, c});
  return it == e.end() ? 0.0 : it->second;
}

TEST(PedigreeMethods, DirectMethodWorkedNumbers) {
  // 2 selfed from 1 (alpha 2, F 1/2); 3 from 2 alone (alpha 4/(3 - 1/2)).
  FIT f;
  run(f, METHOD::direct, {{0, 0}, {1, 1}, {2, 0}});
  ASSERT_FALSE(f.eh.terminate);
  EXPECT_DOUBLE_EQ(element(f, 1, 1), 1.0 + 2.0);
  EXPECT_DOUBLE_EQ(element(f, 2, 1), -2.0);
  EXPECT_DOUBLE_EQ(element(f, 2, 2), 2.0 + 1.6 / 4.0);
  EXPECT_DOUBLE_EQ(element(f, 3, 2), -0.8);
  EXPECT_DOUBLE_EQ(element(f, 3, 3), 1.6);
  EXPECT_DOUBLE_EQ(f.w.FINB[2], 0.5);
  EXPECT_DOUBLE_EQ(f.w.FINB[3], 0.0);

  // Full sibs 3, 4, 5 of 1 and 2: alpha 2 each, (2, 1) gets 2/4 from each.
  FIT sibs;
  run(sibs, METHOD::direct, {{0, 0}, {0, 0}, {1, 2}, {1, 2}, {1, 2}});
  EXPECT_DOUBLE_EQ(element(sibs, 2, 1), 1.5);
  EXPECT_DOUBLE_EQ(element(sibs, 4, 4), 2.0);
  EXPECT_DOUBLE_EQ(element(sibs, 4, 1), -1.0);

  // Seventeen selfings: m = 2^-17 <= 1e-5 is taken as 0.01, alpha 100.
  std::vector<ID> chain = {{0, 0}};
  for (i8 k = 2; k <= 18; ++k) chain.push_back({k - 1, k - 1});
  FIT selfed;
  run(selfed, METHOD::direct, chain);
  EXPECT_DOUBLE_EQ(element(selfed, 18, 18), 100.0);
  EXPECT_DOUBLE_EQ(element(selfed, 18, 17), -100.0);
  EXPECT_NEAR(selfed.w.FINB[17], 1.0 - std::ldexp(1.0, -16), 1e-15);
}

// A deep pedigree whose generations are listed in a shuffled order, so that
// the progeny of an entry lie far apart and far from it: eight generations of
// 60, sires from ten males of the generation before or two before, dams from
// the generation before, some unknown, some single parents and selfings.
std::vector<ID> deep_shuffled_pedigree() {
  std::mt19937_64 rng(4711);
  const i8 per = 60, generations = 8;
  std::vector<ID> ped;
  std::vector<std::vector<i8>> numbers(static_cast<std::size_t>(generations));
  for (i8 g = 0; g < generations; ++g) {
    std::vector<i8> order(static_cast<std::size_t>(per));
    std::iota(order.begin(), order.end(), g * per + 1);
    std::shuffle(order.begin(), order.end(), rng);
    numbers[static_cast<std::size_t>(g)] = order;
  }
  ped.resize(static_cast<std::size_t>(per * generations));
  for (i8 g = 1; g < generations; ++g) {
    const auto& before = numbers[static_cast<std::size_t>(g - 1)];
    const auto& two_before = numbers[static_cast<std::size_t>(g >= 2 ? g - 2 : g - 1)];
    for (const i8 k : numbers[static_cast<std::size_t>(g)]) {
      const std::uint64_t r = rng() % 20;
      const i8 sire = (rng() % 3 == 0 ? two_before : before)[rng() % 10];
      const i8 dam = before[10 + rng() % static_cast<std::uint64_t>(per - 10)];
      ID& e = ped[static_cast<std::size_t>(k - 1)];
      e = r == 0 ? ID{sire, sire} : r == 1 ? ID{0, dam} : r == 2 ? ID{sire, 0} : ID{sire, dam};
    }
  }
  return ped;
}

TEST(PedigreeMethods, DirectMethodOnADeepShuffledPedigreeMatchesTheWholeFactor) {
  // The factor A = L L' column by column over every later entry, diagonal sums
  // taken in the same column order as the method: the inbreeding and the
  // log-determinant agree to the last bit.
  const std::vector<ID> ped = deep_shuffled_pedigree();
  const auto n = static_cast<i8>(ped.size());
  std::vector<wp> diag(static_cast<std::size_t>(n + 1), 0.0), col(static_cast<std::size_t>(n + 1), 0.0);
  wp logdet = 0.0;
  for (i8 i = 1; i <= n; ++i) {
    const ID& p = ped[static_cast<std::size_t>(i - 1)];
    wp m = 1.0;
    if (p.p1 > 0 || p.p2 > 0) {
      m = 1.0 - 0.25 * ((p.p1 > 0 ? diag[static_cast<std::size_t>(p.p1)] : 0.0) +
                        (p.p2 > 0 ? diag[static_cast<std::size_t>(p.p2)] : 0.0));
      if (m <= 1e-5) m = 0.01;
    }
    logdet -= std::log(1.0 / m);
    diag[static_cast<std::size_t>(i)] += m;
    col[static_cast<std::size_t>(i)] = p.p1 > 0 || p.p2 > 0 ? std::sqrt(m) : 1.0;
    for (i8 k = i + 1; k <= n; ++k) {
      const ID& q = ped[static_cast<std::size_t>(k - 1)];
      const wp v = 0.5 * ((q.p1 >= i ? col[static_cast<std::size_t>(q.p1)] : 0.0) +
                          (q.p2 >= i ? col[static_cast<std::size_t>(q.p2)] : 0.0));
      col[static_cast<std::size_t>(k)] = v;
      if (v != 0.0) diag[static_cast<std::size_t>(k)] += v * v;
    }
  }
  FIT f;
  run(f, METHOD::direct, ped);
  EXPECT_EQ(f.w.PEDSTAT, 0);
  expect_dense(f, ped, "deep shuffled pedigree");
  EXPECT_EQ(f.w.LOGDET, logdet);
  i8 inbred = 0;
  for (i8 k = 1; k <= n; ++k) {
    EXPECT_EQ(f.w.FINB[static_cast<std::size_t>(k)], diag[static_cast<std::size_t>(k)] - 1.0) << "F(" << k << ")";
    inbred += f.w.FINB[static_cast<std::size_t>(k)] > 0.0 ? 1 : 0;
  }
  // The fixture has the depth it is meant to have.
  EXPECT_GT(inbred, n / 4);
}

TEST(PedigreeMethods, DirectMethodStopsAtTheTenthOrderError) {
  // Entries 1 ... 12 each name the entry after them as sire.
  std::vector<ID> ped;
  for (i8 k = 1; k <= 12; ++k) ped.push_back({k + 1 <= 12 ? k + 1 : 0, 0});
  FIT f;
  f.w.FINB.assign(13, 7.0);
  run(f, METHOD::direct, ped);
  EXPECT_EQ(f.w.PEDSTAT, 10);
  EXPECT_EQ(f.w.AINVLL.LX, 0);
  const auto t = texts(f.eh);
  ASSERT_EQ(t.size(), 10u);
  EXPECT_EQ(t[0], "Pedigree ERROR 1 : 2 PROGENY PRECEDES PARENT!");
  EXPECT_EQ(t[9], "Pedigree ERROR 10 : 11 PROGENY PRECEDES PARENT!");
  EXPECT_FALSE(f.eh.terminate);
  // Entries 11 and 12 were never scanned: their work values are the zeros of
  // the allocation.
  EXPECT_EQ(f.w.FINB[11], -1.0);
  EXPECT_EQ(f.w.FINB[12], -1.0);

  // An entry named as its own sire is one order error; the rest is formed.
  FIT own;
  run(own, METHOD::direct, {{0, 0}, {2, 0}, {1, 0}});
  EXPECT_EQ(own.w.PEDSTAT, 1);
  EXPECT_EQ(texts(own.eh).back(), "Pedigree ERROR 2 : 2 PROGENY PRECEDES PARENT!");
  EXPECT_EQ(own.w.AINVLL.LX >= 3, true);
  EXPECT_TRUE(std::isfinite(own.w.LOGDET));
}

TEST(PedigreeMethods, DirectMethodEmptyPedigreeAndLpedAboveNan) {
  FIT f;
  run(f, METHOD::direct, {});
  EXPECT_FALSE(f.eh.terminate);
  EXPECT_EQ(f.w.AINVLL.LX, 0);
  EXPECT_GE(f.w.AINVLL.SIZE, 10);
  EXPECT_EQ(f.w.LOGDET, 0.0);

  FIT g;
  load(g.w, {{0, 0}});
  g.w.LPED = 2;
  L_METHOD_OLD(g.eh, g.w);
  EXPECT_TRUE(g.eh.terminate);
  EXPECT_EQ(texts(g.eh).back(), "Was not expecting LPED > NAN");
}

TEST(PedigreeMethods, MeuwissenFailureListsTheEntriesBeforeIt) {
  // Entry 10 names 11 as its sire: the forming stops there.
  std::vector<ID> ped(12);
  ped[9] = {11, 0};
  ped[2] = {1, 2};
  FIT f;
  run(f, METHOD::meuwissen, ped, {.inbred = true});
  EXPECT_EQ(f.w.PEDSTAT, 10);
  EXPECT_TRUE(f.eh.terminate);
  const auto t = texts(f.eh);
  ASSERT_GE(t.size(), 10u);
  EXPECT_EQ(t[0], "using an adapted version of Meuwissen & Luo GSE 1992 305-313:");
  const std::vector<std::string> tail = {
      "Unable to form A-inverse from pedigree, selfing of INBRED lines is not allowed",
      "            111      11       0       0",
      "            105       5       0       0",
      "            106       6       0       0",
      "            107       7       0       0",
      "            108       8       0       0",
      "            109       9       0       0",
      "            110      10      11       0",
      "failed processing pedigree at about line 10 of 12"};
  ASSERT_GE(t.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(t.end() - static_cast<std::ptrdiff_t>(tail.size()), t.end()), tail);
  EXPECT_EQ(f.eh.message(f.eh.n_messages - 1).etype, ETYPE_CONTINUATION);

  // Failure at entry 3 (its parents 1 and 2 listed): lines 1 ... 3.
  std::vector<ID> early = {{0, 0}, {0, 0}, {1, 3}};
  FIT e;
  run(e, METHOD::meuwissen, early, {});
  const auto te = texts(e.eh);
  const std::vector<std::string> early_tail = {"            101       1       0       0",
                                               "            103       3       1       3",
                                               "            101       1       0       0",
                                               "            102       2       0       0",
                                               "            103       3       1       3",
                                               "failed processing pedigree at about line 3 of 3"};
  ASSERT_GE(te.size(), early_tail.size());
  EXPECT_EQ(std::vector<std::string>(te.end() - static_cast<std::ptrdiff_t>(early_tail.size()), te.end()),
            early_tail);
}

TEST(PedigreeMethods, MeuwissenFailureWithoutParentsOrGroupHint) {
  // One group: entry 2 has no first parent and fails; nothing to list for
  // its parents and no group hint with a single group.
  FIT f;
  run(f, METHOD::meuwissen, {{0, 0}, {0, 0}, {1, 0}}, {}, 1);
  EXPECT_EQ(f.w.PEDSTAT, 2);
  const auto t = texts(f.eh);
  for (const std::string& s : t) EXPECT_EQ(s.find("genetic group"), std::string::npos) << s;
  const std::vector<std::string> tail = {"            101       1       0       0",
                                         "            102       2       0       0",
                                         "failed processing pedigree at about line 2 of 3"};
  EXPECT_EQ(std::vector<std::string>(t.end() - 3, t.end()), tail);

  // Two groups: the hint comes first.
  FIT g;
  run(g, METHOD::meuwissen, {{0, 0}, {0, 0}, {0, 0}}, {}, 2);
  EXPECT_EQ(g.w.PEDSTAT, 3);
  const auto tg = texts(g.eh);
  EXPECT_NE(std::find(tg.begin(), tg.end(),
                      "Unable to form A-inverse from pedigree, maybe some parents are not assigned to a genetic group"),
            tg.end());
}

TEST(PedigreeMethods, SargolzaeiWorkedNumbers) {
  // Under mgs a line (s, g): alpha/16 on (g, g), alpha/8 on (g, s), -alpha/4 on (i, g).
  FIT m;
  run(m, METHOD::sargolzaei, {{0, 0}, {0, 0}, {1, 2}}, {.mgs = true});
  ASSERT_FALSE(m.eh.terminate);
  EXPECT_DOUBLE_EQ(element(m, 2, 2), 1.0 + 2.0 / 16.0);
  EXPECT_DOUBLE_EQ(element(m, 2, 1), 2.0 / 8.0);
  EXPECT_DOUBLE_EQ(element(m, 3, 2), -2.0 / 4.0);
  EXPECT_DOUBLE_EQ(element(m, 3, 1), -1.0);
  EXPECT_EQ(texts(m.eh)[0],
            "using an adapted version of SARGOLZAEI, IWAISAKI & COLLEAU (2005) J. ANIM. BREED. GENET. 122: 325-331");

  // Three groups at 0.5 and two founders.
  FIT g;
  run(g, METHOD::sargolzaei, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, {.goffset = 0.5}, 3);
  ASSERT_FALSE(g.eh.terminate);
  EXPECT_NEAR(g.w.LOGDET, -3.0 * std::log(0.5), 1e-15);
  for (i8 k = 1; k <= 3; ++k) {
    EXPECT_EQ(element(g, k, k), 0.5);
    EXPECT_EQ(g.w.FINB[static_cast<std::size_t>(k)], 0.0);
  }

  // Fully inbred founders (base value 1): their offspring has P = 0, floored
  // so that alpha is 1/5e-6 and the log-determinant finite.
  FIT inbred;
  run(inbred, METHOD::sargolzaei, {{0, 0}, {0, 0}, {1, 2}}, {.fgen = 1.0});
  ASSERT_FALSE(inbred.eh.terminate);
  EXPECT_DOUBLE_EQ(element(inbred, 3, 3), 200000.0);
  EXPECT_TRUE(std::isfinite(inbred.w.LOGDET));
  EXPECT_NEAR(inbred.w.LOGDET, -std::log(200000.0), 1e-9);
}

TEST(PedigreeMethods, SargolzaeiBaseValueAboveOneListsTheAncestors) {
  // Group 1; entry 2 has only the group as dam and takes the base value 1.2.
  FIT f;
  testing::internal::CaptureStdout();
  run(f, METHOD::sargolzaei, {{0, 0}, {0, 1}, {2, 1}}, {.fgen = 1.2}, 1);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(f.eh.terminate);
  EXPECT_EQ(texts(f.eh).back(), "Something went from creating Ainverse");
  EXPECT_EQ(f.eh.message(f.eh.n_messages).etype, ETYPE_INTERNAL);
  // Entry 2 (sire 0, dam 1, F 1.2), then its ancestor 1, each once.
  std::istringstream lines(out);
  std::vector<std::vector<wp>> rows;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<wp> row;
    for (wp v = 0.0; fields >> v;) row.push_back(v);
    rows.push_back(row);
  }
  const std::vector<std::vector<wp>> want = {{2.0, 0.0, 1.0, 1.2}, {1.0, 0.0, 0.0, 0.0}};
  EXPECT_EQ(rows, want) << out;
}

}  // namespace
}  // namespace miv
