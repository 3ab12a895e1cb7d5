// The pedigree driver of a model job run on pedigree files: the inverse of
// every method against the LAPACK inverse of the tabular A worked out here
// from the pedigree written, the registration of "NRM", the reduction to the
// retained entries, the identifiers handed back, the X-linked inverse and
// the closing errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "data/identifiers/unpack_identifier.hpp"
#include "../dense_relationship.hpp"
#include "../handler_messages.hpp"
#include "relmat/pedigree/pedigree_driver.hpp"
#include "relmat/ainverse/retained_ainverse.hpp"
#include "store/ainv_mtx_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {
namespace {

namespace fs = std::filesystem;
namespace dr = dense_relationship;

using handler_messages::MSG;
using handler_messages::messages_of;
using handler_messages::operator<<;

bool has(const ERROR_HANDLER& eh, const MSG& m) {
  for (const MSG& x : messages_of(eh))
    if (x == m) return true;
  return false;
}

// A message followed by its continuation line.
void expect_pair(const ERROR_HANDLER& eh, const MSG& first, const std::string& continuation) {
  const std::vector<MSG> m = messages_of(eh);
  const auto at = std::find(m.begin(), m.end(), first);
  ASSERT_NE(at, m.end()) << first;
  ASSERT_NE(at + 1, m.end()) << first;
  EXPECT_EQ(*(at + 1), (MSG{ETYPE_CONTINUATION, continuation}));
}

std::string all_messages(const ERROR_HANDLER& eh) {
  std::string s;
  for (const MSG& m : messages_of(eh)) s += std::to_string(m.type) + ":" + m.text + "\n";
  return s;
}

// One pedigree line of the fixtures: identity, first and second parent
// ("0" missing), and an optional fourth field.
struct LINE {
  std::string id, sire, dam, extra;
};

// The driver run on a pedigree file in a folder of its own, with a registry
// in which AINV identifiers 1 and 2 are registered, as the pedigree step
// leaves it.
class DriverRun {
 public:
  ERROR_HANDLER eh;
  AINV_MTXS registry;
  STRUCTURE_NAME_TABLE names;
  i8 counter = 2;
  GTLINE_DATA reader;
  AIPEDM_ARGS a;
  fs::path dir;

