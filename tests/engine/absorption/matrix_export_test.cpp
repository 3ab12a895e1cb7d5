// Exports of the mixed-model equations: the files of a small fixture against
// golden files written by gfortran (tests/engine/golden/export_golden.f90),
// byte for byte; records read back into the matrix formed densely and into
// the factor the absorption driver left; record splitting, empty rows,
// failed opens and a failed allocation.
#include "engine/absorption/matrix_export.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "absorbed_equations.hpp"
#include "absorption_fixture.hpp"
#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

namespace fs = std::filesystem;

// Runs a test in a folder of its own.
class InFolder {
 public:
  explicit InFolder(const std::string& name)
      : here_(fs::current_path()), dir_(fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  ~InFolder() {
    fs::current_path(here_);
    fs::remove_all(dir_);
  }

 private:
  fs::path here_, dir_;
};

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The records of an unformatted sequential file (4-byte length words around
// each payload).
std::vector<std::string> records_of(const std::string& path) {
  const std::string b = bytes_of(path);
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at + 4 <= b.size()) {
    std::int32_t n = 0;
    std::memcpy(&n, b.data() + at, 4);
    out.push_back(b.substr(at + 4, static_cast<std::size_t>(n)));
    at += 8 + static_cast<std::size_t>(n);
  }
  EXPECT_EQ(at, b.size()) << path;
  return out;
}

template <class T>
T field(const std::string& rec, std::size_t offset) {
  T v{};
  std::memcpy(&v, rec.data() + offset, sizeof v);
  return v;
}

// ---------------------------------------------------------------------------
// The fixture of the golden files: S = 3, sparse equations 4 ... 9 (6 empty,
// 8 and 9 empty after the last row with entries, so M = 7).

struct Fixture {
  fvector<wp> xsmd{std::vector<wp>{12.5, 1.0 / 3.0, 4.0, -0.75, 0.5 / 7.0, 3.0}};
  SPARSE_MTX_LLIST mme, absorb, factor;
  fvector<i8> row_start{std::vector<i8>{0, 0, 0, 1, 4, 8, 9, 14, 15, 16}};
  fvector<i8> factor_start{std::vector<i8>{0, 0, 0, 3, 7, 9, 13, 15, 17}};
  fvector<i8> saved;
  fmatrix<i8> order = testfix::identity_order(9);
  ERROR_HANDLER eh;

  static void cells(SPARSE_MTX_LLIST& l, const std::vector<std::array<wp, 3>>& c, i8 kind) {
    ERROR_HANDLER e;
    l.SPMT_RESIZE_TO(e, static_cast<i8>(c.size()) + 5, {.kind = kind});
    for (std::size_t k = 0; k < c.size(); ++k) {
      const i8 cell = static_cast<i8>(k + 1);
      l.IX(1, cell) = static_cast<i8>(c[k][0]);
      if (kind == sm_linked_list) l.IX(2, cell) = static_cast<i8>(c[k][1]);
      l.X(cell) = c[k][2];
    }
    l.LX = static_cast<i8>(c.size());
  }

