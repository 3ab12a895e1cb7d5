// Inverse relationship-matrix files written in every form and read back by
// the G-inverse readers, with their exact record and line layouts.
#include "relmat/user_matrices/g_inverse_files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../matrix_file_fixture.hpp"
#include "relmat/user_matrices/matrix_readers.hpp"

namespace miv {
namespace {

using relmat_test::IN_FOLDER;
using relmat_test::MATRIX_FILES;

// The payload lengths of the framed records of a binary file.
std::vector<std::int32_t> record_lengths(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::int32_t> lengths;
  std::int32_t head = 0, tail = 0;
  while (in.read(reinterpret_cast<char*>(&head), 4)) {
    in.seekg(head, std::ios::cur);
    in.read(reinterpret_cast<char*>(&tail), 4);
    EXPECT_EQ(head, tail);
    lengths.push_back(head);
  }
  return lengths;
}

std::vector<std::string> text_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A packed triangle of order n with values of many digits and some zeros.
std::vector<wp> sample(i8 n) {
  std::vector<wp> p;
  for (i8 i = 1; i <= n; ++i)
    for (i8 k = 1; k <= i; ++k)
      p.push_back(i == k ? 2.0 + std::sqrt(static_cast<wp>(i)) / 7.0
                         : ((i + k) % 3 == 0 ? 0.0 : std::sin(static_cast<wp>(i * 7 + k)) / 3.0));
  return p;
}

class GInverseFiles : public MATRIX_FILES {
 protected:
  // Reads a written inverse back as a job's G-inverse entry would be.
  GIV_MATRIX_READ read_back(const std::string& path, i8& groups) {
    GIV_MATRIX_READ m;
    i8 kind = 0;
    bool alt = false;
    groups = 0;
    L_GETGIV_READ_SPARSE_GIV(eh, MISSING_VALUE, kind, groups, alt, 0, path, m);
    if (kind != 0) L_GETGIV_READ_DENSE_GIV(eh, MISSING_VALUE, kind, groups, alt, 0, path, m);
    return m;
  }
};

TEST_F(GInverseFiles, EveryModeReadsBackWithinItsPrecision) {
  const i8 n = 6;
  const std::vector<wp> g = sample(n);
  const wp log_det = -3.14159265358979;
  struct CASE {
    i8 mode;
    const char* ext;
    bool sparse;
    wp rel;  // relative precision of the values
  };
  const CASE cases[] = {{0, "giv", false, 5e-9}, {1, "giv", true, 5e-9},  {2, "giv", false, 5e-9},
                        {3, "sgiv", false, 1e-7}, {4, "dgiv", false, 0.0}, {5, "bgiv", false, 1e-7},
                        {6, "bgiv", false, 1e-7}, {7, "bgiv", false, 1e-7}};
  for (const CASE& c : cases) {
    for (const i8 groups : {i8{0}, i8{2}}) {
      SCOPED_TRACE(std::to_string(c.mode) + " groups " + std::to_string(groups));
      fresh();
      std::filesystem::remove_all(dir / "data");
      std::filesystem::create_directories(dir / "data");
      i8 type = ETYPE_CONTINUATION;
      L_SAVEMAT(eh, path("data/g.grm"), n, log_det, groups, g, c.mode, 0.0, type);
      ASSERT_FALSE(eh.terminate) << messages();
      const std::string written = path("data/g." + std::string(c.ext));
      EXPECT_EQ(messages(), "9999 G Inverse written to " + written + "\n");
      i8 groups_read = -1;
      const GIV_MATRIX_READ m = read_back(written, groups_read);
      ASSERT_FALSE(eh.terminate) << messages();
      EXPECT_EQ(m.n, n);
      EXPECT_EQ(groups_read, groups);
      EXPECT_NEAR(m.log_det, log_det, std::abs(log_det) * std::max(c.rel, 1e-15));
      if (c.sparse) {
        i8 e = 0;
        for (i8 i = 1; i <= n; ++i)
          for (i8 k = 1; k <= i; ++k) {
            const wp v = g[static_cast<std::size_t>(i * (i - 1) / 2 + k - 1)];
            if (k < i && v == 0.0) continue;
            ++e;
            ASSERT_LE(e, m.nnz);
            EXPECT_EQ(m.rows(e), i);
            EXPECT_EQ(m.cols(e), k);
            EXPECT_NEAR(m.values(e), v, std::abs(v) * c.rel);
          }
        EXPECT_EQ(m.nnz, e);
      } else {
        for (std::size_t p = 0; p < g.size(); ++p)
          EXPECT_NEAR(m.values(static_cast<i8>(p + 1)), g[p], std::abs(g[p]) * c.rel) << p;
      }
    }
  }
}

TEST_F(GInverseFiles, SaveMatLayouts) {
  std::filesystem::create_directories(dir / "data");
  i8 type = ETYPE_NOTE;
  L_SAVEMAT(eh, path("data/g1.grm"), 3, 1.5, 0, sample(3), 4, 1e-10, type);
  EXPECT_EQ(type, ETYPE_CONTINUATION);
  EXPECT_TRUE(has("G Inverse written to " + path("data/g1.dgiv"), ETYPE_NOTE));
  EXPECT_EQ(record_lengths(path("data/g1.dgiv")), (std::vector<std::int32_t>{24, 16, 24}));
  L_SAVEMAT(eh, path("data/g1.grm"), 3, 1.5, 2, sample(3), 3, 1e-10, type);
  EXPECT_EQ(record_lengths(path("data/g1.sgiv")), (std::vector<std::int32_t>{16, 8, 12}));

  // Mode 0 by the zeros of the last row: more than n div 2 gives sparse.
  for (const int zeros : {4, 3}) {
    std::vector<wp> g = sample(6);
    for (int k = 1; k <= 5; ++k) g[static_cast<std::size_t>(15 + k - 1)] = k <= zeros ? 0.0 : 0.5;
    L_SAVEMAT(eh, path("data/z.grm"), 6, 0.0, 0, g, 0, 0.0, type);
    const std::vector<std::string> l = text_lines(path("data/z.giv"));
    EXPECT_EQ(l[1].size(), zeros == 4 ? 32u : 18u) << l[1];  // "(2I7,G18.9)" or one G18.9 value
  }
  // Sparse: an off-diagonal equal to the threshold is left out, a zero
  // diagonal written.
  const std::vector<wp> t = {1.0, 0.25, 0.0, -0.2500001, 0.1, 3.0};
  L_SAVEMAT(eh, path("data/t.grm"), 3, 2.0, 2, t, 1, 0.25, type);
  EXPECT_EQ(text_lines(path("data/t.giv")),
            (std::vector<std::string>{" !LDET     2.00000000     !GROUPSDF 2",
                                      "      1      1    1.00000000    ",
                                      "      2      2    0.00000000    ",
                                      "      3      1  -0.250000100    ",
                                      "      3      3    3.00000000    "}));
  // Dense: the first row alone, then five to a line.
  L_SAVEMAT(eh, path("data/d.grm"), 6, 0.0, 0, sample(6), 2, 0.0, type);
  const std::vector<std::string> d = text_lines(path("data/d.giv"));
  ASSERT_EQ(d.size(), 8u);  // header, rows 1-5 one line each, row 6 two
  EXPECT_EQ(d[0], " !LDET     0.00000000    ");
  EXPECT_EQ(d[1].size(), 18u);
  EXPECT_EQ(d[6].size(), 90u);
  EXPECT_EQ(d[7].size(), 18u);
  EXPECT_FALSE(eh.terminate) << messages();
}

TEST_F(GInverseFiles, OpenFailureWritesNothing) {
  i8 type = ETYPE_NOTE;
  L_SAVEMAT(eh, path("missing/g.grm"), 2, 0.0, 0, sample(2), 2, 0.0, type);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(messages(), "4 unable to open file " + path("missing/g.giv") + "\n");
  EXPECT_EQ(type, ETYPE_NOTE);
}

// A file that cannot take the values (a full device) is reported, never
// claimed as written.
TEST_F(GInverseFiles, WriteFailureIsAnError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::filesystem::create_symlink("/dev/full", dir / "w.giv");
  i8 type = ETYPE_NOTE;
  L_SAVEMAT(eh, path("w.grm"), 200, 0.0, 0, sample(200), 2, 0.0, type);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(messages(), "4 unable to write to file " + path("w.giv") + "\n");
}

TEST_F(GInverseFiles, MarkerInverseFiles) {
  IN_FOLDER here(dir);
  L_SAVEGRMINVERSE(eh, 2, sample(2), 2);
  EXPECT_EQ(record_lengths("GRR.dgiv"), (std::vector<std::int32_t>{8, 16}));
  L_SAVEGRMINVERSE(eh, 12, sample(12), 1);
  const std::vector<std::string> l = text_lines("GRR.giv");
  // Rows 1..10 one line each, rows 11 and 12 two lines each.
  ASSERT_EQ(l.size(), 14u);
  EXPECT_EQ(l[10].size(), 120u);
  EXPECT_EQ(l[11].size(), 12u);
  EXPECT_EQ(l[13].size(), 24u);
  EXPECT_EQ(l[0], "    2.142857");
  ASSERT_FALSE(eh.terminate) << messages();
  // Read back as a dense G inverse, to F12.6.
  i8 groups = 0;
  const GIV_MATRIX_READ m = read_back(path("GRR.giv"), groups);
  ASSERT_EQ(m.n, 12);
  const std::vector<wp> g = sample(12);
  for (std::size_t p = 0; p < g.size(); ++p) EXPECT_NEAR(m.values(static_cast<i8>(p + 1)), g[p], 5e-7);
}

}  // namespace
}  // namespace miv
