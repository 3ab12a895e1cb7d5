// The pedigree step's files: the listing and relationship files checked
// line by line against layouts worked out by hand (and the six-identity
// inverse against the dense inverse of its tabular A), and "ainverse.bin"
// read back record by record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/fileio/units.hpp"
#include "core/records/array_records.hpp"
#include "relmat/pedigree/pedigree_step_files.hpp"
#include "relmat/ainverse/ainverse_with_inbreeding.hpp"
#include "store/ainv_mtx_type.hpp"

extern "C" {
// LAPACK's Fortran routines take their arguments by address, and the trailing size_t is the hidden
// length of the one-character uplo. dpotrf_ replaces the named triangle by its Cholesky factor and
// dpotri_ turns that factor into the inverse, so they must run in this order on the same array.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
}

namespace miv {
namespace {

namespace fs = std::filesystem;

// A scratch folder named after the process and the running test. Two live objects in one test
// would share the folder and the second would wipe the first, so the loops below make theirs
// inside the loop body, where it is gone before the next pass.
struct TMP {
  fs::path dir;
  TMP() {
    dir = fs::temp_directory_path() / ("miv_pedfiles_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier process with the same number would otherwise leak its files into
    // the checks for absent files.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  // Owner rights come back first, since a folder without write permission could not be emptied.
  // Both calls take an error code because a destructor that throws would end the test program.
  ~TMP() {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
  }
  // A prefix, not a file: the writer appends "_A.giv", ".aif" and the like to it.
  std::string root() const { return (dir / "job").string(); }
};

std::vector<std::string> lines_of(const std::string& file) {
  // A file that cannot be opened gives an empty list, just as an empty file does, so a test that
  // must tell the two apart checks for existence first.
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A sparse lower-triangle entry from rows of (column, value), each row's
// columns increasing with the diagonal last.
void put_sparse(AINV_MTX& e, const std::vector<std::vector<std::pair<i8, wp>>>& rows, wp logdet, i8 groups_df) {
  const i8 n = static_cast<i8>(rows.size());
  std::vector<i8> index;
  std::vector<wp> values;
  // The index array is n zero-based row offsets followed by one column per value. SMALL's first
  // matrix has rows of 1, 1, 1, 2 and 3 values: offsets 0, 1, 2, 3, 5, then columns 1, 2, 3, 3, 4,
  // 3, 4, 5, and q ends as the value count 8.
  i8 q = 0;
  for (const auto& r : rows) {
    index.push_back(q);
    q += static_cast<i8>(r.size());
  }
  for (const auto& r : rows)
    for (const auto& [c, v] : r) {
      index.push_back(c);
      values.push_back(v);
    }
  // Starting from a fresh entry keeps fields that are not set below from carrying over an earlier
  // matrix.
  e = AINV_MTX{};
  e.name = "ainverse";
  e.storage = storage_sparse;
  e.nrow = n;
  e.nnz = q;
  e.logdet = logdet;
  e.aux_int = groups_df;
  e.LAINV = fvector<i8>(index);
  e.AINV = fvector<wp>(values);
}

// A registry holding entries 2 and (optionally) 3.
AINV_MTXS store_of(const AINV_MTX& a, const AINV_MTX* b) {
  AINV_MTXS s;
  // Identifiers count from 1 while M counts from 0, so entry 2 sits in M[1] and entry 3 in M[2].
  // The first slot is marked unused, and MUSED tells how far the slots are filled.
  s.M.resize(3);
  s.AINV_IDS.assign(3, AMTXS_NO_ENTRY);
  s.allocated = true;
  s.MUSED = b != nullptr ? 3 : 2;
  s.M[0].storage = storage_unused;
  s.M[1] = a;
  if (b != nullptr) s.M[2] = *b;
  return s;
}

// The six-identity pedigree 3 = 1x2, 4 = 1x3, 5 = 4x3, 6 = 0x2.
struct SIX {
  // Triples of identity, first parent, second parent, with 0 for an unknown parent. Parents stand
  // before their offspring, which the tabular loop below relies on.
  std::vector<i8> ped = {1, 0, 0, 2, 0, 0, 3, 1, 2, 4, 1, 3, 5, 4, 3, 6, 0, 2};
  // Counted from 1: element 0 is a filler and identity i has its coefficient in F[i].
  std::vector<wp> F;
  wp logdet = 0.0;
  AINV_MTX entry;
  std::map<std::pair<i8, i8>, wp> dense;  // lower triangle of inv(A)
  SIX() {
    ERROR_HANDLER eh;
    SPARSE_MTX_LLIST ll;
    i8 groups = 0, position = -1;
    W7KAIG(eh, 6, ll, ped, logdet, {}, groups, F, position);
    EXPECT_FALSE(eh.terminate);
    std::vector<std::vector<std::pair<i8, wp>>> rows(6);
    for (i8 r = 1; r <= 6; ++r) {
      std::map<i8, wp> row;
      // Row r's chain starts at element r; IX(1, k) is the column, IX(2, k) the next element, and
      // 0 ends the chain. The step count stops the walk if the links should form a loop. The map
      // adds up repeated columns and sorts them, which puts the diagonal last as put_sparse needs.
      for (i8 k = r, steps = 0; k != 0 && steps <= ll.LX; k = ll.IX(2, k), ++steps) row[ll.IX(1, k)] += ll.X(k);
      for (const auto& [c, v] : row) rows[static_cast<std::size_t>(r - 1)].push_back({c, v});
    }
    put_sparse(entry, rows, logdet, 0);
    // Tabular A and its dense inverse.
    std::vector<wp> A(36, 0.0);
    // One-based access to the column-by-column layout LAPACK expects: a(4, 3) is element 2 * 6 + 3
    // = 15.
    auto a = [&](i8 i, i8 j) -> wp& { return A[static_cast<std::size_t>((j - 1) * 6 + i - 1)]; };
    for (i8 i = 1; i <= 6; ++i) {
      const i8 p1 = ped[static_cast<std::size_t>(3 * (i - 1) + 1)], p2 = ped[static_cast<std::size_t>(3 * (i - 1) + 2)];
      // The relationship with an earlier identity j is the mean of j's relationships with the two
      // parents, an unknown parent counting as 0. For example a(4, 3) = (a(3, 1) + a(3, 3)) / 2 =
      // (0.5 + 1) / 2 = 0.75. Both triangles are filled because later rows look up a(j, p) on
      // either side of the diagonal.
      for (i8 j = 1; j < i; ++j) a(i, j) = a(j, i) = 0.5 * ((p1 > 0 ? a(j, p1) : 0.0) + (p2 > 0 ? a(j, p2) : 0.0));
      // The diagonal is 1 plus half the parents' relationship, so identity 5 = 4x3 gets 1 + 0.75 /
      // 2 = 1.375. With a parent unknown it stays 1.
      a(i, i) = 1.0 + (p1 > 0 && p2 > 0 ? 0.5 * a(p1, p2) : 0.0);
    }
    const int n = 6;
    int info = 0;
    dpotrf_("L", &n, A.data(), &n, &info, 1);
    dpotri_("L", &n, A.data(), &n, &info, 1);
    // With "L" only the lower triangle holds the inverse; the upper one still holds A, so the loop
    // starts at the diagonal. The threshold drops rounding noise where the exact inverse has a
    // zero.
    for (i8 j = 1; j <= 6; ++j)
      for (i8 i = j; i <= 6; ++i)
        if (std::abs(a(i, j)) > 1e-12) dense[{i, j}] = a(i, j);
  }
};

TEST(PedigreeListing, SixIdentityInverseAndInbreeding) {
  SIX six;
  TMP t;
  const AINV_MTXS store = store_of(six.entry, nullptr);
  // Codes that differ from the positions 1 to 6 show which file prints which: the inverse lists
  // positions, the ".aif" file lists codes.
  const std::vector<i8> codes = {101, 102, 103, 104, 105, 106};
  ERROR_HANDLER eh;
  L_AIPEDA_WRITE_DIAGONAL_AINVERSE(eh, {.output_code = 11, .identities = 6, .inbreeding = six.F, .pedigree = six.ped,
                                        .identity_codes = codes, .store = &store, .file_root = t.root()});
  EXPECT_EQ(eh.n_messages, 0);
  const auto g = lines_of(t.root() + "_A.giv");
  // One header line and the 14 stored values of the lower triangle: six diagonals and eight parent
  // links.
  ASSERT_EQ(g.size(), 15u);
  // ln det A = -2.5006550068... to 17 significant digits (G25.17: F21.16
  // and four blanks), so that it reads back as the same number; groups as I4.
  ASSERT_EQ(g[0].size(), 8u + 25u + 15u) << g[0];
  EXPECT_EQ(g[0].substr(0, 8), "  !LDET ");
  EXPECT_EQ(g[0].substr(8 + 21, 4), "    ");
  // Exact equality is intended, since 17 significant digits are enough to restore a double.
  EXPECT_EQ(std::stod(g[0].substr(8, 21)), six.logdet);
  // The determinant is the product of the identities' own variances, 1 * 1 * 1/2 * 1/2 * 7/16 *
  // 3/4 = 21/256, whose logarithm is -2.50066. The 7/16 for identity 5 is 1/2 - 0.25/4, from the
  // inbreeding of parent 4.
  EXPECT_NEAR(six.logdet, -2.5006550068, 1e-10);
  EXPECT_EQ(g[0].substr(8 + 25), " !GROUPSDF    0");
  std::map<std::pair<i8, i8>, wp> got;
  for (std::size_t k = 1; k < g.size(); ++k) {
    // Two integer fields of 6 and a value field of 18.
    ASSERT_EQ(g[k].size(), 30u) << g[k];
    const i8 r = std::stoll(g[k].substr(0, 6)), c = std::stoll(g[k].substr(6, 6));
    got[{r, c}] = std::stod(g[k].substr(12));
    EXPECT_LE(c, r);
  }
  // This must come before the loop below, where got[rc] inserts a zero for a missing pair and so
  // changes the size. That zero then fails the comparison with the dense value.
  ASSERT_EQ(got.size(), 14u);
  // Ten significant digits leave a rounding error of at most 5e-10 for values between 1 and 10,
  // hence a tolerance that grows with the value.
  for (const auto& [rc, v] : six.dense) EXPECT_NEAR(got[rc], v, 5e-10 * std::max(1.0, std::abs(v)));
  const auto aif = lines_of(t.root() + ".aif");
  ASSERT_EQ(aif.size(), 7u);
  EXPECT_EQ(aif[0], "Identity          Inbreeding   Diag_of_Ainverse Parent/NonParent");
  EXPECT_EQ(aif[0].size(), 64u);
  // Identity 4: F 0.25, diagonal 2 + 4/7; identity 5: F 0.375, diagonal 16/7;
  // identity 1: 1 + 1/2 + 1/2.  Ten significant digits: G18.10.
  EXPECT_EQ(aif[4], "         104  0.25000       2.5714     Parent      ");
  // No triple names 5 as a parent, whereas 1 is a parent of 3 and 4.
  EXPECT_EQ(aif[5], "         105  0.37500       2.2857     NonParent   ");
  EXPECT_EQ(aif[1], "         101   0.0000       2.0000     Parent      ");
  for (const char* absent : {"_B.giv", "_Q.giv", "_Parent.ped"}) EXPECT_FALSE(fs::exists(t.root() + absent)) << absent;
}

// Two groups (1, 2) that nobody names as a parent, identities 3 = 0x0,
// 4 = 3x0, 5 = 3x4; a made-up inverse and sex-linked inverse whose values
// show where each line comes from.
struct SMALL {
  std::vector<i8> ped = {1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 3, 0, 5, 3, 4};
  // Element 0 is a filler here too: identity 5 has inbreeding 0.25, and the sex-linked
  // coefficients of identities 4 and 5 are 0.5 and 0.125.
  std::vector<wp> F = {0, 0, 0, 0, 0, 0.25}, X = {0, 0, 0, 0, 0.5, 0.125};
  std::vector<i8> codes = {11, 12, 13, 14, 15};
  AINV_MTX a, b;
  AINV_MTXS store;
  SMALL(bool with_b) {
    // Diagonal k is k + 0.5, so a printed diagonal tells which row it came from.
    put_sparse(a, {{{1, 1.5}}, {{2, 2.5}}, {{3, 3.5}}, {{3, -0.5}, {4, 4.5}}, {{3, -1.0}, {4, -1.0}, {5, 5.5}}}, 1.25,
               2);
    // The stored 0.0 at row 4, column 3 is deliberate: these seven values give six lines in the
    // expected "_B.giv" because the zero is left out.
    put_sparse(b, {{{1, 10.0}}, {{2, 20.0}}, {{3, 30.0}}, {{3, 0.0}, {4, 40.0}}, {{4, -7.0}, {5, 50.0}}}, 0.0, 0);
    store = store_of(a, with_b ? &b : nullptr);
  }
};

TEST(PedigreeListing, FilesByOutputCode) {
  struct CASE {
    i8 code;
    bool xlinkr;
    std::map<std::string, std::vector<std::string>> files;  // every file written, with its lines
  };
  const std::string ldet = "  !LDET    1.2500000000000000     !GROUPSDF    2";
  const std::vector<std::string> a_lines = {ldet,
                                            "     1     1   1.500000000    ",
                                            "     2     2   2.500000000    ",
                                            "     3     3   3.500000000    ",
                                            "     4     3 -0.5000000000    ",
                                            "     4     4   4.500000000    ",
                                            "     5     3  -1.000000000    ",
                                            "     5     4  -1.000000000    ",
                                            "     5     5   5.500000000    "};
  // Positions 1 to 4 go out as codes with their parents' codes. The two groups are listed although
  // nobody names them as a parent.
  const std::vector<std::string> ped_lines = {"            11             0             0",
                                              "            12             0             0",
                                              "            13             0             0",
                                              "            14            13             0"};
  // Identity 5 is the one non-parent, so the file has a single line: its position twice, its
  // diagonal and its code. Its links to parents 3 and 4 do not appear.
  const std::vector<std::string> q_lines = {"       5       5   5.5000000                   15"};
  const std::vector<std::string> b_lines = {"     1     1   10.00000000    ", "     2     2   20.00000000    ",
                                            "     3     3   30.00000000    ", "     4     4   40.00000000    ",
                                            "     5     4  -7.000000000    ", "     5     5   50.00000000    "};
  const std::vector<std::string> aif2 = {"Identity          Inbreeding   Diag_of_Ainverse Parent/NonParent",
                                         "          11   0.0000       1.5000     Parent      ",
                                         "          12   0.0000       2.5000     Parent      ",
                                         "          13   0.0000       3.5000     Parent      ",
                                         "          14   0.0000       4.5000     Parent      ",
                                         "          15  0.25000       5.5000     NonParent   "};
  const std::vector<std::string> aif3 = {
      "Identity          Inbreeding   XlinkInBreeding Diag_of_Ainverse  Parent/NonParent",
      "          11   0.0000       0.0000       1.5000     Parent      ",
      "          12   0.0000       0.0000       2.5000     Parent      ",
      "          13   0.0000       0.0000       3.5000     Parent      ",
      "          14   0.0000      0.50000       4.5000     Parent      ",
      "          15  0.25000      0.12500       5.5000     NonParent   "};
  // Output code 10 adds the ".aif" file to what codes 1 and 2 write. An empty list means the file
  // must exist without lines, while a name left out means it must not exist.
  const std::vector<CASE> cases = {
      {1, false, {{"_A.giv", a_lines}}},
      {1, true, {{"_A.giv", a_lines}, {"_B.giv", {}}}},
      {2, false, {{"_Q.giv", q_lines}, {"_Parent.ped", ped_lines}}},
      {10, false, {{".aif", aif2}}},
      {11, false, {{".aif", aif2}, {"_A.giv", a_lines}}},
      {12, false, {{".aif", aif2}, {"_Q.giv", q_lines}, {"_Parent.ped", ped_lines}}},
      {12, true, {{".aif", aif3}, {"_B.giv", b_lines}, {"_Q.giv", q_lines}, {"_Parent.ped", ped_lines}}},
  };
  // Checks the expected text itself, so that a slip in the typed header is caught before it is
  // compared with a file.
  EXPECT_EQ(aif3[0].size(), 81u);
  for (const CASE& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + (c.xlinkr ? " xlinkr" : ""));
    SMALL s(c.xlinkr);
    TMP t;
    ERROR_HANDLER eh;
    L_AIPEDA_WRITE_DIAGONAL_AINVERSE(eh, {.output_code = c.code, .xlinkr = c.xlinkr, .identities = 5, .groups = 2,
                                          .inbreeding = s.F, .xlinked_inbreeding = s.X,
                                          .highest_id = c.xlinkr ? 3 : 2, .pedigree = s.ped, .identity_codes = s.codes,
                                          .store = &s.store, .file_root = t.root()});
    EXPECT_EQ(eh.n_messages, 0);
    for (const char* f : {".aif", "_A.giv", "_B.giv", "_Q.giv", "_Parent.ped"}) {
      const auto it = c.files.find(f);
      // Compares presence in both directions: a missing file and an unexpected one both stop the
      // test.
      ASSERT_EQ(fs::exists(t.root() + f), it != c.files.end()) << f;
      if (it != c.files.end()) EXPECT_EQ(lines_of(t.root() + f), it->second) << f;
    }
  }
}

// Four characters to a word, the descriptor 128 w + nw at the identity's
// position, the words after the first M entries.
std::vector<i8> packed_names(const std::vector<std::string>& names) {
  const i8 M = static_cast<i8>(names.size());
  std::vector<i8> table(names.size(), 0), words;
  for (std::size_t k = 0; k < names.size(); ++k) {
    // The outer remainder keeps a name whose length is already a multiple of four from gaining a
    // blank word: BULL gets no padding, COW_7 gets three blanks.
    const std::string s = names[k] + std::string((4 - names[k].size() % 4) % 4, ' ');
    // The offset w counts words from the first one after the table, starting at 0. G1, G2, BULL,
    // COW_7 and CALF get 1, 129, 257, 386 and 641: COW_7 starts at word 3 and takes two, 128 * 3 +
    // 2. The scheme needs fewer than 128 words to a name.
    table[k] = 128 * static_cast<i8>(words.size()) + static_cast<i8>(s.size() / 4);
    for (std::size_t j = 0; j < s.size(); j += 4)
      words.push_back((i8{static_cast<unsigned char>(s[j])} << 24) | (i8{static_cast<unsigned char>(s[j + 1])} << 16) |
                      (i8{static_cast<unsigned char>(s[j + 2])} << 8) | i8{static_cast<unsigned char>(s[j + 3])});
  }
  (void)M;
  table.insert(table.end(), words.begin(), words.end());
  return table;
}

TEST(PedigreeListing, AlphanumericIdentifiers) {
  SMALL s(false);
  // Names print at their padded width, so COW_7 takes eight characters where the others take four,
  // and the fields of "_Parent.ped" shift with it.
  const std::vector<i8> codes = packed_names({"G1", "G2", "BULL", "COW_7", "CALF"});
  TMP t;
  ERROR_HANDLER eh;
  L_AIPEDA_WRITE_DIAGONAL_AINVERSE(eh, {.output_code = 12, .identities = 5, .groups = 2, .inbreeding = s.F,
                                        .pedigree = s.ped, .identifier_mode = 3, .unpack_kind = 5,
                                        .identity_codes = codes, .store = &s.store, .file_root = t.root()});
  EXPECT_EQ(eh.n_messages, 0);
  // A missing parent is "0" padded to four characters.
  EXPECT_EQ(lines_of(t.root() + "_Parent.ped"),
            (std::vector<std::string>{"G1   0    0   ", "G2   0    0   ", "BULL 0    0   ", "COW_7    BULL 0   "}));
  EXPECT_EQ(lines_of(t.root() + "_Q.giv"), (std::vector<std::string>{"       5       5   5.5000000     CALF"}));
  EXPECT_EQ(lines_of(t.root() + ".aif")[4], "COW_7      0.0000       4.5000     Parent      ");
}

TEST(PedigreeListing, WideIdentityFieldsReadBack) {
  // n = 100000 identities, the unit inverse: row and column fields of
  // 7 characters keep the numbers apart.
  const i8 n = 100000;
  std::vector<std::vector<std::pair<i8, wp>>> rows(static_cast<std::size_t>(n));
  // The values rise from just above 1 to exactly 2 at the last row, so a line printed for the
  // wrong row would show.
  for (i8 i = 1; i <= n; ++i) rows[static_cast<std::size_t>(i - 1)] = {{i, 1.0 + static_cast<wp>(i) / n}};
  AINV_MTX a;
  put_sparse(a, rows, 0.0, 0);
  const AINV_MTXS store = store_of(a, nullptr);
  std::vector<i8> ped(static_cast<std::size_t>(3 * n), 0), codes(static_cast<std::size_t>(n));
  for (i8 i = 1; i <= n; ++i) codes[static_cast<std::size_t>(i - 1)] = i;
  TMP t;
  ERROR_HANDLER eh;
  L_AIPEDA_WRITE_DIAGONAL_AINVERSE(eh, {.output_code = 1, .identities = n, .pedigree = ped, .identity_codes = codes,
                                        .store = &store, .file_root = t.root()});
  const auto g = lines_of(t.root() + "_A.giv");
  ASSERT_EQ(g.size(), static_cast<std::size_t>(n + 1));
  EXPECT_EQ(g[static_cast<std::size_t>(n)], " 100000 100000   2.000000000    ");
  // Every 997th line is a sample of 101 lines, enough without parsing the whole file.
  for (i8 i = 1; i <= n; i += 997) {
    std::istringstream in(g[static_cast<std::size_t>(i)]);
    i8 r = 0, c = 0;
    wp v = 0.0;
    ASSERT_TRUE(in >> r >> c >> v) << g[static_cast<std::size_t>(i)];
    EXPECT_EQ(r, i);
    EXPECT_EQ(c, i);
    EXPECT_NEAR(v, 1.0 + static_cast<wp>(i) / n, 1e-9);
  }
}

TEST(PedigreeListing, FolderThatCannotBeWrittenGivesAWarning) {
  SMALL s(false);
  TMP t;
  ERROR_HANDLER eh;
  // The parent folder is not created, so neither file can be opened.
  const std::string root = (t.dir / "no_such_folder" / "job").string();
  L_AIPEDA_WRITE_DIAGONAL_AINVERSE(eh, {.output_code = 11, .identities = 5, .groups = 2, .inbreeding = s.F,
                                        .pedigree = s.ped, .identity_codes = s.codes, .store = &s.store,
                                        .file_root = root});
  EXPECT_FALSE(eh.terminate);
  // One warning for each file, in the order they are written: the failure of ".aif" does not stop
  // the attempt at "_A.giv".
  ASSERT_EQ(eh.n_messages, 2);
  EXPECT_EQ(eh.messages[0].etype, ETYPE_WARNING);
  EXPECT_NE(eh.messages[0].message.find(root + ".aif"), std::string::npos) << eh.messages[0].message;
  EXPECT_NE(eh.messages[1].message.find(root + "_A.giv"), std::string::npos) << eh.messages[1].message;
}

// ainverse.bin read back with the array-record readers and AMTX_READ.
TEST(SavedPedigreeInformation, ReadBackRecordByRecord) {
  for (const bool with_b : {false, true}) {
    SCOPED_TRACE(with_b ? "with a sex-linked inverse" : "without");
    SMALL s(with_b);
    TMP t;
    const std::string file = (t.dir / "ainverse.bin").string();
    // The two integer arrays differ, so writing them in the wrong order would be noticed.
    const fvector<i8> second(std::vector<i8>{7, 8, 9}), codes(std::vector<i8>(s.codes));
    ERROR_HANDLER eh;
    i4 unit = -1;
    ASSERT_EQ(UNIT_OPEN_NEW(unit, {.file = file, .form = "unformatted", .status = "unknown"}), 0);
    EXPECT_TRUE(L_AIPEDA_WRITE_PEDIGREE_INFO_TO_FILE(
        eh, unit, {.method = 1, .identities = 5, .nonzeros = 8, .identifier_mode = 1, .groups = 2, .selfing = 0.25,
                   .pedigree_file = "ped.txt.SRT", .pedigree_array = &second, .identity_codes = &codes,
                   .highest_id = with_b ? 3 : 2, .store = &s.store}));
    // Closing first makes sure that buffered records are in the file before it is read by other
    // means.
    UNIT_CLOSE(unit);
    EXPECT_EQ(eh.n_messages, 0);

    // The first record: a 4-byte length 4 before and after the allocation flag.
    {
      // The twelve bytes are the leading length, the four-byte flag and the trailing length. The
      // expected 4, 0, 0, 0 is the number 4 with its lowest byte first.
      std::ifstream in(file, std::ios::binary);
      unsigned char head[12];
      in.read(reinterpret_cast<char*>(head), 12);
      EXPECT_EQ(std::vector<int>(head, head + 4), (std::vector<int>{4, 0, 0, 0}));
      EXPECT_EQ(std::vector<int>(head + 8, head + 12), (std::vector<int>{4, 0, 0, 0}));
    }
    ASSERT_EQ(UNIT_OPEN_NEW(unit, {.file = file, .form = "unformatted", .action = "read", .status = "old"}), 0);
    i8 st = 0;
    fvector<i8> v;
    // The file is sequential, so these reads must follow the order of writing: a record skipped or
    // added shifts everything after it.
    READ_INTEGER_VECTOR(eh, st, unit, true, v);
    EXPECT_EQ(v.vec(), (std::vector<i8>{420, 1}));
    READ_INTEGER_VECTOR(eh, st, unit, true, v);
    EXPECT_EQ(v.vec(), (std::vector<i8>{5, 8, 1, 2}));
    fvector<wp> r;
    READ_REAL_WP_VECTOR(eh, st, unit, true, r);
    EXPECT_EQ(r.vec(), (std::vector<wp>{0.25}));
    std::optional<std::string> name;
    READ_CHARACTER_SCALAR(eh, st, unit, true, nullptr, &name);
    EXPECT_EQ(name.value_or(""), "ped.txt.SRT");
    READ_INTEGER_VECTOR(eh, st, unit, true, v);
    EXPECT_EQ(v.vec(), (std::vector<i8>{7, 8, 9}));
    READ_INTEGER_VECTOR(eh, st, unit, true, v);
    EXPECT_EQ(v.vec(), s.codes);
    READ_INTEGER_VECTOR(eh, st, unit, true, v);
    // The pair bounds the entries that follow: 2 to 2, or 2 to 3 with the sex-linked inverse,
    // which is why a second AMTX_READ depends on with_b.
    EXPECT_EQ(v.vec(), (std::vector<i8>{2, with_b ? 3 : 2}));
    AINV_MTX e;
    AMTX_READ(e, eh, st, unit, true);
    EXPECT_EQ(e.nrow, 5);
    EXPECT_EQ(e.nnz, 8);
    EXPECT_EQ(e.logdet, 1.25);
    EXPECT_EQ(e.AINV.vec(), s.a.AINV.vec());
    if (with_b) {
      AMTX_READ(e, eh, st, unit, true);
      EXPECT_EQ(e.AINV.vec(), s.b.AINV.vec());
    }
    EXPECT_EQ(st, 0);
    std::string rest;
    // One more read has to fail, which shows that nothing was written after the last entry.
    EXPECT_NE(UNIT_READ_CHARS(unit, 1, rest), 0) << "records after the last entry";
    UNIT_CLOSE(unit);
  }
}

TEST(SavedPedigreeInformation, WriteFailureGivesAWarning) {
  SMALL s(false);
  TMP t;
  const std::string file = (t.dir / "ainverse.bin").string();
  // The temporary stream closes at the end of the statement, so the file exists before it is
  // opened for reading. Read-only access is what makes the writes fail.
  std::ofstream(file).put('x');
  i4 unit = -1;
  ASSERT_EQ(UNIT_OPEN_NEW(unit, {.file = file, .form = "unformatted", .action = "read", .status = "old"}), 0);
  ERROR_HANDLER eh;
  EXPECT_FALSE(L_AIPEDA_WRITE_PEDIGREE_INFO_TO_FILE(eh, unit, {.identities = 5, .highest_id = 2, .store = &s.store}));
  UNIT_CLOSE(unit);
  EXPECT_FALSE(eh.terminate);
  // Several records would be due, yet a single warning is expected, and it names the file although
  // the caller passes just the unit.
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.messages[0].etype, ETYPE_WARNING);
  EXPECT_NE(eh.messages[0].message.find("ainverse.bin"), std::string::npos) << eh.messages[0].message;
}

}  // namespace
}  // namespace miv