  Fixture() {
    // (column, link, value): heads 1 ... 6 of equations 4 ... 9, then entries.
    cells(mme,
          {{1, 7, 0.4}, {1, 9, -2.0 / 9.0}, {1, 0, 0.7}, {1, 13, 1e-5}, {1, 0, 0.0}, {1, 0, 0.0},
           {2, 8, 0.2}, {4, 0, 5.0}, {3, 10, -0.1}, {4, 11, 0.3}, {5, 0, 6.0},
           {5, 14, -0.25}, {2, 12, 0.15}, {7, 0, 7.0}},
          sm_linked_list);
    // Rows by position: head, then ascending columns (fill in row 7).
    cells(absorb,
          {{1, 0, 0.4}, {2, 0, 0.2}, {4, 0, 5.0}, {1, 0, -2.0 / 9.0}, {3, 0, -0.1}, {4, 0, 0.3}, {5, 0, 6.0},
           {1, 0, 0.7}, {1, 0, 1e-5}, {2, 0, 0.15}, {4, 0, -0.01}, {5, 0, -0.25}, {7, 0, 7.0}, {1, 0, 0.0},
           {1, 0, 0.0}},
          sm_compressed);
    // Absorbed rows: diagonal, falling columns, head.
    cells(factor,
          {{4, 0, 2.0}, {2, 0, 0.2}, {1, 0, 0.4}, {5, 0, 3.0}, {4, 0, 0.3}, {3, 0, -0.1}, {1, 0, 0.1},
           {6, 0, 1.5}, {1, 0, 0.7}, {7, 0, 4.0}, {5, 0, -0.25}, {2, 0, 0.15}, {1, 0, 0.0}, {8, 0, 1.0},
           {1, 0, 0.0}, {9, 0, 2.5}, {1, 0, 0.0}},
          sm_compressed);
    const i8 row2[] = {1, 2, 3, 5, 4, 7, 6, 9, 8};
    for (i8 k = 1; k <= 9; ++k) order(2, k) = row2[k - 1];
  }
};

const std::string kGolden = std::string(MIVERN_SOURCE_DIR) + "/tests/engine/golden/";

void expect_golden(const std::string& name) {
  const std::string want = bytes_of(kGolden + name);
  ASSERT_FALSE(want.empty()) << "no golden file " << name;
  EXPECT_EQ(bytes_of(name), want) << name;
}

TEST(MatrixExport, FilesOfTheFixtureMatchTheGoldenFiles) {
  InFolder folder("matrix_export_golden");
  Fixture f;
  std::array<i8, 3> text{-1, 0, 0}, binary{25, 0, 0};
  CWRITE(f.eh, f.xsmd, 6, f.mme, 3, 9, text);
  CWRITE(f.eh, f.xsmd, 6, f.mme, 3, 9, binary);
  CPWRITE(f.eh, "job", f.xsmd, 6, f.mme, f.absorb, 3, 9, f.row_start, 1);
  WRITE_CA_EQN_ORDER(f.eh, "job", f.order, 9);
  WRITE_CA_MAT(f.eh, f.xsmd, 6, f.factor, f.saved, 3, 9, f.factor_start, f.order);
  ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
  EXPECT_EQ(f.eh.n_messages, 0);
  for (const char* name : {"CMAT.RCV", "RHS.TXT", "CMAT_2.bin", "CXY_2.bin", "job_CPMAT.bin", "job_CPXY.bin",
                           "job_CaEqnOrder.bin", "CaMAT.bin", "CaEqnOrder.bin"})
    expect_golden(name);
  // The empty row before M: the 20-byte record, and in text form its
  // right-hand side alone.
  EXPECT_EQ(records_of("CMAT_2.bin")[5].size(), 20u);
  EXPECT_EQ(field<std::int32_t>(records_of("CMAT_2.bin")[5], 0), 1);
  // A negative second word writes nothing.
  ERROR_HANDLER eh;
  fs::remove("job_CPMAT.bin");
  CPWRITE(eh, "job", f.xsmd, 6, f.mme, f.absorb, 3, 9, f.row_start, -1);
  EXPECT_FALSE(fs::exists("job_CPMAT.bin"));
  EXPECT_EQ(eh.n_messages, 0);
}

// ---------------------------------------------------------------------------
// Read back.

// The matrix (lower triangle, response column as right-hand side) and
// right-hand side rebuilt from CMAT_<n>.bin and CXY_<n>.bin, whose rows have
// fewer than 1000 entries.
struct Rebuilt {
  testref::Dense C;
  i8 S = 0, M = 0;
};

Rebuilt read_cmat(const std::string& cmat, const std::string& cxy, i8 neq) {
  const std::vector<std::string> r = records_of(cmat), x = records_of(cxy);
  Rebuilt out{testref::Dense(neq)};
  out.S = field<i8>(r[0], 0) + 1;
  out.M = field<i8>(r[0], 8) + 1;
  std::size_t k = 1;
  for (i8 i = 2; i <= out.S; ++i, ++k) {
    EXPECT_EQ(field<i8>(r[k], 0), i - 1);
    for (i8 j = 1; j <= i - 1; ++j) {
      EXPECT_EQ(field<i8>(r[k], static_cast<std::size_t>(8 + 16 * (j - 1))), j);
      out.C(i, j + 1) = field<wp>(r[k], static_cast<std::size_t>(16 + 16 * (j - 1)));
    }
  }
  for (i8 i = out.S + 1; i <= out.M; ++i, ++k) {
    if (r[k].size() == 20) {
      EXPECT_EQ(field<std::int32_t>(r[k], 0), 1);
      EXPECT_EQ(field<i8>(r[k], 4), i - 1);
      continue;
    }
    const i8 n = field<i8>(r[k], 0);
    EXPECT_LT(n, 1000);
    for (i8 p = 0; p < n; ++p)
      out.C(i, field<i8>(r[k], static_cast<std::size_t>(8 + 16 * p)) + 1) =
          field<wp>(r[k], static_cast<std::size_t>(16 + 16 * p));
  }
  EXPECT_EQ(k, r.size());
  out.C(1, 1) = field<wp>(x[0], 0);
  for (i8 i = 2; i <= out.M; ++i) out.C(i, 1) = field<wp>(x[1], static_cast<std::size_t>(8 * (i - 2)));
  return out;
}

TEST(MatrixExport, RecordsRebuildTheMatrixAsFormed) {
  InFolder folder("matrix_export_rebuild");
  testfix::Equations q = testfix::random_equations(40, 5, 3, 12);
  q.empty.insert(20);                // an empty row before M
  q.empty.insert(39), q.empty.insert(40);  // two empty trailing rows
  for (const i8 e : {20, 39, 40})
    for (i8 c = 1; c <= q.n; ++c)
      if (c != e) q.set(e, c, 0.0);
  const SPARSE_MTX_LLIST rows = q.rows();
  const fvector<wp> xsmd = q.xsmd();
  ERROR_HANDLER eh;
  std::array<i8, 3> binary{17, 0, 0};
  CWRITE(eh, xsmd, xsmd.size(), rows, q.d, q.n, binary);
  ASSERT_FALSE(eh.terminate) << EHT_LAST_MESSAGE_TEXT(eh);
  const Rebuilt r = read_cmat("CMAT_1.bin", "CXY_1.bin", q.n);
  EXPECT_EQ(r.S, q.d);
  EXPECT_EQ(r.M, 38);
  for (i8 i = 1; i <= 38; ++i)
    for (i8 j = 1; j <= i; ++j) {
      const wp want = q.empty.count(i) ? 0.0 : q.C(i, j);
      EXPECT_EQ(r.C(i, j), want) << i << "," << j;
    }
}

// CaMAT.bin and CaEqnOrder.bin of an absorption by the driver give back its
// absorbed dense block, its factor rows and its equation order.
TEST(MatrixExport, AbsorbedMatrixFileRebuildsTheDriversFactor) {
  InFolder folder("matrix_export_camat");
  testfix::Equations q = testfix::random_equations(30, 4, 2, 9);
  std::vector<i8> order(26);
  for (i8 k = 0; k < 26; ++k) order[static_cast<std::size_t>(k)] = 30 - k;
  const testfix::Absorbed ab(q, order, {0, 0, 1});
  ASSERT_FALSE(ab.eh.terminate) << EHT_LAST_MESSAGE_TEXT(ab.eh);
  const std::vector<std::string> r = records_of("CaMAT.bin");
  ASSERT_EQ(static_cast<i8>(r.size()), 1 + 3 + 26);
  EXPECT_EQ(field<i8>(r[0], 0), 3);
  EXPECT_EQ(field<i8>(r[0], 8), 29);
  EXPECT_EQ(field<i8>(r[0], 16), ab.fstart(30) - ab.fstart(4) + 10);
  for (i8 i = 2; i <= 4; ++i) {
    const std::string& rec = r[static_cast<std::size_t>(i - 1)];
    EXPECT_EQ(field<i8>(rec, 0), i - 1);
    EXPECT_EQ(field<i8>(rec, 8), i - 1);
    for (i8 j = 1; j <= i - 1; ++j)
      EXPECT_EQ(field<wp>(rec, static_cast<std::size_t>(24 + 16 * (j - 1))), ab.xsmd(i * (i - 1) / 2 + j + 1));
  }
  for (i8 K = 5; K <= 30; ++K) {
    const std::string& rec = r[static_cast<std::size_t>(K - 1)];
    EXPECT_EQ(field<i8>(rec, 0), K - 1);
    const i8 first = ab.fstart(K - 1) + 1, head = ab.fstart(K);
    ASSERT_EQ(field<i8>(rec, 8), head - first) << K;
    ASSERT_EQ(ab.factor.IX(1, first), K);  // the diagonal first
    for (i8 c = first; c < head; ++c) {
      const std::size_t at = static_cast<std::size_t>(16 + 16 * (c - first));
      EXPECT_EQ(field<i8>(rec, at), ab.factor.IX(1, c) - 1);
      EXPECT_EQ(field<wp>(rec, at + 8), ab.factor.X(c));
    }
  }
  const std::vector<std::string> o = records_of("CaEqnOrder.bin");
  ASSERT_EQ(o.size(), 1u);
  for (i8 k = 2; k <= 30; ++k) EXPECT_EQ(field<i8>(o[0], static_cast<std::size_t>(8 * (k - 2))), ab.order(2, k) - 1);
}

// A row of n entries (equation NEQ = n + 1, S = 1, the rows before it empty)
// is split into records of at most 1000 pairs; text form with S = 1 has no
// dense lines.
TEST(MatrixExport, LongRowsAreSplitAndSingleDenseEquationsWriteNoDenseLines) {
  InFolder folder("matrix_export_split");
  struct Case {
    i8 n;
    std::vector<i8> records;
  };
  for (const Case& c : {Case{2500, {1000, 1000, 500}}, Case{1000, {1000}}, Case{999, {999}}}) {
    SCOPED_TRACE(c.n);
    const i8 neq = c.n + 1;
    testfix::Equations q(neq, 1);
    q.C(1, 1) = 2.0;
    for (i8 e = 2; e < neq; ++e) q.empty.insert(e);
    for (i8 col = 2; col <= neq; ++col) q.set(neq, col, 0.5 + static_cast<wp>(col));
    q.set(neq, 1, 3.0);
    const SPARSE_MTX_LLIST rows = q.rows();
    const fvector<wp> xsmd = q.xsmd();
    ERROR_HANDLER eh;
    std::array<i8, 3> binary{10, 0, 0}, text{-1, 0, 0};
    CWRITE(eh, xsmd, 1, rows, 1, neq, binary);
    CWRITE(eh, xsmd, 1, rows, 1, neq, text);
    ASSERT_FALSE(eh.terminate);
    const std::vector<std::string> r = records_of("CMAT_1.bin");
    const std::size_t empty = static_cast<std::size_t>(neq - 2);
    ASSERT_EQ(r.size(), 1 + empty + c.records.size());
    for (std::size_t k = 0; k < c.records.size(); ++k) {
      const std::string& rec = r[1 + empty + k];
      EXPECT_EQ(field<i8>(rec, 0), c.records[k]);
      EXPECT_EQ(rec.size(), static_cast<std::size_t>(8 + 16 * c.records[k]));
    }
    // CXY: C(1,1), then the right-hand sides 2 ... M in records of 1000.
    const std::vector<std::string> x = records_of("CXY_1.bin");
    ASSERT_EQ(x.size(), 1 + static_cast<std::size_t>((neq - 2) / 1000 + 1));
    EXPECT_EQ(field<wp>(x.back(), x.back().size() - 8), 3.0);
    // Text: the header, then only sparse lines; RHS.TXT the response element
    // and one line per sparse row.
    std::ifstream cm("CMAT.RCV"), rh("RHS.TXT");
    std::string line;
    std::getline(cm, line);
    EXPECT_EQ(line, std::to_string(neq - 1) + "  " + std::to_string(neq - 1) + "  " + std::to_string(1 - 1 + rows.LX) +
                        "  -1");
    std::getline(cm, line);
    char lead[17];
    std::snprintf(lead, sizeof lead, "%8lld%8d", static_cast<long long>(neq - 1), 1);
    EXPECT_EQ(line.substr(0, 16), lead);
    i8 lines = 0;
    while (std::getline(rh, line)) ++lines;
    EXPECT_EQ(lines, neq);
  }
}

TEST(MatrixExport, OrderRecordsOfASingleEquationAndFailures) {
  InFolder folder("matrix_export_failures");
  Fixture f;
  {
    SCOPED_TRACE("NEQ = 1 writes no order records");
    ERROR_HANDLER eh;
    WRITE_CA_EQN_ORDER(eh, "one", testfix::identity_order(1), 1);
    EXPECT_FALSE(eh.terminate);
    EXPECT_TRUE(fs::exists("one_CaEqnOrder.bin"));
    EXPECT_EQ(fs::file_size("one_CaEqnOrder.bin"), 0u);
  }
  {
    SCOPED_TRACE("CMAT.RCV cannot be opened");
    fs::create_directory("CMAT.RCV");
    ERROR_HANDLER eh;
    std::array<i8, 3> text{-1, 0, 0};
    CWRITE(eh, f.xsmd, 6, f.mme, 3, 9, text);
    EXPECT_TRUE(eh.terminate);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, "unable to open file CMAT.RCV");
    EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
    EXPECT_FALSE(fs::exists("RHS.TXT"));
  }
  {
    SCOPED_TRACE("CaMAT.bin cannot be opened");
    fs::create_directory("CaMAT.bin");
    ERROR_HANDLER eh;
    WRITE_CA_MAT(eh, f.xsmd, 6, f.factor, f.saved, 3, 9, f.factor_start, f.order);
    EXPECT_TRUE(eh.terminate);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, "unable to open file CaMAT.bin");
    EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
    EXPECT_FALSE(fs::exists("CaEqnOrder.bin"));
  }
  {
    SCOPED_TRACE("an allocation failure");
    // The n-th request fails, for the first n that reaches the writer's own
    // work array (the opens may ask before it).
    ERROR_HANDLER eh;
    for (std::int64_t n = 1; n <= 50 && eh.n_messages == 0; ++n) {
      eh = ERROR_HANDLER();
      std::array<i8, 3> binary{25, 0, 0};
      inject_allocation_failure(n);
      CWRITE(eh, f.xsmd, 6, f.mme, 3, 9, binary);
      inject_allocation_failure(0);
    }
    EXPECT_TRUE(eh.terminate);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(eh.message(1).iv, 7);
  }
}