  DriverRun() {
    static std::atomic<int> n{0};
    dir = fs::temp_directory_path() / ("miv_aipedm_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    fs::create_directories(dir);
    AMTXS_REGISTER_TO_AINV(registry, eh, 1);
    AMTXS_REGISTER_TO_AINV(registry, eh, 2);
    reader.GTDAT_RESET_FOR_CLARITY(eh);
    a.registry = &registry;
    a.names = &names;
    a.known_matrix_count = &counter;
    a.reader = &reader;
  }
  ~DriverRun() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void run(const std::string& text) {
    const std::string file = (dir / "ped.txt").string();
    std::ofstream(file, std::ios::binary) << text;
    i4 unit = -1;
    ASSERT_EQ(UNIT_OPEN_NEW(unit, {.file = file, .action = "read", .status = "old"}), 0);
    a.unit = unit;
    a.reader_path = "";
    a.file_root = (dir / "job").string();
    AIPEDM(eh, a);
    UNIT_CLOSE(unit);
  }
  void run(const std::vector<LINE>& lines) {
    std::string text;
    for (const LINE& l : lines) text += l.id + " " + l.sire + " " + l.dam + (l.extra.empty() ? "" : " " + l.extra) + "\n";
    run(text);
  }

  AINV_MTX& nrm() {
    i8 target = 0;
    AMTXS_RESOLVE_ID(registry, 2, target);
    return registry.entry(target);
  }
  // The identifier text of handed-back entry k.
  std::string id(i8 k) const {
    if (k == 0) return "0";
    i8 len = 0;
    std::string t(UNPACK_IDENTIFIER(a.identifier_store.span(), k, a.identifier_mode, a.identifier_count, len).text());
    t.erase(0, t.find_first_not_of(' '));
    return trim(t);
  }
};

// The lower triangle of a sparse registry entry.
dr::ELEMENTS entry_elements(const AINV_MTX& m) {
  dr::ELEMENTS out;
  const i8 n = m.nrow;
  for (i8 r = 1; r <= n; ++r) {
    const i8 first = m.LAINV(r), last = r < n ? m.LAINV(r + 1) : m.nnz;
    for (i8 k = first; k < last; ++k) out[{r, m.LAINV(n + k + 1)}] += m.AINV(k + 1);
  }
  return out;
}

// The pedigree of the handed-back entries in the driver's order, by the
// parents the fixture wrote for each identifier (so that the coding itself is
// checked too); parents unknown to the fixture are missing.
std::vector<dr::ID> in_driver_order(const DriverRun& r, const std::vector<LINE>& lines) {
  std::map<std::string, std::pair<std::string, std::string>> parents;
  for (const LINE& l : lines) parents[l.id] = {l.sire, l.dam};
  std::map<std::string, i8> code;
  for (i8 k = 1; k <= r.a.identities; ++k) code[r.id(k)] = k;
  std::vector<dr::ID> out;
  for (i8 k = 1; k <= r.a.identities; ++k) {
    const auto it = parents.find(r.id(k));
    dr::ID e;
    if (it != parents.end()) {
      e.p1 = it->second.first == "0" ? 0 : code.at(it->second.first);
      e.p2 = it->second.second == "0" ? 0 : code.at(it->second.second);
    }
    out.push_back(e);
  }
  return out;
}

// Every handed-back entry with its expected inverse, log-determinant and
// inbreeding checked against the tabular A of the fixture.
void expect_matches_tabular(DriverRun& r, const std::vector<LINE>& lines, const std::string& what) {
  const std::vector<dr::ID> ped = in_driver_order(r, lines);
  const i8 n = static_cast<i8>(ped.size());
  ASSERT_GT(n, 0) << what;
  const std::vector<wp> A = dr::tabular(ped);
  wp logdet = 0.0;
  const dr::ELEMENTS want = dr::dense_inverse(A, n, logdet);
  const AINV_MTX& m = r.nrm();
  ASSERT_EQ(m.storage, storage_sparse) << what;
  EXPECT_EQ(m.nrow, n) << what;
  EXPECT_EQ(m.name.value_or(""), "NRM") << what;
  dr::expect_same(entry_elements(m), want, 1e-12, what);
  EXPECT_NEAR(m.logdet, logdet, 1e-10) << what;
  ASSERT_EQ(r.a.inbreeding.size(), n) << what;
  for (i8 k = 1; k <= n; ++k) {
    const wp f = A[static_cast<std::size_t>((k - 1) * n + k - 1)] - 1.0;
    EXPECT_NEAR(r.a.inbreeding(k), f < 1e-9 ? 0.0 : f, 1e-12) << what << " F of " << r.id(k);
  }
}

// Seven generations (0 ... 6) with a selfed line (F7 selfed, and its selfed
// progeny); some base parents have no line of their own.
const std::vector<LINE> SELFED = {
    {"101", "0", "0"},     {"102", "0", "0"},     {"105", "101", "102"}, {"106", "103", "104"},
    {"107", "101", "104"}, {"108", "0", "102"},   {"109", "105", "106"}, {"110", "107", "106"},
    {"111", "105", "108"}, {"112", "107", "107"}, {"113", "109", "110"}, {"114", "111", "110"},
    {"115", "112", "112"}, {"116", "109", "0"},   {"117", "113", "114"}, {"118", "115", "114"},
    {"119", "113", "116"}, {"120", "117", "118"}, {"121", "119", "117"}, {"122", "120", "121"},
    {"123", "120", "121"}, {"124", "121", "119"},
};
// Seven generations without selfing, every parent in one role only.
const std::vector<LINE> PLAIN = {
    {"101", "0", "0"},     {"102", "0", "0"},     {"105", "101", "102"}, {"106", "103", "104"},
    {"107", "101", "104"}, {"108", "0", "102"},   {"109", "105", "106"}, {"110", "107", "106"},
    {"111", "105", "108"}, {"113", "109", "110"}, {"114", "111", "110"}, {"116", "109", "0"},
    {"117", "113", "114"}, {"119", "113", "116"}, {"120", "117", "114"}, {"121", "119", "116"},
    {"122", "121", "120"}, {"123", "121", "120"}, {"124", "117", "120"},
};

TEST(AipedmMethods, EveryCodeGivesTheTabularInverse) {
  struct CASE {
    const std::vector<LINE>* lines;
    i8 code, method_after;
    std::string note;  // the method's note, "" none
    i8 counter = 2;    // known matrices named after the run
  };
  const std::string meuwissen = "using an adapted version of Meuwissen & Luo GSE 1992 305-313:";
  const std::string dominance = "using an adapted version of Additive plus Dominance Method";
  const std::string sargolzaei =
      "using an adapted version of SARGOLZAEI, IWAISAKI & COLLEAU (2005) J. ANIM. BREED. GENET. 122: 325-331";
  const std::vector<CASE> cases = {
      {&SELFED, 0, 0, ""},         {&SELFED, 1, 1, ""},          {&SELFED, 2, 2, meuwissen},
      {&SELFED, 3, 3, meuwissen},  {&SELFED, 4, 3, meuwissen},   {&SELFED, 6, 6, meuwissen},
      {&PLAIN, 4, 4, sargolzaei},  {&PLAIN, 0, 0, ""},           {&PLAIN, 3, 3, meuwissen},
      {&SELFED, 5, 5, dominance, 3},
  };
  for (const CASE& c : cases) {
    const std::string what = (c.lines == &SELFED ? "selfed, code " : "plain, code ") + std::to_string(c.code);
    DriverRun r;
    r.a.method = c.code;
    r.a.dom = c.code == 5 ? 1 : 0;
    r.run(*c.lines);
    ASSERT_FALSE(r.eh.terminate) << what << "\n" << all_messages(r.eh);
    EXPECT_EQ(r.a.method, c.method_after) << what;
    if (!c.note.empty()) EXPECT_TRUE(has(r.eh, {ETYPE_NOTE, c.note})) << what << "\n" << all_messages(r.eh);
    const bool switched = c.code == 4 && c.method_after == 3;
    EXPECT_EQ(has(r.eh, {ETYPE_NOTICE, "Sargolazaei method does not work for plant type pedigrees, changing to "
                                       "Meuwissen method"}),
              switched)
        << what;
    const i8 n = c.lines == &SELFED ? 24 : 21;
    EXPECT_EQ(r.a.identities, n) << what;
    EXPECT_EQ(r.a.identifier_count, n) << what;
    EXPECT_EQ(r.a.identifier_mode, 1) << what;
    EXPECT_EQ(r.a.nnz, r.nrm().nnz) << what;
    EXPECT_EQ(AMTX_GROUP_EQUATIONS(r.nrm()), 0) << what;
    EXPECT_EQ(r.a.xlinked_inbreeding.size(), 0) << what;
    EXPECT_TRUE(r.a.xlinked_inbreeding.allocated()) << what;
    EXPECT_EQ(r.counter, c.counter) << what;
    // The identifier order list: entries in ascending identifier order.
    ASSERT_EQ(r.a.identifier_order.size(), n) << what;
    for (i8 k = 2; k <= n; ++k)
      EXPECT_LT(std::stol(r.id(r.a.identifier_order(k - 1))), std::stol(r.id(r.a.identifier_order(k)))) << what;
    expect_matches_tabular(r, *c.lines, what);
  }
}

TEST(AipedmMethods, PerEntryFgenReachesTheMethod) {
  // With fgen given, each line's own value is the base inbreeding: a base
  // animal with 0.5 has A = 1.5 and its offspring with an unrelated mate
  // F = 0.
  DriverRun r;
  r.a.fgen_given = true;
  r.a.fgen = 0.0;
  r.run(std::vector<LINE>{{"1", "0", "0", "0.5"}, {"2", "0", "0", "0"}, {"3", "1", "1", "0"}, {"4", "1", "2", "0"}});
  ASSERT_FALSE(r.eh.terminate) << all_messages(r.eh);
  ASSERT_EQ(r.a.inbreeding.size(), 4);
  EXPECT_NEAR(r.a.inbreeding(1), 0.5, 1e-12);
  EXPECT_NEAR(r.a.inbreeding(2), 0.0, 1e-12);
  // Selfing a parent with F 0.5: F = (1 + 0.5) / 2.
  EXPECT_NEAR(r.a.inbreeding(3), 0.75, 1e-12);
  EXPECT_NEAR(r.a.inbreeding(4), 0.0, 1e-12);
}

TEST(AipedmMethods, DominanceMethodIsNotReduced) {
  // Method 5 with reduce: the notice pair, and the inverse and identifiers
  // handed back whole although lines are marked.
  std::vector<LINE> lines = PLAIN;
  lines[5].extra = "!RETAIN";
  DriverRun r;
  r.a.method = 5;
  r.a.dom = 1;
  r.a.reduce = true;
  r.run(lines);
  ASSERT_FALSE(r.eh.terminate) << all_messages(r.eh);
  expect_pair(r.eh, {ETYPE_NOTICE, "reducing the inverse relationship matrix not implemented for"},
              "the Verbyla method. No reduction will therefore be done");
  EXPECT_TRUE(r.a.reduce);
  EXPECT_EQ(r.a.identities, 21);
  EXPECT_EQ(r.a.identifier_order.size(), 21);
  expect_matches_tabular(r, lines, "method 5 with reduce");
}

// ---------------------------------------------------------------------------
// Registration, closing errors and identifiers

TEST(AipedmRegistration, GroupOffsetNote) {
  const std::string text = "G1 0 0\nG2 0 0\nA G1 G2\nB G1 G2\nC A B\nD G2 B\n";
  const std::string grv =
      "GRV, the ratio of Groups variance (Vg) to Additive variance (Va) is set at 2 being the inverse of the "
      "!Goffset argument";
  for (const wp goffset : {0.5, 0.0}) {
    DriverRun r;
    r.a.identifier_mode = 5;
    r.a.groups = 2;
    r.a.goffset = goffset;
    r.run(text);
    ASSERT_FALSE(r.eh.terminate) << all_messages(r.eh);
    if (goffset > 0.0) {
      expect_pair(r.eh, {ETYPE_NOTE, grv},
                  "a large value may bias the Va down so start with a value of 1but test other values (say 10, 0.1) "
                  "to maximize the REML likelihood");
      EXPECT_EQ(AMTX_GROUP_EQUATIONS(r.nrm()), 0);
    } else {
      EXPECT_FALSE(has(r.eh, {ETYPE_NOTE, grv}));
      EXPECT_EQ(AMTX_GROUP_EQUATIONS(r.nrm()), 2);
    }
    // Names handed back: the word base is the entry count.
    EXPECT_EQ(r.a.identities, 6);
    EXPECT_EQ(r.a.identifier_mode, 6);
    std::vector<std::string> ids;
    for (i8 k = 1; k <= 6; ++k) ids.push_back(r.id(k));
    EXPECT_EQ(ids, (std::vector<std::string>{"G1", "G2", "A", "B", "C", "D"}));
    EXPECT_EQ(r.a.groups, 2);
  }
}

TEST(AipedmClosing, ConflictedPedigreeRegistersNothing) {
  DriverRun r;
  r.a.identifier_mode = 5;
  r.a.groups = 2;
  r.a.xlink = true;
  r.run("G1 0 0\nG2 G1 0\nA G1 G2\n");
  EXPECT_TRUE(r.eh.terminate);
  const std::vector<MSG> m = messages_of(r.eh);
  EXPECT_EQ(m.back(), (MSG{ETYPE_ERROR, "pedigree is conflicted or out of order"}));
  EXPECT_NE(r.nrm().storage, storage_sparse);
  EXPECT_TRUE(r.a.inbreeding.allocated());
  EXPECT_EQ(r.a.inbreeding.size(), 0);
  EXPECT_TRUE(r.a.xlinked_inbreeding.allocated());
  EXPECT_EQ(r.a.xlinked_inbreeding.size(), 0);
  EXPECT_EQ(r.counter, 2);
  for (const MSG& x : m) EXPECT_EQ(x.text.find("identities in the pedigree"), std::string::npos) << x;
}

TEST(AipedmClosing, UnsortedGroupPedigreeIsPointedToTheSort) {
  // Parents named before their own lines, which tie them to the groups: the
  // set-up gives up on them, and the closing error says what puts it right.
  DriverRun r;
  r.a.identifier_mode = 5;
  r.a.groups = 2;
  r.run("G1 0 0\nG2 0 0\nC A B\nA G1 G2\nB G2 G1\n");
  EXPECT_TRUE(r.eh.terminate);
  const std::vector<MSG> m = messages_of(r.eh);
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(m[m.size() - 3].type, ETYPE_ERROR);
  EXPECT_EQ(m[m.size() - 3].text.rfind("error processing pedigree for individual ", 0), 0u) << m[m.size() - 3];
  EXPECT_EQ(m[m.size() - 2], (MSG{ETYPE_CONTINUATION, "try verifying the pedigree file"}));
  EXPECT_EQ(m.back(), (MSG{ETYPE_CONTINUATION, "with genetic groups, parents must appear before (above) their "
                                               "progeny, try setting the pedigree sort option"}));
}

TEST(AipedmClosing, TwoNamesAreHandedBackWithTheNote) {
  DriverRun r;
  r.a.identifier_mode = 5;
  r.run("AX 0 0\nBY AX 0\n");
  ASSERT_FALSE(r.eh.terminate) << all_messages(r.eh);
  EXPECT_EQ(r.a.identifier_mode, 2);
  EXPECT_EQ(messages_of(r.eh).back(), (MSG{ETYPE_NOTE, "an ALPHA pedigree must contain more than 2 individuals"}));
  EXPECT_EQ(r.a.identities, 2);
  EXPECT_EQ(r.nrm().nrow, 2);
}

TEST(AipedmClosing, TenOwnSireLinesUnderTheDirectMethod) {
  // Each line names the animal as its own sire: an order error of the
  // direct method per line; the tenth stops it, nothing is registered and
  // the errors stand (the job stops on them).
  std::string text;
  for (int k = 1; k <= 10; ++k) text += "X" + std::to_string(k) + " X" + std::to_string(k) + " 0\n";
  DriverRun r;
  r.a.identifier_mode = 5;
  r.a.method = 1;
  r.run(text);
  i8 errors = 0;
  for (const MSG& x : messages_of(r.eh)) {
    EXPECT_NE(x.type, ETYPE_INTERNAL) << x;
    if (x.type == ETYPE_ERROR) {
      EXPECT_NE(x.text.find("PROGENY PRECEDES PARENT!"), std::string::npos) << x;
      ++errors;
    }
  }
  EXPECT_EQ(errors, 10);
  EXPECT_FALSE(r.eh.terminate);
  EXPECT_NE(r.nrm().storage, storage_sparse);
  EXPECT_EQ(r.a.inbreeding.size(), 0);
  EXPECT_EQ(r.a.identities, 10);
}

// ---------------------------------------------------------------------------
// Reduction

// 30 entries from a fixed seed (parents among the earlier entries, some
// missing); the lines of `kept` carry "!RETAIN".
std::vector<LINE> thirty(const std::vector<int>& kept, bool names) {
  std::vector<LINE> lines;
  unsigned state = 12345;
  auto next = [&](int m) {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) % static_cast<unsigned>(m));
  };
  auto id = [&](int k) { return names ? "an" + std::to_string(k) + "x" : std::to_string(100 + 7 * k); };
  for (int k = 1; k <= 30; ++k) {
    LINE l{id(k), "0", "0", ""};
    if (k > 4) {
      const int s = 1 + next(k - 1), d = 1 + next(k - 1);
      if (next(5) > 0) l.sire = id(s);
      if (next(5) > 0 && d != s) l.dam = id(d);
    }
    if (std::find(kept.begin(), kept.end(), k) != kept.end()) l.extra = "!RETAIN";
    lines.push_back(l);
  }
  return lines;
}

