/*
 * Checks the weight classification and the row builders for variance structures against small
 * dense matrices. Expected values come from dense inverses and Kronecker products, or are worked
 * out by hand where exact equality is wanted. A fixture holds the structure table, descriptors,
 * packed matrix blocks and a diagonal known matrix, and hands them to the routines under test as
 * one product description. Buffers are filled with a marker value first, so the tests can tell an
 * entry that was computed from one that was never touched.
 */
#include "engine/equations/r_structure_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "../../support/working_store.hpp"
#include "../../support/dense_reference.hpp"
#include "core/base/alloc_point.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {
namespace {

using testref::Dense;
using testref::kron;

// The vector replaces the storage of d whole, so it must hold n * n values, column after column.
// The matrices passed here are symmetric, so reading them by rows gives the same matrix.
Dense dense(i8 n, const std::vector<wp>& by_columns) {
  Dense d(n);
  d.v = by_columns;
  return d;
}

// A known-matrix store whose entries are the given diagonal matrices.
AINV_MTXS diagonal_store(const std::vector<std::vector<wp>>& diagonals) {
  AINV_MTXS store;
  store.M.resize(diagonals.size());
  // No id is mapped to an entry here. A test that needs a lookup by id sets ainv_id itself, as the
  // tridiagonal test does.
  store.AINV_IDS.assign(diagonals.size(), AMTXS_NO_ENTRY);
  store.allocated = true;
  store.MUSED = static_cast<i8>(diagonals.size());
  for (std::size_t k = 0; k < diagonals.size(); ++k) {
    store.M[k].storage = storage_diagonal;
    store.M[k].nrow = static_cast<i8>(diagonals[k].size());
    store.M[k].AINV = fvector<wp>(diagonals[k]);
  }
  return store;
}

// The expected factor is 1 over the product of the 2.0 passed in and the gamma named by row 4,
// where row 4 = 0 leaves the gamma out. Gamma 1 is 4.0, so 1 / (2 * 4) = 0.125, and squared 1 / (2
// * 16) = 0.03125. Gamma 2 is 0.5, so 1 / (2 * 0.5) = 1. Identity sections return the factor in
// f1, known matrices in f2.
TEST(GET_WT_INFO_UNI, ClassifiesOneStructureSections) {
  // Known matrices: 1 diagonal, 2 tridiagonal, 3 of kind 6.
  AINV_MTXS store;
  store.M.resize(3);
  store.AINV_IDS.assign(3, AMTXS_NO_ENTRY);
  store.allocated = true;
  store.MUSED = 3;
  store.entry(1).storage = storage_diagonal;
  store.entry(2).storage = storage_tridiagonal;
  store.entry(3).storage = 6;
  const fvector<wp> gammas({4.0, 0.5});
  struct Case {
    const char* what;
    i8 G, code3, param;  // STRUC rows 3 and 4 of the structure
    bool squared;
    i8 code;
    wp f1, f2;
    const char* message;
  };
  // No expected factor is negative, so an output still at this value was left alone by the call.
  constexpr wp U = -7.0;  // untouched
  const std::vector<Case> cases = {
      {"two structures", 2, 0, 1, false, -3, U, U, ""},
      {"identity without a parameter", 1, 0, 0, false, -1, 0.5, U, ""},
      {"identity with a parameter", 1, 0, 1, false, -1, 0.125, U, ""},
      {"identity, squared", 1, 0, 1, true, -1, 0.03125, U, ""},
      {"a structure type", 1, 9, 1, false, -3, U, U, ""},
      {"a diagonal known matrix", 1, -1, 0, false, 1, U, 0.5, ""},
      {"a diagonal known matrix with a parameter, never squared", 1, -1, 1, true, 1, U, 0.125, ""},
      {"a tridiagonal known matrix", 1, -2, 2, false, -3, U, 1.0, ""},
      {"kind 6", 1, -3, 0, false, -3, U, U, "unknown value of 6 for sparse matrix type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fmatrix<i8> struc(std::vector<i8>{2, 1, c.code3, c.param, 0}, 5, 1);
    ERROR_HANDLER eh;
    // 99 is no expected code, so each case proves that the code is set, also where the call ends
    // in an error.
    i8 code = 99;
    wp f1 = U, f2 = U;
    GET_WT_INFO_UNI(eh, c.G, struc, store, 1, 2.0, gammas, code, f1, f2, c.squared);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(f1, c.f1);
    EXPECT_EQ(f2, c.f2);
    // An empty message in the table marks a case that must add no message at all.
    if (*c.message) {
      ASSERT_TRUE(eh.terminate);
      EXPECT_EQ(eh.message(1).message, c.message);
      EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
      EXPECT_EQ(eh.message(1).routine, "GET_WT_INFO_UNI");
    } else {
      EXPECT_EQ(eh.n_messages, 0);
    }
  }
}

// Structures whose rows W7KVRW reads from a structure-matrix store: each
// structure's inverse (or any symmetric matrix) is stored packed under the
// packed-matrix form 9.
struct Structures {
  static constexpr i8 kCount = 6;
  ERROR_HANDLER eh;
  AINV_MTXS links;
  // Fourteen values cover the largest use: offset 2 plus the 12 positions of the three-structure
  // product. They are short binary fractions, so scaling by them stays exact in the block tests.
  // Shortening the list would put the last positions out of range.
  AINV_MTXS known = diagonal_store({{9.0, 9.0, 0.5, 2.0, 0.25, 4.0, 1.5, 3.0, 0.75, 2.5, 1.25, 0.5, 2.0, 5.0}});
  std::vector<i8> work;
  fmatrix<i8> STRUC{std::vector<i8>(15 * kCount, 0), 15, kCount};
  fmatrix<i8> sdesc{std::vector<i8>(6 * kCount, 0), 6, kCount};
  fmatrix<i8> pdesc{std::vector<i8>(6 * 8, 0), 6, 8};

  // Returns the number under which the values are stored. Descriptors refer to a matrix or
  // multiplier by this number, so a block has to be stored before the descriptor naming it is
  // written.
  i8 block(const std::vector<wp>& values) { return testref::store_block(eh, links, values); }
  // Structure column c of order n whose rows are those of the symmetric m.
  void set(i8 c, const Dense& m, i8 first_parameter = 0, i8 lead = 0) {
    // Row 1 holds the order and row 4 the descriptor column of the structure's first parameter,
    // where 0 means it has none. The product tests reach parameter j of a structure through column
    // first_parameter + j of pdesc.
    STRUC(1, c) = m.n;
    STRUC(3, c) = 9;
    STRUC(4, c) = first_parameter;
    STRUC(5, c) = lead;
    STRUC(15, c) = 1;
    describe(sdesc, c, {9, 0, block(testref::pack(m))});
  }
  // The three values go to rows 4 to 6 of the column, which is why the tests read a structure's
  // block number back from sdesc(6, c).
  static void describe(fmatrix<i8>& d, i8 c, std::array<i8, 3> record) {
    std::copy(record.begin(), record.end(), d.column(c) + 3);
  }
  // r is the first structure column and G the number of structures taken from there, so product(2,
  // 1) is structure 2 alone.
  STRUCTURE_PRODUCT product(i8 r, i8 G) {
    return {.STRUC = STRUC, .r = r, .G = G, .structure_descriptors = sdesc, .parameter_descriptors = pdesc,
            .links = links, .known = known, .work = work};
  }
};

// Marks entries a routine did not write. It must stay different from every value the tests expect.
constexpr wp kUnset = -77.0;

// v is indexed by position in the whole row, while cols lists the positions in use. Only the first
// count entries of cols mean anything.
struct RowOut {
  std::vector<wp> v;
  std::vector<i8> cols;
  std::vector<wp> work_row;
  i8 count = 0;
};

// N must be the order of the whole product, since v gets one slot for each position. U names the
// structure to differentiate, counted within the product, with 0 for none, and j its parameter
// counted from 0. A positive m asks for scaling by the known diagonal, read from off + 1 onwards.
RowOut xxr(Structures& t, i8 r, i8 G, i8 N, i8 pos, wp s, i8 U = 0, i8 j = 0, i8 m = 0, i8 off = 0) {
  RowOut o{std::vector<wp>(static_cast<std::size_t>(N), kUnset), std::vector<i8>(static_cast<std::size_t>(N + 1), 0),
           std::vector<wp>(8, kUnset)};
  SPARSE_ROW row{o.v, o.cols};
  W7KXXR(t.eh, pos, t.product(r, G), row, s, U, j, m, off, o.work_row);
  o.count = row.count;
  return o;
}

// Element derivative (i, j) of a packed matrix A as W7KVRW forms it:
// A (e_i e_j' + e_j e_i') A, or A e_i e_i' A.
Dense element_derivative(const Dense& a, i8 i, i8 j) {
  // Assigning 1 instead of adding it makes i == j come out right: both statements then hit the
  // same cell and leave e_i e_i', not twice that.
  Dense e(a.n);
  e(i, j) = 1.0;
  e(j, i) = 1.0;
  return testref::multiply(testref::multiply(a, e), a);
}

// Takes its matrix by value, so A1 and the other matrices that later cases share keep their
// values.
Dense scaled(Dense d, wp f) {
  for (wp& x : d.v) x *= f;
  return d;
}

TEST(W7KXXR, RowsOfTheInverseProduct) {
  // R1 full, R2 block-diagonal (its inverse has exact zeros), R3 diagonal.
  const Dense R1 = dense(2, {2.0, 0.6, 0.6, 1.5});
  // The zeros in row and column 3 carry over to the inverse, which lets the test check that
  // entries left out of a sparse row really are zero.
  const Dense R2 = dense(3, {1.6, 0.4, 0.0, 0.4, 2.2, 0.0, 0.0, 0.0, 0.8});
  const Dense R3 = dense(2, {4.0, 0.0, 0.0, 0.5});
  const Dense A1 = testref::inverse(R1), A2 = testref::inverse(R2), A3 = testref::inverse(R3);
  Structures t;
  t.set(1, A1, 1, 1);
  t.set(2, A2, 3, 0);
  t.set(3, A3);
  // A value block w = 3 that the descriptors of parameters 1 and 2 name as
  // their multiplier: w with selector 0, w^2 with a negative one.
  const i8 w = t.block({3.0});
  // Structure 1 starts at parameter 1 and structure 2 at parameter 3, so U = 2 with j = 1 reads
  // column 4. The codes 1002, 1003 and 1004 go with packed lower-triangle positions 2, 3 and 4,
  // that is (2, 1), (2, 2) and (3, 1). With w = 3 the two multipliers come to 3 and 9.
  Structures::describe(t.pdesc, 1, {1002, -w, t.sdesc(6, 1)});  // (2, 1) of structure 1
  Structures::describe(t.pdesc, 2, {1003, -w, t.sdesc(6, 1)});  // (2, 2)
  Structures::describe(t.pdesc, 3, {1004, 0, t.sdesc(6, 2)});   // (3, 1) of structure 2
  Structures::describe(t.pdesc, 4, {1002, 0, t.sdesc(6, 2)});   // (2, 1)
  const wp s = 2.5;
  struct Case {
    const char* what;
    i8 r, G;
    Dense expected;  // the whole product matrix before the division by s
    i8 U, j, m;
  };
  // Inverting the product of R1 and R2 gives the same matrix as the product of their inverses, but
  // by another route than the rows under test, which are built from A1, A2 and A3.
  const Dense plain12 = testref::inverse(kron(R1, R2));
  const Dense plain123 = testref::inverse(kron(kron(R1, R2), R3));
  const std::vector<Case> cases = {
      {"one structure", 2, 1, testref::inverse(R2), 0, 0, 0},
      {"two structures", 1, 2, plain12, 0, 0, 0},
      {"three structures, a diagonal last", 1, 3, plain123, 0, 0, 0},
      {"two structures, scaled on both sides", 1, 2, plain12, 0, 0, 1},
      {"three structures, scaled on both sides", 1, 3, plain123, 0, 0, 1},
      {"structure 1 differentiated, selector 0", 1, 3,
       kron(kron(scaled(element_derivative(A1, 2, 1), 3.0), A2), A3), 1, 0, 0},
      {"structure 1 differentiated, selector -1", 1, 2, kron(scaled(element_derivative(A1, 2, 2), 9.0), A2), 1, 1,
       0},
      {"structure 2 differentiated, in the middle", 1, 3, kron(kron(A1, element_derivative(A2, 3, 1)), A3), 2, 0, 0},
      {"the last structure differentiated, scaled", 1, 2, kron(A1, element_derivative(A2, 2, 1)), 2, 1, 1},
      {"a structure without parameters keeps its plain form", 1, 3, plain123, 3, 0, 0},
  };
  // A nonzero offset shows that the diagonal is read from off + position and not from the position
  // alone.
  const i8 off = 2;
  for (const Case& c : cases) {
    const i8 N = c.expected.n;
    for (i8 pos = 1; pos <= N; ++pos) {
      SCOPED_TRACE(std::string(c.what) + ", pos " + std::to_string(pos));
      const RowOut o = xxr(t, c.r, c.G, N, pos, s, c.U, c.j, c.m, off);
      ASSERT_FALSE(t.eh.terminate);
      std::vector<bool> listed(static_cast<std::size_t>(N), false);
      for (i8 k = 0; k < o.count; ++k) {
        const i8 p = o.cols[static_cast<std::size_t>(k)];
        ASSERT_TRUE(p >= 1 && p <= N);
        // Strictly rising positions also rule out a position listed twice.
        if (k > 0) {
          ASSERT_LT(o.cols[static_cast<std::size_t>(k - 1)], p);
        }
        listed[static_cast<std::size_t>(p - 1)] = true;
        wp want = c.expected(pos, p) / s;
        // Both the row's own diagonal value and the column's are applied. For pos 1 and p 2 with
        // offset 2 these are entries 3 and 4, so the factor is 0.5 * 2.0 = 1.
        if (c.m > 0) want *= t.known.entry(1).AINV(off + p) * t.known.entry(1).AINV(off + pos);
        EXPECT_NEAR(o.v[static_cast<std::size_t>(p - 1)], want, 1e-13 * (1.0 + std::abs(want))) << "position " << p;
      }
      // A row may list an entry that happens to be zero, but it may not leave out one that isn't.
      for (i8 p = 1; p <= N; ++p)
        if (!listed[static_cast<std::size_t>(p - 1)]) {
          EXPECT_NEAR(c.expected(pos, p), 0.0, 1e-14) << "position " << p;
        }
    }
  }
}

TEST(W7KXXR, PositionsOfATwoStructureRow) {
  // n1 = 2, n2 = 3, pos = 5: row 2 of both structures; structure 2's row 2
  // lists 1 and 2 with values 0.5 and 2 (its row 1 has 1 and 0.5).
  const Dense S2 = dense(3, {1.0, 0.5, 0.0, 0.5, 2.0, 0.0, 0.0, 0.0, 3.0});
  struct Case {
    const char* what;
    Dense S1;
    std::vector<i8> positions;
    std::vector<wp> values;
  };
  // Position (a - 1) * 3 + b takes entry a of structure 1 and entry b of structure 2. Entry 2 of
  // structure 1 is 4, giving 4 * 0.5 = 2 at position 4 and 4 * 2 = 8 at position 5. Entry 1, when
  // 0.25, adds 0.125 and 0.5 at positions 1 and 2. All are exact in binary, hence the exact
  // comparison.
  const std::vector<Case> cases = {
      {"structure 1's row lists 2", dense(2, {1.0, 0.0, 0.0, 4.0}), {4, 5}, {2.0, 8.0}},
      {"structure 1's row lists 1 and 2", dense(2, {1.0, 0.25, 0.25, 4.0}), {1, 2, 4, 5}, {0.125, 0.5, 2.0, 8.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Structures t;
    t.set(1, c.S1);
    t.set(2, S2);
    const RowOut o = xxr(t, 1, 2, 6, 5, 1.0);
    ASSERT_FALSE(t.eh.terminate);
    ASSERT_EQ(o.count, static_cast<i8>(c.positions.size()));
    for (std::size_t k = 0; k < c.positions.size(); ++k) {
      EXPECT_EQ(o.cols[k], c.positions[k]);
      EXPECT_EQ(o.v[static_cast<std::size_t>(c.positions[k] - 1)], c.values[k]);
    }
  }
}

TEST(W7KXXR, EmptyRowsAndFailures) {
  // Form 8 lists nothing for a missing diagonal value; form 1 is undefined.
  const auto missing_second = [](Structures& t, i8 c) {
    t.STRUC(1, c) = 2;
    t.STRUC(3, c) = 8;
    t.STRUC(15, c) = 1;
    Structures::describe(t.sdesc, c, {8, 0, t.block({0.5, MISSING_VALUE})});
  };
  const Dense full = dense(2, {1.0, 0.5, 0.5, 2.0});
  {
    SCOPED_TRACE("the last structure's row is empty: nothing divided, expanded or scaled");
    Structures t;
    t.set(1, full);
    missing_second(t, 2);
    // Position 2 of 4 is row 1 of structure 1 and row 2 of structure 2, the row whose diagonal
    // value is missing.
    const RowOut o = xxr(t, 1, 2, 4, 2, 2.0, 0, 0, 1, 0);
    EXPECT_FALSE(t.eh.terminate);
    EXPECT_EQ(o.count, 0);
    EXPECT_TRUE(std::all_of(o.v.begin(), o.v.end(), [](wp x) { return x == kUnset; }));
  }
  {
    SCOPED_TRACE("structure 1's row is empty");
    Structures t;
    missing_second(t, 1);
    t.set(2, full);
    // Position 3 is row 2 of structure 1, the missing one, and row 1 of structure 2. The nonempty
    // row of structure 2 must not survive in the count.
    const RowOut o = xxr(t, 1, 2, 4, 3, 2.0, 0, 0, 1, 0);
    EXPECT_FALSE(t.eh.terminate);
    EXPECT_EQ(o.count, 0);
  }
  {
    SCOPED_TRACE("structure 1 fails: the row is left unexpanded");
    Structures t;
    t.STRUC(1, 1) = 2;
    t.STRUC(15, 1) = 1;
    Structures::describe(t.sdesc, 1, {1, 0, t.block({1.0, 1.0, 1.0})});
    t.set(2, full);
    const RowOut o = xxr(t, 1, 2, 4, 1, 2.0);
    ASSERT_TRUE(t.eh.terminate);
    EXPECT_EQ(t.eh.message(t.eh.n_messages).message, "undefined structure");
    // The two entries are the row of structure 2, formed before structure 1 is read. Slot 3 would
    // be filled only by the expansion over structure 1, so it still holds the marker.
    EXPECT_EQ(o.count, 2);
    EXPECT_EQ(o.v[2], kUnset);
  }
}

// Blocks of W7KXXM with the block structures of a table: structure v is
// column v of `records`, rows 3 to 5.
struct Blocks {
  Structures t;
  fmatrix<i8> records{std::vector<i8>(5 * 6, 0), 5, 6};
  // Entry 15 is set to 1 just as Structures::set does in row 15 of its table. The other entries
  // stay 0 unless a test sets them.
  std::array<i8, 15> desc{};
  Blocks() { desc[14] = 1; }
  // These records start at row 3, one row higher than those in sdesc. Row 4 keeps its 0.
  void set(i8 v, const Dense& m) {
    const i8 id = t.block(testref::pack(m));
    records(3, v) = 9;
    records(5, v) = id;
  }
  // Returns the blocks end to end, L values for each structure number. The result comes back after
  // a failure too, so a test can see how far the call got.
  std::vector<wp> run(i8 pos, i8 L, const std::vector<i8>& structures, i8 m, i8 off) {
    std::vector<wp> out(structures.size() * static_cast<std::size_t>(L), kUnset);
    W7KXXM(t.eh, out, pos, static_cast<i8>(structures.size()), L, structures, desc, t.links, m, off, t.known, t.work,
           records);
    return out;
  }
};

TEST(W7KXXM, BlockRowsReusedAndScaled) {
  const Dense S3 = dense(3, {2.0, 0.5, 0.0, 0.5, 1.0, 0.25, 0.0, 0.25, 3.0});
  const Dense S5 = dense(3, {1.0, -1.0, 0.5, -1.0, 4.0, 2.0, 0.5, 2.0, 6.0});
  struct Case {
    std::vector<i8> structures;
    i8 m;
  };
  // Number 0 stands for a block of zeros. The lists put repeats next to each other, behind a zero
  // block and behind another structure, so a row kept from an earlier block must be neither lost
  // nor mixed up.
  const std::vector<Case> cases = {{{3, 3, 0, 3}, 0}, {{3, 3, 0, 3}, 1}, {{3, 5, 3, 0}, 0}, {{0, 5, 5, 3}, 1}};
  const i8 L = 3, pos = 2, off = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "first structure " << c.structures[0] << ", m " << c.m);
    Blocks b;
    b.set(3, S3);
    b.set(5, S5);
    const std::vector<wp> out = b.run(pos, L, c.structures, c.m, off);
    ASSERT_FALSE(b.t.eh.terminate);
    const AINV_MTX& d = b.t.known.entry(1);
    for (std::size_t t = 0; t < c.structures.size(); ++t) {
      const i8 v = c.structures[t];
      for (i8 k = 1; k <= L; ++k) {
        wp want = v == 0 ? 0.0 : (v == 3 ? S3 : S5)(pos, k);
        // Each block has its own stretch of the diagonal, so a repeated structure must be reused
        // unscaled. With S3(2, 1) = 0.5 and m = 1, block 1 gives 0.5 * 9 * 0.5 = 2.25, but block 2
        // gives 0.5 * 0.25 * 4 = 0.5.
        const i8 base = off + static_cast<i8>(t) * L;
        if (c.m > 0) want = want * d.AINV(base + k) * d.AINV(base + pos);
        EXPECT_EQ(out[t * L + static_cast<std::size_t>(k - 1)], want) << "block " << t + 1 << ", entry " << k;
      }
    }
  }
}

TEST(W7KXXM, TridiagonalRelationshipInverse) {
  // Two blocks of order 3 stored interleaved: diagonal, then super-diagonal.
  const std::vector<wp> tri = {1.0, -0.5, 2.0, -0.25, 3.0, 0.0, 4.0, -0.75, 5.0, -0.125, 6.0};
  struct Case {
    const char* what;
    i8 row3, order, pos;
    std::vector<wp> expected;  // empty: the blocks come from the structure
  };
  const std::vector<Case> cases = {
      {"middle row", -1, 3, 2, {-0.5, 2.0, -0.25, -0.75, 5.0, -0.125}},
      {"first row", -1, 3, 1, {1.0, -0.5, 0.0, 4.0, -0.75, 0.0}},
      {"last row", -1, 3, 3, {0.0, -0.25, 3.0, 0.0, -0.125, 6.0}},
      {"block order other than L", -1, 2, 2, {}},
      {"another structure code", 9, 3, 2, {}},
  };
  const Dense S = dense(3, {2.0, 0.5, 0.0, 0.5, 1.0, 0.25, 0.0, 0.25, 3.0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Blocks b;
    b.set(1, S);
    AINV_MTXS& k = b.t.known;
    k.M.resize(2);
    k.AINV_IDS.assign(2, AMTXS_NO_ENTRY);
    k.MUSED = 2;
    k.NAINV = 1;
    // Id 1 leads to entry 2, so the expected rows can only be met by going through the id. Entry 1
    // stays the diagonal that scales the blocks in the last two cases.
    k.ainv_id(1) = 2;
    k.entry(2).storage = storage_tridiagonal;
    k.entry(2).nrow = 6;
    // The block order is carried in nnz. It has to equal the L = 3 of the call, and with 2 the
    // blocks come from structure 1 instead.
    k.entry(2).nnz = c.order;
    k.entry(2).AINV = fvector<wp>(tri);
    b.desc[2] = c.row3;
    const std::vector<wp> out = b.run(c.pos, 3, {1, 1}, 1, 0);
    ASSERT_FALSE(b.t.eh.terminate);
    if (!c.expected.empty()) {
      EXPECT_EQ(out, c.expected);
    } else {
      const AINV_MTX& d = k.entry(1);
      for (i8 t = 0; t < 2; ++t)
        for (i8 e = 1; e <= 3; ++e)
          EXPECT_EQ(out[static_cast<std::size_t>(3 * t + e - 1)], S(c.pos, e) * d.AINV(3 * t + e) * d.AINV(3 * t + c.pos));
    }
  }
}

TEST(W7KXXM, Failures) {
  const Dense S = dense(2, {1.0, 0.5, 0.5, 2.0});
  {
    SCOPED_TRACE("the work list cannot be had: blocks as they were");
    Blocks b;
    b.set(1, S);
    // Switched on only after the structure is stored, so the setup can't use up the failure.
    inject_allocation_failure(1);
    const std::vector<wp> out = b.run(1, 2, {1, 1}, 1, 0);
    // Switched off before the first check, because a failing ASSERT leaves the test at once and
    // later tests would inherit the setting.
    inject_allocation_failure(0);
    ASSERT_TRUE(b.t.eh.terminate);
    EXPECT_EQ(b.t.eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(b.t.eh.message(1).iv, 2);
    EXPECT_EQ(b.t.eh.message(1).routine, "W7KXXM");
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](wp x) { return x == kUnset; }));
  }
  {
    SCOPED_TRACE("a failing structure stops the blocks; nothing is scaled");
    Blocks b;
    b.set(1, S);
    b.records(3, 2) = 1;  // undefined form
    b.records(5, 2) = b.records(5, 1);
    const std::vector<wp> out = b.run(1, 2, {1, 2, 1}, 1, 0);
    ASSERT_TRUE(b.t.eh.terminate);
    EXPECT_EQ(b.t.eh.message(b.t.eh.n_messages).message, "undefined structure");
    // Block 1 is row 1 of S, block 2 was cleared before its structure failed, and block 3 was
    // never reached. Scaling would have turned 1.0 and 0.5 into 81 and 40.5, the first two
    // diagonal values being 9.
    EXPECT_EQ(out, (std::vector<wp>{1.0, 0.5, 0.0, 0.0, kUnset, kUnset}));
  }
}

}  // namespace
}  // namespace miv
