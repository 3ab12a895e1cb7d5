// The inverse relationship matrix of a pedigree given as identifier lists,
// against the dense inverse of the tabular A of its sorted codes.
#include "relmat/pedigree/identifier_list_inverse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../dense_relationship.hpp"
#include "../pedigree_lists.hpp"
#include "relmat/ainverse/ainverse_with_inbreeding.hpp"

namespace miv {
namespace {

using namespace testing_pedigree;
using namespace dense_relationship;

struct Input {
  std::vector<std::string> id, male, female;
  std::optional<std::vector<wp>> fgen;
  std::optional<std::vector<i8>> sex;
  AINVERSE_OPTIONS options;
};

void run(ERROR_HANDLER& eh, const Input& in, TAINVERSE& record) {
  const fvector<wp> fgen(in.fgen.value_or(std::vector<wp>{}));
  const fvector<i8> sex(in.sex.value_or(std::vector<i8>{}));
  CALC_AINVERSE(eh, list_of(in.id), list_of(in.male), list_of(in.female), static_cast<i8>(in.id.size()),
                in.fgen ? &fgen : nullptr, in.sex ? &sex : nullptr, STRING_ARRAY{}, in.options, record);
}

// The coded pedigree of the record as the dense helpers take it.
std::vector<ID> coded_pedigree(const TAINVERSE& r) {
  std::vector<ID> ped;
  for (i8 c = 1; c <= r.n_individuals; ++c) ped.push_back({r.pedigree(c, 2), r.pedigree(c, 3)});
  return ped;
}

i8 code_of(const TAINVERSE& r, const std::string& name) {
  for (i8 c = 1; c <= r.uid.SAT_SIZE(); ++c)
    if (r.uid.text(c) == name) return c;
  ADD_FAILURE() << name << " has no code";
  return 0;
}

// The six-identity pedigree c = a x b, d = a x c, e = d x c, f = 0 x b with
// its rows shuffled and the parents a and b without rows.
Input six() { return {{"e", "f", "c", "d"}, {"d", "0", "a", "a"}, {"c", "b", "b", "c"}}; }

// The record's inverse (linked rows) against the dense inverse of the
// tabular A of its sorted codes.
void expect_dense_inverse(const TAINVERSE& r, wp tol, const std::string& what) {
  ASSERT_TRUE(r.inverted) << what;
  ASSERT_EQ(r.SMTX.STORAGE_KIND, sm_linked_list) << what;
  wp logdet = 0.0;
  const ELEMENTS want = dense_inverse(tabular(coded_pedigree(r)), r.n_individuals, logdet);
  expect_same(elements(r.SMTX, r.n_individuals), want, tol, what);
  EXPECT_NEAR(r.logdet, logdet, tol * std::max(1.0, std::abs(logdet))) << what;
}

TEST(CalcAinverse, SixIdentitiesShuffledWithParentsWithoutRows) {
  ERROR_HANDLER eh;
  TAINVERSE r;
  run(eh, six(), r);
  ASSERT_FALSE(eh.terminate) << (eh.n_messages > 0 ? eh.message(1).message : "");
  ASSERT_EQ(r.n_individuals, 6);
  expect_dense_inverse(r, 1e-12, "six");
  EXPECT_EQ(r.SMTX.LX, 14);
  EXPECT_NEAR(r.logdet, -2.5006550068, 1e-10);
  ASSERT_EQ(r.inbreeding.lbound(), 0);
  ASSERT_EQ(r.inbreeding.ubound(), 6);
  EXPECT_EQ(r.inbreeding(0), -1.0);
  const std::map<std::string, wp> F = {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0.25}, {"e", 0.375}, {"f", 0}};
  for (const auto& [name, f] : F) EXPECT_DOUBLE_EQ(r.inbreeding(code_of(r, name)), f) << name;
  // The coded rows are those of the input.
  for (const auto& [child, sire, dam] : std::vector<std::array<std::string, 3>>{
           {"c", "a", "b"}, {"d", "a", "c"}, {"e", "d", "c"}, {"f", "", "b"}}) {
    const i8 c = code_of(r, child);
    EXPECT_EQ(r.pedigree(c, 2), sire.empty() ? 0 : code_of(r, sire)) << child;
    EXPECT_EQ(r.pedigree(c, 3), code_of(r, dam)) << child;
  }
}

TEST(CalcAinverse, RandomShuffledPedigreeAgainstTheDenseInverse) {
  std::mt19937_64 rng(187);
  Input in;
  const int n = 300;
  std::vector<std::string> names;
  for (int j = 1; j <= n; ++j) {
    const std::string name = "id" + std::to_string(j * 7919 % 1000);
    auto parent = [&](int bases) -> std::string {
      const auto u = rng() % 10;
      if (u < 2 || names.empty()) return u == 0 ? "0" : "NA";
      if (u < 4) return "base" + std::to_string(rng() % bases);  // parents without rows
      return names[rng() % names.size()];
    };
    in.id.push_back(name);
    in.male.push_back(parent(5));
    in.female.push_back(parent(7));
    names.push_back(name);
  }
  std::vector<std::size_t> order(n);
  for (int j = 0; j < n; ++j) order[static_cast<std::size_t>(j)] = static_cast<std::size_t>(j);
  std::shuffle(order.begin(), order.end(), rng);
  Input shuffled;
  for (const std::size_t j : order) {
    shuffled.id.push_back(in.id[j]);
    shuffled.male.push_back(in.male[j]);
    shuffled.female.push_back(in.female[j]);
  }
  ERROR_HANDLER eh;
  TAINVERSE r;
  run(eh, shuffled, r);
  ASSERT_FALSE(eh.terminate) << (eh.n_messages > 0 ? eh.message(1).message : "");
  expect_dense_inverse(r, 1e-12, "random 300");
  // F = diag(A) - 1 by code.
  const std::vector<wp> A = tabular(coded_pedigree(r));
  const i8 k = r.n_individuals;
  for (i8 c = 1; c <= k; ++c)
    EXPECT_NEAR(r.inbreeding(c), A[static_cast<std::size_t>((c - 1) * k + c - 1)] - 1.0, 1e-12) << c;
}

TEST(CalcAinverse, SortOnlyLeavesNoInverse) {
  ERROR_HANDLER eh;
  TAINVERSE r;
  run(eh, six(), r);
  ASSERT_TRUE(r.inverted);
  Input in = six();
  in.options.psort = true;
  run(eh, in, r);
  ASSERT_FALSE(eh.terminate);
  EXPECT_FALSE(r.inverted);
  EXPECT_EQ(r.logdet, 0.0);
  EXPECT_FALSE(r.inbreeding.allocated());
  EXPECT_FALSE(r.SMTX.X.allocated());
  EXPECT_EQ(r.SMTX.LX, 0);
  ASSERT_EQ(r.n_individuals, 6);
  for (i8 c = 1; c <= 6; ++c) {
    EXPECT_EQ(r.pedigree(c, 1), c);
    EXPECT_LT(r.pedigree(c, 2), c);
    EXPECT_LT(r.pedigree(c, 3), c);
  }
}

TEST(CalcAinverse, SelfingAndInbreedingOptions) {
  struct Case {
    wp selfing, inbreed;
    bool refused;
  };
  for (const Case& t : {Case{-0.5, 0.1, false}, Case{0.5, 0.1, true}, Case{0.4, 0.0, false}}) {
    Input in = six();
    in.options.selfing = t.selfing;
    in.options.inbreed = t.inbreed;
    ERROR_HANDLER eh;
    TAINVERSE r;
    run(eh, in, r);
    EXPECT_EQ(eh.terminate, t.refused) << t.selfing << " " << t.inbreed;
    EXPECT_EQ(r.inverted, !t.refused);
    if (t.refused) {
      ASSERT_EQ(messages_of(eh), (std::vector<Message>{{4, "Only one of selfing and inbreeding can be set."}}));
      EXPECT_EQ(r.n_individuals, 0);
    }
  }
  // Refused before any check: a pedigree the checks would refuse gives the
  // same single message.
  Input bad = six();
  bad.id.resize(3);
  bad.options.selfing = 0.5;
  bad.options.inbreed = 0.1;
  ERROR_HANDLER eh;
  TAINVERSE r;
  run(eh, bad, r);
  EXPECT_EQ(messages_of(eh), (std::vector<Message>{{4, "Only one of selfing and inbreeding can be set."}}));
}

// The options reach the engine as it takes them: the record's inverse equals
// the engine's on the record's own coded arrays.
TEST(CalcAinverse, OptionsReachTheEngine) {
  struct Case {
    std::string what;
    Input in;
    W7KAIG_OPTIONS engine;
    i8 groups = 0;
  };
  Input selfing = six(), inbred = six(), sexed = six(), generations = six(), grouped;
  selfing.options.selfing = -0.5;
  inbred.options.inbreed = 0.1;
  inbred.options.selfing = -0.5;
  sexed.sex = std::vector<i8>{1, 0, 1, 0};  // e female, f male, c female, d male
  generations.fgen = std::vector<wp>{0, 2, 1, 0};
  generations.options.fgen2 = 0.5;
  // Three groups listed first, G3 without progeny: a constraint row.
  grouped.id = {"G1", "G2", "G3", "x", "y", "z"};
  grouped.male = {"0", "0", "0", "G1", "G2", "x"};
  grouped.female = {"0", "0", "0", "G2", "G1", "y"};
  grouped.options.groups = 3;
  const std::vector<Case> cases = {
      {"selfing below 0", selfing, {}},
      {"inbred lines", inbred, {.inbred_lines = true, .base_inbreeding = 0.1}},
      {"sex codes", sexed, {.sex_linked = true}},
      {"selfing levels", generations, {.generations = true}},
      {"groups", grouped, {.gamma = 0.0}, 3},
  };
  for (const Case& t : cases) {
    ERROR_HANDLER eh;
    TAINVERSE r;
    run(eh, t.in, r);
    ASSERT_FALSE(eh.terminate) << t.what << ": " << (eh.n_messages > 0 ? eh.message(1).message : "");
    ASSERT_TRUE(r.inverted) << t.what;
    const i8 k = r.n_individuals;
    std::vector<i8> ped;
    for (i8 c = 1; c <= k; ++c)
      for (i8 j = 1; j <= 3; ++j) ped.push_back(r.pedigree(c, j));
    std::vector<i4> sex;
    std::vector<wp> F(static_cast<std::size_t>(k + 1), 0.0);
    if (t.in.sex) {
      ASSERT_TRUE(r.has_sex);
      for (i8 c = 1; c <= k; ++c) {
        const wp v = r.values(c);
        EXPECT_TRUE(v == 1.0 || v == 2.0) << t.what;
        sex.push_back(v == 1.0 ? 1 : 2);
      }
    }
    if (t.in.fgen)
      for (i8 c = 1; c <= k; ++c) F[static_cast<std::size_t>(c)] = r.values(c);
    SPARSE_MTX_LLIST m;
    wp logdet = 0.0;
    i8 groups = t.groups, position = -1;
    ERROR_HANDLER engine_eh;
    W7KAIG(engine_eh, k, m, ped, logdet, t.engine, groups, F, position, sex);
    ASSERT_EQ(position, 0) << t.what;
    EXPECT_EQ(elements(r.SMTX, k), elements(m, k)) << t.what;
    EXPECT_EQ(r.SMTX.LX, m.LX) << t.what;
    EXPECT_EQ(r.logdet, logdet) << t.what;
    for (i8 c = 0; c <= k; ++c) EXPECT_EQ(r.inbreeding(c), F[static_cast<std::size_t>(c)]) << t.what << " " << c;
    // The engine's notices come last (the sort's warning may precede them).
    const std::vector<Message> got = messages_of(eh), engine_messages = messages_of(engine_eh);
    ASSERT_GE(got.size(), engine_messages.size()) << t.what;
    EXPECT_TRUE(std::equal(engine_messages.rbegin(), engine_messages.rend(), got.rbegin())) << t.what;
    if (t.groups > 0) {
      EXPECT_NE(std::find(got.begin(), got.end(), Message{2, "empty Genetic Group 3 generated a Constraint"}), got.end());
      EXPECT_EQ(r.inbreeding(3), -1.0);
    }
  }
}

TEST(CalcAinverse, GroupsMustHoldTheFirstCodes) {
  struct Case {
    std::string what;
    Input in;
    std::string message;
  };
  const std::vector<Case> cases = {
      // G2 is listed after x, which it is the parent of: the sort moves it
      // ahead, and x would be taken as a group.
      {"group after an individual",
       {{"G1", "x", "G2", "y"}, {"0", "G2", "0", "x"}, {"0", "G1", "0", "G1"}, {}, {}, {.groups = 2}},
       "Genetic group x is not among the first 2 codes of the sorted pedigree; list the groups first in id and "
       "give every parent a row."},
      // A parent without a row takes code 1.
      {"parent without a row",
       {{"G1", "G2", "G3", "x", "y"}, {"0", "0", "0", "G1", "p"}, {"0", "0", "0", "G2", "G3"}, {}, {}, {.groups = 3}},
       "Genetic group G3 is not among the first 3 codes of the sorted pedigree; list the groups first in id and "
       "give every parent a row."},
      {"more groups than rows",
       {{"G1", "x"}, {"0", "G1"}, {"0", "G1"}, {}, {}, {.groups = 3}},
       "The number of groups (3) is larger than the number of individuals in the pedigree (2)."},
  };
  for (const Case& t : cases) {
    ERROR_HANDLER eh;
    TAINVERSE r;
    run(eh, t.in, r);
    ASSERT_TRUE(eh.terminate) << t.what;
    ASSERT_GE(eh.n_messages, 1) << t.what;
    EXPECT_EQ(eh.message(eh.n_messages).message, t.message) << t.what;
    EXPECT_EQ(eh.message(eh.n_messages).etype, 4) << t.what;
    EXPECT_FALSE(r.inverted) << t.what;
    EXPECT_EQ(r.SMTX.LX, 0) << t.what;
  }
}

// Groups listed first and a parent listed after its progeny: the sort moves
// the parent, and with it its group, ahead of the other group; the groups
// go back to the first codes, and the inverse is that of the same rows
// listed parents first.
TEST(CalcAinverse, GroupsStayFirstWhenParentsAreListedLate) {
  Input late{{"G1", "G2", "c", "a", "b"}, {"0", "0", "a", "G1", "c"}, {"0", "0", "G2", "G1", "G2"}};
  late.options.groups = 2;
  Input sorted{{"G1", "G2", "a", "c", "b"}, {"0", "0", "G1", "a", "c"}, {"0", "0", "G1", "G2", "G2"}};
  sorted.options.groups = 2;
  ERROR_HANDLER eh, eh_sorted;
  TAINVERSE r, twin;
  run(eh, late, r);
  run(eh_sorted, sorted, twin);
  ASSERT_FALSE(eh.terminate) << eh.message(eh.n_messages).message;
  ASSERT_FALSE(eh_sorted.terminate) << eh_sorted.message(eh_sorted.n_messages).message;
  ASSERT_TRUE(r.inverted);
  const i8 k = r.n_individuals;
  ASSERT_EQ(k, 5);
  for (i8 c = 1; c <= k; ++c) {
    EXPECT_EQ(r.uid.text(c), twin.uid.text(c)) << c;
    for (i8 j = 1; j <= 3; ++j) EXPECT_EQ(r.pedigree(c, j), twin.pedigree(c, j)) << c;
    EXPECT_EQ(r.inbreeding(c), twin.inbreeding(c)) << c;
  }
  EXPECT_EQ(r.uid.text(1), "G1");
  EXPECT_EQ(r.uid.text(2), "G2");
  EXPECT_EQ(elements(r.SMTX, k), elements(twin.SMTX, k));
  EXPECT_EQ(r.logdet, twin.logdet);
  // The move is reported as the sort's.
  const std::vector<Message> got = messages_of(eh);
  EXPECT_NE(std::find(got.begin(), got.end(), Message{3, "Some parents had to be moved to come before their progeny:"}),
            got.end());
}

TEST(CalcAinverse, EngineFaultNamesTheIndividual) {
  // Under groups, the individual with code 7 has no first parent.
  Input in{{"G1", "G2", "a", "b", "c", "d", "e"},
           {"0", "0", "G1", "G1", "G2", "G2", "0"},
           {"0", "0", "G2", "G2", "G1", "G1", "G1"}};
  in.options.groups = 2;
  ERROR_HANDLER eh;
  TAINVERSE r;
  run(eh, in, r);
  ASSERT_TRUE(eh.terminate);
  ASSERT_EQ(code_of(r, "e"), 7);
  const std::vector<Message> got = messages_of(eh);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2], (Message{4, "Missing id in pedigree."}));
  EXPECT_EQ(got.back(), (Message{4, "Fault for individual 7 when calculating the inverse pedigree."}));
  EXPECT_FALSE(r.inverted);
  EXPECT_FALSE(r.inbreeding.allocated());
  EXPECT_EQ(r.logdet, 0.0);
}

}  // namespace
}  // namespace miv