// With a file cmat.rcv in the folder the first iteration exports the
// equations as formed (the request goes into the first export word); a later
// iteration does not.
TEST(MatrixExport, CoefficientFileAsksForTheTextExportInTheFirstIteration) {
  InFolder folder("matrix_export_cmat_rcv");
  testfix::Equations q = testfix::random_equations(12, 3, 2, 4);
  // Equations absorbed once before the file is there (the fixture's own call
  // runs as iteration 1).
  std::vector<testfix::Absorbed> runs{testfix::Absorbed(q, {}), testfix::Absorbed(q, {})};
  std::ofstream("cmat.rcv") << "\n";
  for (const i8 iteration : {2, 1}) {
    SCOPED_TRACE(iteration);
    fs::remove("CMAT.RCV");
    testfix::Absorbed& ab = runs[iteration == 1 ? 0 : 1];
    ab.rows = q.rows();
    ab.xsmd = q.xsmd();
    ab.eh = ERROR_HANDLER();
    ab.exports = {0, 0, 0};
    fvector<i8> starts(std::vector<i8>(13, 1));
    W7KXXAIL(ab.eh, {.options = ab.options, .XSMD = ab.xsmd, .NXSMD = ab.xsmd.size(), .MME_ROWS = ab.rows,
                     .FACTOR_ROWS = ab.factor, .SAVED = ab.saved, .NEQD = q.d, .NEQ = q.n, .NFACT = 2,
                     .RLEVEL = ab.rlevel, .MME_ORDER = ab.order, .ROW_START = starts, .FACTOR_START = ab.fstart,
                     .LOGDET = ab.logdet, .REDUCTION = ab.reduction, .ABSORBED = ab.absorbed, .NSING = ab.nsing,
                     .SOLUTIONS = ab.sol, .PIVOTS = ab.piv, .SIGMA2 = 1.0, .PERTURBED = ab.perturbed,
                     .TERM_RANKS = ab.ranks, .iteration = iteration, .TOL_OPTION = ab.tol, .negative_pivots = 0,
                     .threads = 1, .EXPORT = ab.exports, .ZEROED = ab.zeroed, .REORDER_COUNT = ab.reorder,
                     .INFILL = 1, .random = ab.random, .name = "job", .RESERVE = ab.reserve});
    ASSERT_FALSE(ab.eh.terminate) << EHT_LAST_MESSAGE_TEXT(ab.eh);
    EXPECT_EQ(ab.exports[0], iteration == 1 ? -1 : 0);
    EXPECT_EQ(fs::exists("CMAT.RCV"), iteration == 1);
    if (iteration == 1) {
      std::ifstream in("CMAT.RCV");
      std::string header;
      std::getline(in, header);
      EXPECT_EQ(header, "11  11  " + std::to_string(3 * 4 / 2 - 3 + q.rows().LX) + "  -1");
    }
  }
}

}  // namespace
}  // namespace miv