TEST(AipedmReduction, KeepingSixOfThirty) {
  const std::vector<int> kept = {3, 9, 14, 20, 27, 30};
  for (const bool names : {false, true}) {
    const std::vector<LINE> lines = thirty(kept, names);
    const std::string what = names ? "names" : "integers";
    // The full pedigree, unreduced, gives the coding and A.
    DriverRun full;
    full.a.identifier_mode = names ? 5 : 1;
    full.run(lines);
    ASSERT_FALSE(full.eh.terminate) << all_messages(full.eh);
    ASSERT_EQ(full.a.identities, 30);
    const std::vector<dr::ID> ped = in_driver_order(full, lines);
    const std::vector<wp> A = dr::tabular(ped);
    std::vector<i8> R;  // the kept entries in pedigree order
    for (i8 k = 1; k <= 30; ++k)
      for (const int c : kept)
        if (full.id(k) == lines[static_cast<std::size_t>(c - 1)].id) R.push_back(k);
    ASSERT_EQ(R.size(), 6u);
    std::vector<wp> ARR;
    for (const i8 j : R)
      for (const i8 i : R) ARR.push_back(A[static_cast<std::size_t>((j - 1) * 30 + i - 1)]);
    wp logdet = 0.0;
    const dr::ELEMENTS want = dr::dense_inverse(ARR, 6, logdet);

    DriverRun r;
    r.a.identifier_mode = names ? 5 : 1;
    r.a.reduce = true;
    r.run(lines);
    ASSERT_FALSE(r.eh.terminate) << what << "\n" << all_messages(r.eh);
    EXPECT_EQ(r.a.identities, 6) << what;
    EXPECT_EQ(r.a.identifier_count, 30) << what;
    EXPECT_EQ(r.nrm().nrow, 6) << what;
    EXPECT_EQ(r.a.nnz, r.nrm().nnz) << what;
    dr::expect_same(entry_elements(r.nrm()), want, 1e-12, what);
    EXPECT_NEAR(r.nrm().logdet, logdet, 1e-10) << what;
    ASSERT_EQ(r.a.inbreeding.size(), 6) << what;
    std::vector<std::string> ids;
    for (i8 k = 1; k <= 6; ++k) {
      ids.push_back(r.id(k));
      EXPECT_EQ(r.id(k), full.id(R[static_cast<std::size_t>(k - 1)])) << what;
      EXPECT_NEAR(r.a.inbreeding(k), full.a.inbreeding(R[static_cast<std::size_t>(k - 1)]), 1e-12) << what << k;
    }
    // The order list: the kept positions in ascending identifier order.
    std::vector<std::string> sorted;
    for (i8 k = 1; k <= 6; ++k) sorted.push_back(r.id(r.a.identifier_order(k)));
    std::vector<std::string> expected = ids;
    std::sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) {
      return names ? a < b : std::stol(a) < std::stol(b);
    });
    EXPECT_EQ(sorted, expected) << what;
  }
}

