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
#include "data/unpack_identifier.hpp"
#include "dense_relationship.hpp"
#include "relmat/aipedm.hpp"
#include "relmat/reduceai.hpp"
#include "store/ainv_mtx_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {
namespace {

namespace fs = std::filesystem;
namespace dr = dense_relationship;

struct MSG {
  i8 type;
  std::string text;
  bool operator==(const MSG&) const = default;
};
std::ostream& operator<<(std::ostream& os, const MSG& m) { return os << m.type << ":" << m.text; }

std::vector<MSG> messages_of(const ERROR_HANDLER& eh) {
  std::vector<MSG> out;
  for (i8 i = 1; i <= eh.n_messages; ++i) out.push_back({eh.message(i).etype, eh.message(i).message});
  return out;
}

bool has(const ERROR_HANDLER& eh, const MSG& m) {
  for (const MSG& x : messages_of(eh))
    if (x == m) return true;
  return false;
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
  const std::vector<MSG> m = messages_of(r.eh);
  const auto at = std::find(m.begin(), m.end(),
                            MSG{ETYPE_NOTICE, "reducing the inverse relationship matrix not implemented for"});
  ASSERT_NE(at, m.end()) << all_messages(r.eh);
  ASSERT_NE(at + 1, m.end());
  EXPECT_EQ(*(at + 1), (MSG{ETYPE_CONTINUATION, "the Verbyla method. No reduction will therefore be done"}));
  EXPECT_TRUE(r.a.reduce);
  EXPECT_EQ(r.a.identities, 21);
  EXPECT_EQ(r.a.identifier_order.size(), 21);
  expect_matches_tabular(r, lines, "method 5 with reduce");
}

}  // namespace
}  // namespace miv
