/*
 * Exercises the record form in which AMTX_WRITE stores an AINV_MTX and AMTX_READ brings it back.
 * The round trips compare bytes and fields; the other tests give the reader entries spoilt in one
 * place, either built item by item with write_items or made by altering the bytes. One status runs
 * through the calls, and once it is not 0 no record is read or written. A damaged entry gives a
 * warning, a nonzero status and a matrix at its defaults, but no terminate, so that the caller can
 * build the matrix again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/fileio/units.hpp"
#include "core/records/array_records.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {
namespace {

using namespace std::string_literals;

// lb is the lower bound. It is stored with the values, so a vector from 0 and one from 1 are
// different data even with equal contents.
fvector<wp> rvec(std::vector<wp> v, i8 lb = 1) { return fvector<wp>(std::move(v), lb); }
fvector<i8> ivec(std::vector<i8> v, i8 lb = 1) { return fvector<i8>(std::move(v), lb); }

// Expected bytes: one framed record, 8-byte integers and reals.
std::string rec(const std::string& payload) {
  // The payload stands between two copies of its length, 4 bytes each. The name Ainv thus takes 12
  // bytes: 4 for the length, 4 letters, and the length again.
  std::string m(4, '\0');
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::memcpy(m.data(), &n, 4);
  return m + payload + m;
}
template <class T>
std::string raw(std::initializer_list<T> vs) {
  std::string s;
  // The bytes are copied as they lie in memory, so the expected text follows the byte order of the
  // machine.
  for (T v : vs) s.append(reinterpret_cast<const char*>(&v), sizeof v);
  return s;
}
std::string ints(std::initializer_list<i8> vs) { return raw<i8>(vs); }
std::string reals(std::initializer_list<wp> vs) { return raw<wp>(vs); }
// The mark in front of each item: true when the item follows, false when it is unset.
const std::string T_ = rec("\xff\xff\xff\xff"s);
// The s suffix is needed here. A plain literal would end at its first zero byte and leave an empty
// record.
const std::string F_ = rec("\0\0\0\0"s);

class AinvMtxBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter and the process number together give each test a folder of its own.
    static int n = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("mivern_amtx_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (unit_ >= 0) UNIT_CLOSE(unit_);
    // The armed failure is not part of the fixture. Without this, a test that stopped early on an
    // ASSERT would hand it on to the next one.
    inject_allocation_failure(0);
    std::filesystem::remove_all(dir_);
  }
  std::string path(const std::string& name = "cache.bin") const { return (dir_ / name).string(); }
  void open_write(const std::string& name = "cache.bin") {
    close();
    ASSERT_EQ(UNIT_OPEN_NEW(unit_, {.file = path(name), .form = "unformatted", .status = "replace"}), IOSTAT_OK);
  }
  void open_read(const std::string& name = "cache.bin") {
    close();
    ASSERT_EQ(UNIT_OPEN_NEW(unit_, {.file = path(name), .form = "unformatted", .action = "read", .status = "old"}),
              IOSTAT_OK);
  }
  void close() {
    if (unit_ >= 0) UNIT_CLOSE(unit_);
    // -1 means that no unit is open. Without it TearDown would close the same unit a second time.
    unit_ = -1;
  }
  std::string bytes(const std::string& name = "cache.bin") {
    // The unit is closed first, so that the whole file is there to be read.
    close();
    std::ifstream f(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  void put_bytes(const std::string& data, const std::string& name = "cache.bin") {
    close();
    std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
    f << data;
  }
  // Writes entries to a file and returns its bytes.
  std::string write(const std::vector<const AINV_MTX*>& entries, const std::string& name = "cache.bin") {
    open_write(name);
    // One status serves all entries: after a failure the later ones are not written, and the check
    // below the loop sees it.
    i8 status = 0;
    for (const AINV_MTX* a : entries) AMTX_WRITE(*a, eh_, status, unit_, true);
    EXPECT_EQ(status, 0);
    return bytes(name);
  }

  std::filesystem::path dir_;
  i4 unit_ = -1;
  ERROR_HANDLER eh_;
};

// Bounds and allocation are compared as well as values, since an unset vector and an empty one
// have the same contents. from_weights and aux_count are left out because the records do not carry
// them.
void expect_same(const AINV_MTX& a, const AINV_MTX& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.storage, b.storage);
  EXPECT_EQ(a.nrow, b.nrow);
  EXPECT_EQ(a.aux_int, b.aux_int);
  EXPECT_EQ(a.LC4, b.LC4);
  EXPECT_EQ(a.nnz, b.nnz);
  EXPECT_EQ(a.logdet, b.logdet);
  EXPECT_EQ(a.nesta_cols, b.nesta_cols);
  EXPECT_EQ(a.nestr_cols, b.nestr_cols);
  EXPECT_EQ(a.AINV.allocated(), b.AINV.allocated());
  EXPECT_EQ(a.AINV.lbound(), b.AINV.lbound());
  EXPECT_EQ(a.AINV.vec(), b.AINV.vec());
  EXPECT_EQ(a.LAINV.allocated(), b.LAINV.allocated());
  EXPECT_EQ(a.LAINV.lbound(), b.LAINV.lbound());
  EXPECT_EQ(a.LAINV.vec(), b.LAINV.vec());
  EXPECT_EQ(a.NESTA.allocated(), b.NESTA.allocated());
  EXPECT_EQ(a.NESTA.columns(), b.NESTA.columns());
  EXPECT_EQ(a.NESTA.vec(), b.NESTA.vec());
  EXPECT_EQ(a.NESTR.allocated(), b.NESTR.allocated());
  EXPECT_EQ(a.NESTR.vec(), b.NESTR.vec());
}

// What a failed read must leave: nothing from before the call and nothing half read.
void expect_default(const AINV_MTX& a) {
  EXPECT_EQ(a.storage, storage_unknown);
  EXPECT_FALSE(a.name.has_value());
  EXPECT_FALSE(a.AINV.allocated());
  EXPECT_FALSE(a.LAINV.allocated());
  EXPECT_FALSE(a.NESTA.allocated());
  EXPECT_EQ(a.nrow, 0);
  EXPECT_EQ(a.logdet, 0.0);
}

// An inverse relationship matrix as the pedigree step keeps it: values from 0.
AINV_MTX pedigree_inverse() {
  AINV_MTX a;
  // The trailing blanks are not stored, so the record below has 4 letters.
  a.name = "Ainv  ";
  a.storage = storage_dense;
  a.nrow = 2;
  a.aux_int = 3;
  a.LC4 = 1;
  a.logdet = 1.25;
  // A dense matrix of order 2 needs 2 * 3 / 2 = 3 values, at positions 1 to 3. Element 0 comes on
  // top of these and has to survive the round trip.
  a.AINV = rvec({0.0, 2.0, -1.0, 2.0}, 0);
  a.LAINV = ivec({});
  a.nesta_cols = 1;
  a.NESTA = fmatrix<i8>({4, 5}, 2, 1);
  a.from_weights = true;  // not carried
  a.aux_count = 5;        // not carried
  return a;
}

TEST_F(AinvMtxBinary, ByteExactRoundTripWithTheLogDeterminant) {
  const AINV_MTX a = pedigree_inverse();
  // The seven header integers are storage, nrow, aux_int, nnz, nesta_cols, nestr_cols and LC4. An
  // array item is its mark, a record of three integers for each dimension, the lower bound first,
  // and then the values. The upper bound of AINV, 3, stands there twice. An empty array has no
  // value record, and an unset one is the false mark alone.
  const std::string expected = T_ + rec(ints({4, 4})) + rec("Ainv") +                    // name
                               T_ + rec(ints({1, 7, 7})) + rec(ints({9, 2, 3, 0, 1, 0, 1})) +  // header
                               T_ + rec(ints({1, 1, 1})) + rec(reals({1.25})) +          // logdet
                               T_ + rec(ints({0, 3, 3})) + rec(reals({0.0, 2.0, -1.0, 2.0})) +
                               T_ + rec(ints({1, 0, 0})) +                               // LAINV, empty
                               T_ + rec(ints({1, 2, 2, 1, 1, 1})) + rec(ints({4, 5})) +  // NESTA
                               F_;                                                       // NESTR, unset
  const std::string first = write({&a});
  EXPECT_EQ(first, expected);

  open_read();
  AINV_MTX b;
  i8 status = 0;
  AMTX_READ(b, eh_, status, unit_, true);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(eh_.n_messages, 0);
  EXPECT_EQ(b.name, "Ainv");
  EXPECT_EQ(b.logdet, 1.25);  // the same as the matrix built afresh
  EXPECT_EQ(b.AINV.lbound(), 0);
  EXPECT_EQ(b.AINV.ubound(), 3);
  EXPECT_FALSE(b.NESTR.allocated());  // not finished off on reading
  EXPECT_FALSE(b.from_weights);
  EXPECT_EQ(b.aux_count, 1);
  EXPECT_EQ(b.min_values, -1);

  // Written again, the entry read back gives the same bytes.
  EXPECT_EQ(write({&b}, "again.bin"), expected);
}

TEST_F(AinvMtxBinary, EntriesOfEveryKindReadBackInSequence) {
  AINV_MTX dense_long;  // longer than its kind needs: cut to 6 values
  dense_long.storage = storage_dense;
  dense_long.nrow = 3;
  dense_long.logdet = -0.5;
  // Order 3 needs 3 * 4 / 2 = 6 values, so 7 to 10 are not stored.
  dense_long.AINV = rvec({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  AINV_MTX sparse;
  sparse.storage = storage_sparse;
  sparse.nrow = 2;
  sparse.nnz = 3;
  sparse.AINV = rvec({1.5, 2.5, 3.5});
  sparse.LAINV = ivec({1, 3, 1, 1, 2, 77});  // 5 needed
  AINV_MTX spatial;
  spatial.storage = 6002;
  spatial.name = "Spatial";
  spatial.nrow = 2;
  spatial.LAINV = ivec({0, 3, 0, 0});
  spatial.AINV = rvec({1, 2, 3, 4, 5, 6});
  AINV_MTX values;
  values.storage = storage_pval;
  values.name = "   ";
  values.nrow = 2;
  // This kind keeps one value for each row, so with nrow 2 the 99 is dropped.
  values.AINV = rvec({0.5, 0.25, 99});
  values.nestr_cols = 2;
  values.NESTR = fmatrix<i8>({1, 2, 3, 4}, 2, 2);
  AINV_MTX unused;
  unused.storage = storage_unused;

  const std::vector<const AINV_MTX*> all = {&dense_long, &sparse, &spatial, &values, &unused};
  write(all);
  open_read();
  i8 status = 0;
  std::vector<AINV_MTX> back(all.size());
  // The reads take the entries in the order they were written. A read that used one record too
  // many or too few would put all later entries out of step.
  for (AINV_MTX& b : back) AMTX_READ(b, eh_, status, unit_, true);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(eh_.n_messages, 0);

  EXPECT_EQ(back[0].AINV.vec(), (std::vector<wp>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(back[0].logdet, -0.5);
  EXPECT_EQ(back[1].LAINV.vec(), (std::vector<i8>{1, 3, 1, 1, 2}));
  EXPECT_EQ(back[3].name, "");  // a blank name comes back empty
  EXPECT_EQ(back[3].AINV.vec(), (std::vector<wp>{0.5, 0.25}));
  EXPECT_FALSE(back[4].name.has_value());  // an unset name stays unset
  // The originals are changed to what the file keeps, so that expect_same can compare whole
  // entries.
  dense_long.AINV = rvec({1, 2, 3, 4, 5, 6});
  sparse.LAINV = ivec({1, 3, 1, 1, 2});
  values.name = "";
  values.AINV = rvec({0.5, 0.25});
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    expect_same(back[i], *all[i]);
  }
}

TEST_F(AinvMtxBinary, NonZeroStatusWritesAndReadsNothing) {
  const AINV_MTX a = pedigree_inverse();
  open_write();
  // A status left by an earlier step has to come through unchanged.
  i8 status = 7;
  AMTX_WRITE(a, eh_, status, unit_, true);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(bytes(), "");

  write({&a});
  open_read();
  // Starts filled, so that a read which returned at once without clearing the matrix would show.
  AINV_MTX b = pedigree_inverse();
  status = 3;
  AMTX_READ(b, eh_, status, unit_, true);
  EXPECT_EQ(status, 3);
  expect_default(b);
}

TEST_F(AinvMtxBinary, UnknownKindIsWrittenEmptyAndNotReadBack) {
  AINV_MTX a;
  a.storage = storage_deferred;
  a.AINV = rvec({1, 2});
  open_write();
  i8 status = 0;
  AMTX_WRITE(a, eh_, status, unit_, true);
  ASSERT_TRUE(eh_.terminate);
  EXPECT_EQ(eh_.message(1).message, "Unknown TYPE");
  // The writer reports the unknown kind through the handler and leaves status at 0, so a caller
  // that looks at status alone does not notice it.
  EXPECT_EQ(status, 0);

  // A second handler, since eh_ already has terminate set and the check on the reader needs one
  // that starts clear.
  ERROR_HANDLER eh;
  open_read();
  AINV_MTX b;
  AMTX_READ(b, eh, status, unit_, true);
  EXPECT_NE(status, 0);
  EXPECT_FALSE(eh.terminate);
  expect_default(b);
}

// The items of an entry written one by one, so that a case can damage any of
// them.
struct Items {
  std::optional<std::string> name = "A";
  // In the order of the header record: storage, nrow, aux_int, nnz, nesta_cols, nestr_cols, LC4.
  // Here it is a dense matrix of order 2, which goes with the three values of ainv.
  fvector<i8> header = ivec({9, 2, 0, 0, 0, 0, 0});
  bool with_logdet = true;
  fvector<wp> logdet = rvec({0.5});
  fvector<wp> ainv = rvec({1, 2, 3});
  // These two go to the vector writer as they are. With 2 and false, a vector of four is stored
  // without all of its values.
  std::optional<i8> ainv_last;
  std::optional<bool> ainv_shrink;
  fvector<i8> lainv = ivec({});
  fmatrix<i8> nesta;
  fmatrix<i8> nestr;
};

void write_items(i4 unit, const Items& it) {
  // The order of the items must stay that of AMTX_READ. The case that damages nothing fails as
  // soon as the two differ.
  i8 s = 0;
  WRITE_CHARACTER_SCALAR(s, unit, true, std::nullopt,
                         it.name ? std::optional<std::string_view>(*it.name) : std::nullopt);
  WRITE_INTEGER_VECTOR(s, unit, true, it.header);
  if (it.with_logdet) WRITE_REAL_WP_VECTOR(s, unit, true, it.logdet);
  WRITE_REAL_WP_VECTOR(s, unit, true, it.ainv, it.ainv_last, it.ainv_shrink);
  WRITE_INTEGER_VECTOR(s, unit, true, it.lainv);
  WRITE_INTEGER_2D_ARRAY(s, unit, true, it.nesta);
  WRITE_INTEGER_2D_ARRAY(s, unit, true, it.nestr);
  ASSERT_EQ(s, 0);
}

TEST_F(AinvMtxBinary, DamagedOrStaleEntriesAreRejected) {
  struct Case {
    const char* what;
    std::function<void(Items&)> damage;
    bool accepted;
  };
  // For a dense matrix the upper bound decides, not the number of elements: three values from 1
  // reach 3 and are accepted for order 2, while three values from 0 reach only 2 and are not. A
  // lower bound of 5 is refused although the upper bound, 7, is large enough. An order of 2 to the
  // power 62 has a size that does not fit into 64 bits.
  const Case cases[] = {
      {"the sound entry itself", [](Items&) {}, true},
      {"values from 0 up to the size", [](Items& i) { i.ainv = rvec({0, 1, 2, 3}, 0); }, true},
      {"fewer values than the order needs", [](Items& i) { i.header(2) = 3; }, false},
      {"values from 0 short of the size", [](Items& i) { i.ainv = rvec({0, 1, 2}, 0); }, false},
      {"values from 5", [](Items& i) { i.ainv = rvec({1, 2, 3}, 5); }, false},
      {"values not all present",
       [](Items& i) {
         i.ainv = rvec({1, 2, 3, 4});
         i.ainv_last = 2;
         i.ainv_shrink = false;
         // Order 1 needs a single value, so the entry is refused for being incomplete and not for
         // being too short. The next case has the same four values, all present, and is accepted.
         i.header(2) = 1;
       },
       false},
      {"every value present", [](Items& i) { i.ainv = rvec({1, 2, 3, 4}); i.header(2) = 1; }, true},
      {"layout without the log-determinant", [](Items& i) { i.with_logdet = false; }, false},
      {"log-determinant of two values", [](Items& i) { i.logdet = rvec({1, 2}); }, false},
      {"header of six values", [](Items& i) { i.header = ivec({9, 2, 0, 0, 0, 0}); }, false},
      {"header from 0", [](Items& i) { i.header = ivec({9, 2, 0, 0, 0, 0, 0}, 0); }, false},
      {"negative order", [](Items& i) { i.header(2) = -2; i.ainv = rvec({}); }, false},
      {"negative non-zero count", [](Items& i) { i.header(4) = -1; }, false},
      {"deferred storage", [](Items& i) { i.header(1) = storage_deferred; }, false},
      {"cleared storage", [](Items& i) { i.header(1) = storage_unknown; }, false},
      {"an order beyond any size", [](Items& i) { i.header(2) = i8{1} << 62; }, false},
      {"sparse index shorter than its counts",
       [](Items& i) {
         i.header = ivec({7, 2, 0, 3, 0, 0, 0});
         // Four index entries, where order 2 with 3 non-zeros needs five.
         i.lainv = ivec({1, 3, 1, 1});
       },
       false},
      {"NESTA wider than its count",
       [](Items& i) {
         // The count says one column and the array has two, so the array has to match its count
         // exactly and not merely be large enough.
         i.header(5) = 1;
         i.nesta = fmatrix<i8>({1, 2, 3, 4}, 2, 2);
       },
       false},
      {"NESTA missing", [](Items& i) { i.header(5) = 2; }, false},
      {"NESTR of three rows",
       [](Items& i) {
         i.header(6) = 1;
         // The column count agrees here; it is the number of rows that is wrong, as two are
         // required.
         i.nestr = fmatrix<i8>({1, 2, 3}, 3, 1);
       },
       false},
      {"NESTR as counted", [](Items& i) { i.header(6) = 1; i.nestr = fmatrix<i8>({1, 2}, 2, 1); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Items it;
    c.damage(it);
    open_write();
    write_items(unit_, it);
    open_read();
    ERROR_HANDLER eh;
    AINV_MTX b;
    i8 status = 0;
    AMTX_READ(b, eh, status, unit_, true);
    EXPECT_FALSE(eh.terminate);  // the caller rebuilds the matrix
    if (c.accepted) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(b.storage, it.header(1));
      EXPECT_EQ(b.logdet, 0.5);
    } else {
      EXPECT_NE(status, 0);
      expect_default(b);
      ASSERT_GE(eh.n_messages, 1);
      // The first message has to be a warning, in keeping with terminate staying false.
      EXPECT_EQ(eh.message(1).etype, ETYPE_WARNING);
    }
  }
}

TEST_F(AinvMtxBinary, DamagedBytesAreRejected) {
  const AINV_MTX a = pedigree_inverse();
  const std::string good = write({&a});
  struct Case {
    const char* what;
    std::string data;
  };
  std::string huge_bound = good;
  // The upper bound of the value array (after name, header and logdet items).
  const std::size_t at = good.find(rec(ints({0, 3, 3})));
  ASSERT_NE(at, std::string::npos);
  const i8 big = i8{1} << 60;
  // 4 bytes skip the length of the record and 8 the lower bound. The second and third integers are
  // both overwritten, so that they still agree with each other and only the size is absurd. The
  // read must refuse it without terminate, which a failed allocation would set.
  std::memcpy(huge_bound.data() + at + 4 + 8, &big, 8);
  std::memcpy(huge_bound.data() + at + 4 + 16, &big, 8);
  // Taking 20 bytes off the end removes the 12 of the last mark and 8 of the NESTA values record.
  // The cut at 40 keeps the 32 bytes of the bounds record, the 4 of the next length and half of
  // the first real.
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() - 20)},
      {"cut inside the values", good.substr(0, at + 40)},
      {"a huge upper bound", huge_bound},
      {"empty file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_bytes(c.data);
    open_read();
    ERROR_HANDLER eh;
    AINV_MTX b;
    i8 status = 0;
    AMTX_READ(b, eh, status, unit_, true);
    EXPECT_NE(status, 0);
    EXPECT_FALSE(eh.terminate);
    expect_default(b);
    ASSERT_GE(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).etype, ETYPE_WARNING);
  }
}

TEST_F(AinvMtxBinary, AllocationFailureWhileReading) {
  const AINV_MTX a = pedigree_inverse();
  write({&a});
  open_read();
  ERROR_HANDLER eh;
  EHT_INITIALISE(eh);
  AINV_MTX b;
  i8 status = 0;
  inject_allocation_failure(1);
  // Lack of memory is not treated as damage to the file: terminate is set as well as status. The
  // matrix is still left at its defaults.
  AMTX_READ(b, eh, status, unit_, true);
  inject_allocation_failure(0);
  EXPECT_NE(status, 0);
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  expect_default(b);
}

}  // namespace
}  // namespace miv