TEST(AipedmReduction, NoRetainedLineKeepsEverything) {
  DriverRun r;
  r.a.reduce = true;
  r.run(PLAIN);
  ASSERT_FALSE(r.eh.terminate) << all_messages(r.eh);
  expect_pair(r.eh, {ETYPE_NOTICE, "reducing the inverse relationship matrix would result in zero"},
              "individuals being used. No reduction will therefore be done");
  EXPECT_EQ(r.a.identities, 21);
  expect_matches_tabular(r, PLAIN, "no !RETAIN");
}

// ---------------------------------------------------------------------------
// X-linked inverse

// Sex-linked coefficients: a male takes (0, 1/2) of (sire, dam), a female
// (1, 1/2); Mendelian sampling 1/2 for a base male and 1 for a base female,
// (3 - F(dam)) / 4 for a female without a sire, (1 - F(dam)) / 4 with a dam
// otherwise, 1/2 with a sire alone.  G = T D T', F = G(j, j) - 1 (female) or
// - 1/2 (male), worked entry by entry.
struct SEXED {
  std::string id, sire, dam;
  bool male;
};

std::vector<wp> sex_linked(const std::vector<SEXED>& lines, const std::map<std::string, i8>& code, i8 n,
                           std::vector<bool>& male) {
  std::vector<wp> G(static_cast<std::size_t>(n * n), 0.0);
  auto g = [&](i8 i, i8 j) -> wp& { return G[static_cast<std::size_t>((j - 1) * n + i - 1)]; };
  std::vector<const SEXED*> of(static_cast<std::size_t>(n) + 1, nullptr);
  for (const SEXED& l : lines) of[static_cast<std::size_t>(code.at(l.id))] = &l;
  male.assign(static_cast<std::size_t>(n) + 1, false);
  for (i8 j = 1; j <= n; ++j) {
    const SEXED& l = *of[static_cast<std::size_t>(j)];
    male[static_cast<std::size_t>(j)] = l.male;
    const i8 s = l.sire == "0" ? 0 : code.at(l.sire), d = l.dam == "0" ? 0 : code.at(l.dam);
    const wp c1 = l.male ? 0.0 : 1.0, c2 = 0.5;
    for (i8 k = 1; k < j; ++k) g(j, k) = g(k, j) = (s > 0 ? c1 * g(s, k) : 0.0) + (d > 0 ? c2 * g(d, k) : 0.0);
    wp D = 0.0;
    const wp fd = d > 0 ? g(d, d) - 1.0 : 0.0;
    if (s == 0 && d == 0) D = l.male ? 0.5 : 1.0;
    else if (d > 0) D = (!l.male && s == 0) ? (3.0 - fd) / 4.0 : (1.0 - fd) / 4.0;
    else D = 0.5;
    wp v = D;
    if (s > 0) v += c1 * c1 * g(s, s);
    if (d > 0) v += c2 * c2 * g(d, d);
    if (s > 0 && d > 0) v += 2.0 * c1 * c2 * g(s, d);
    g(j, j) = v;
  }
  return G;
}

const std::vector<SEXED> SEXED_LINES = {
    {"S1", "0", "0", true},  {"D1", "0", "0", false}, {"S2", "0", "0", true},  {"D2", "0", "0", false},
    {"A", "S1", "D1", true}, {"B", "S1", "D1", false}, {"C", "S2", "D2", false}, {"E", "S2", "D1", true},
    {"G", "A", "C", false},  {"H", "E", "B", true},    {"I", "A", "B", false},  {"J", "E", "C", false},
    {"K", "0", "C", false},  {"L", "A", "0", false},   {"M", "0", "B", true},   {"N", "H", "I", false},
    {"O", "H", "J", true},   {"P", "O", "N", false},
};

std::string sexed_text(const std::vector<SEXED>& lines, const std::vector<std::string>& marks = {}) {
  std::string text;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const SEXED& l = lines[k];
    text += l.id + " " + l.sire + " " + l.dam + " " + (l.male ? "M" : "F");
    if (k < marks.size() && !marks[k].empty()) text += " " + marks[k];
    text += "\n";
  }
  return text;
}

AINV_MTX* xlinked_entry(DriverRun& r) {
  for (i8 p = 1; p <= static_cast<i8>(r.registry.M.size()); ++p)
    if (r.registry.entry(p).name.value_or("") == "X-linked R M") return &r.registry.entry(p);
  return nullptr;
}

TEST(AipedmXlinked, SexLinkedInverseMatchesTheTabularForm) {
  DriverRun r;
  r.a.identifier_mode = 5;
  r.a.xlink = true;
  r.run(sexed_text(SEXED_LINES));
  ASSERT_FALSE(r.eh.terminate) << all_messages(r.eh);
  const i8 n = r.a.identities;
  ASSERT_EQ(n, 18);
  std::map<std::string, i8> code;
  for (i8 k = 1; k <= n; ++k) code[r.id(k)] = k;
  std::vector<bool> male;
  const std::vector<wp> G = sex_linked(SEXED_LINES, code, n, male);
  wp logdet = 0.0;
  const dr::ELEMENTS want = dr::dense_inverse(G, n, logdet);
  AINV_MTX* x = xlinked_entry(r);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->nrow, n);
  dr::expect_same(entry_elements(*x), want, 1e-12, "X-linked");
  EXPECT_NEAR(x->logdet, logdet, 1e-10);
  EXPECT_EQ(r.a.xlinked_nnz, x->nnz);
  EXPECT_EQ(r.counter, 3);
  EXPECT_EQ(r.names.name(-3), "X-linked R M");
  ASSERT_EQ(r.a.xlinked_inbreeding.size(), n);
  for (i8 k = 1; k <= n; ++k) {
    const wp f = G[static_cast<std::size_t>((k - 1) * n + k - 1)] - (male[static_cast<std::size_t>(k)] ? 0.5 : 1.0);
    EXPECT_NEAR(r.a.xlinked_inbreeding(k), f < 1e-9 ? 0.0 : f, 1e-12) << r.id(k);
  }
  // The autosomal inverse is there too.
  std::vector<LINE> plain;
  for (const SEXED& l : SEXED_LINES) plain.push_back({l.id, l.sire, l.dam, ""});
  expect_matches_tabular(r, plain, "with xlink");
}

TEST(AipedmXlinked, FailingEntryReport) {
  // An animal that serves as sire and as dam has no usable sex: the X-linked
  // forming stops at the first entry that meets it; its parents' lines, the
  // lines of the entries up to it and the closing error follow (with groups
  // the S-inverse error first).  Nothing X-linked is registered.
  struct CASE {
    i8 groups;
    std::string text;
    std::vector<MSG> tail;  // after the forming's own error
  };
  const std::vector<CASE> cases = {
      {0,
       "S 0 0 M\nD 0 0 F\nA S D M\nB S D F\nC A B F\nE B A M\n",
       {{ETYPE_CONTINUATION, "   S       1       0       0"},
        {ETYPE_CONTINUATION, "   D       2       0       0"},
        {ETYPE_CONTINUATION, "   S       1       0       0"},
        {ETYPE_CONTINUATION, "   D       2       0       0"},
        {ETYPE_CONTINUATION, "   A       3       1       2"},
        {ETYPE_ERROR, "error processing pedigree for individual 3 of 6"},
        {ETYPE_CONTINUATION, "try verifying the pedigree file"}}},
      {2,
       "G1 0 0\nG2 0 0\nS G1 G2 M\nD G1 G2 F\nA S D M\nE D S F\n",
       {{ETYPE_ERROR, "unable to form S-Inverse from predigree"},
        {ETYPE_CONTINUATION, "   G1       1       0       0"},
        {ETYPE_CONTINUATION, "   G2       2       0       0"},
        {ETYPE_CONTINUATION, "   G1       1       0       0"},
        {ETYPE_CONTINUATION, "   G2       2       0       0"},
        {ETYPE_CONTINUATION, "   S       3       1       2"},
        {ETYPE_ERROR, "error processing pedigree for individual 3 of 6"},
        {ETYPE_CONTINUATION, "try verifying the pedigree file"}}},
  };
  for (const CASE& c : cases) {
    DriverRun r;
    r.a.identifier_mode = 5;
    r.a.groups = c.groups;
    r.a.xlink = true;
    r.run(c.text);
    EXPECT_TRUE(r.eh.terminate);
    const std::vector<MSG> m = messages_of(r.eh);
    const auto at = std::find(m.begin(), m.end(), MSG{ETYPE_ERROR, "Invalid Sex Code in pedigree field 4."});
    ASSERT_NE(at, m.end()) << all_messages(r.eh);
    EXPECT_EQ(std::vector<MSG>(at + 1, m.end()), c.tail) << all_messages(r.eh);
    EXPECT_EQ(r.counter, 2);
    EXPECT_EQ(xlinked_entry(r), nullptr);
    EXPECT_EQ(r.a.xlinked_inbreeding.size(), 0);
    EXPECT_TRUE(r.a.xlinked_inbreeding.allocated());
  }
}

TEST(AipedmXlinked, ReducedWithTheSameEntries) {
  std::vector<std::string> marks(SEXED_LINES.size());
  for (const std::size_t k : {1u, 6u, 9u, 16u}) marks[k] = "!RETAIN";
  DriverRun full;
  full.a.identifier_mode = 5;
  full.a.xlink = true;
  full.run(sexed_text(SEXED_LINES));
  ASSERT_FALSE(full.eh.terminate) << all_messages(full.eh);
  const i8 n = full.a.identities;
  std::map<std::string, i8> code;
  for (i8 k = 1; k <= n; ++k) code[full.id(k)] = k;
  std::vector<bool> male;
  const std::vector<wp> G = sex_linked(SEXED_LINES, code, n, male);

  DriverRun r;
  r.a.identifier_mode = 5;
  r.a.xlink = true;
  r.a.reduce = true;
  r.run(sexed_text(SEXED_LINES, marks));
  ASSERT_FALSE(r.eh.terminate) << all_messages(r.eh);
  ASSERT_EQ(r.a.identities, 4);
  AINV_MTX* x = xlinked_entry(r);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->nrow, 4);
  EXPECT_EQ(r.nrm().nrow, 4);
  std::vector<i8> R;
  for (i8 k = 1; k <= 4; ++k) R.push_back(code.at(r.id(k)));
  EXPECT_EQ(r.id(1), SEXED_LINES[1].id);
  EXPECT_EQ(r.id(4), SEXED_LINES[16].id);
  std::vector<wp> GRR;
  for (const i8 j : R)
    for (const i8 i : R) GRR.push_back(G[static_cast<std::size_t>((j - 1) * n + i - 1)]);
  wp logdet = 0.0;
  const dr::ELEMENTS want = dr::dense_inverse(GRR, 4, logdet);
  dr::expect_same(entry_elements(*x), want, 1e-12, "reduced X-linked");
  EXPECT_NEAR(x->logdet, logdet, 1e-10);
  ASSERT_EQ(r.a.xlinked_inbreeding.size(), 4);
  for (i8 k = 1; k <= 4; ++k)
    EXPECT_NEAR(r.a.xlinked_inbreeding(k), full.a.xlinked_inbreeding(R[static_cast<std::size_t>(k - 1)]), 1e-12);
}

// The inbreeding handed back: values below 1e-9 become 0, while the method
// itself works with the values given.
TEST(AipedmMethods, InbreedingBelowTheThresholdHandedBackAsZero) {
  // fgen given per line (Meuwissen and Luo reads them): base animals 1 (F
  // 5e-10) and 2 (F 0.3); 3 selfed from 1, so F = (1 + 5e-10) / 2 with the
  // parent's own value; 4 from the unrelated 1 and 2, so F = 0.
  DriverRun r;
  r.a.method = 3;
  r.a.fgen_given = true;
  r.a.fgen = 0.0;
  r.run("1 0 0 5e-10\n2 0 0 0.3\n3 1 1 0\n4 1 2 0\n");
  ASSERT_FALSE(r.eh.terminate) << (r.eh.n_messages > 0 ? r.eh.message(r.eh.n_messages).message : "");
  ASSERT_EQ(r.a.inbreeding.size(), 4);
  const wp want[] = {0.0, 0.3, (1.0 + 5e-10) / 2.0, 0.0};
  for (i8 k = 1; k <= 4; ++k) EXPECT_NEAR(r.a.inbreeding(k), want[k - 1], 1e-15) << "entry " << k;
}

}  // namespace
}  // namespace miv
