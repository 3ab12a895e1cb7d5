/*
 * Exercises a store of numeric records that lives either in a matrix in memory or in an unnamed
 * scratch file. Records are written through DST_WRITE_ROW and read back through DST_READ_ROW,
 * which can also replace level codes by looking them up in two tables. DST_INITIALISE,
 * DST_OPEN_SCRATCH, DST_SHRINK and DST_CLOSE move the store between its states. Problems come back
 * as messages and a terminate flag in an ERROR_HANDLER, so the tests check the handler as well as
 * the data. Allocation failures are armed through a setting outside the store, which has to be
 * reset after use.
 */
#include "store/data_store_type.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

// Record r of width w: value p is r * 1000 + p, so every value is distinct.
std::vector<wp> record(i8 r, i8 w) {
  // Record and value numbers count from 1 while the vector counts from 0, hence the p - 1 below.
  // For example, record(5, 2) gives 5001 and 5002.
  std::vector<wp> v(static_cast<std::size_t>(w));
  for (i8 p = 1; p <= w; ++p) v[static_cast<std::size_t>(p - 1)] = static_cast<wp>(r * 1000 + p);
  return v;
}

// Reads without level translation.
void read_plain(DATA_STORE& st, ERROR_HANDLER& eh, std::vector<wp>& buf, i8 rec, i8 count) {
  // An entry count of 0 or a mode of 0 is each enough to leave codes as stored, which the
  // LevelTranslation cases confirm, so the default tables are never looked up.
  DST_READ_ROW(st, eh, DST_TABLE{}, buf, rec, 0, DST_TABLE{}, 0, count);
}

// Counts the directory entries of /proc/self/fd, which include "." and ".." and the descriptor
// that opendir itself holds. The result is therefore too high by a constant, and only the
// difference between two calls means anything. Depends on the Linux /proc file system.
int open_descriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n;
}

struct TempFolder {
  std::string path;
  TempFolder() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a modifiable
    // string and not a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "dst-test-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  // Runs on an early return from a failed ASSERT_ too, and removes whatever a test left in the
  // folder.
  ~TempFolder() { std::filesystem::remove_all(path); }
  bool empty() const { return std::filesystem::is_empty(path); }
};

// Resets the injection in its destructor, because a failed ASSERT_ returns from the test at once
// and an armed failure would otherwise carry over into the next test.
struct AllocationGuard {
  ~AllocationGuard() { inject_allocation_failure(0); }
};

TEST(DataStore, MemoryGrowthDoublesRecordsAndShrinkFitsExactly) {
  ERROR_HANDLER eh;
  DATA_STORE st;
  DST_INITIALISE(st, eh);
  const i8 w = 3;
  // Columns are records and rows are values within a record. Record 3 does not fit in 2 columns,
  // so they double to 4; record 4 still fits; record 5 doubles them to 8.
  const i8 extents[] = {1, 2, 4, 4, 8};
  for (i8 r = 1; r <= 5; ++r) {
    DST_WRITE_ROW(st, eh, record(r, w), r, w);
    EXPECT_EQ(st.data.columns(), extents[r - 1]) << "after record " << r;
    EXPECT_EQ(st.data.rows(), w);
  }
  EXPECT_EQ(st.number_of_records, 5);
  EXPECT_EQ(st.record_width, w);
  // Cuts the 8 columns back to the 5 in use, which leaves 3 x 5 = 15 values.
  DST_SHRINK(st, eh);
  EXPECT_EQ(st.data.rows(), w);
  EXPECT_EQ(st.data.columns(), 5);
  EXPECT_EQ(st.data.size(), 15);
  std::vector<wp> buf(w);
  for (i8 r = 1; r <= 5; ++r) {
    read_plain(st, eh, buf, r, w);
    EXPECT_EQ(buf, record(r, w));
  }
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(DataStore, WiderRecordWidensAndShorterLeavesTheRestOfItsColumn) {
  ERROR_HANDLER eh;
  DATA_STORE st;
  DST_INITIALISE(st, eh);
  DST_WRITE_ROW(st, eh, record(1, 3), 1, 3);
  DST_WRITE_ROW(st, eh, record(2, 4), 2, 4);  // max(4, 2 x 3)
  // The allocated width of 6 exceeds the widest record so far, which has 4 values; record_width
  // follows the records and not the allocation.
  EXPECT_EQ(st.data.rows(), 6);
  DST_WRITE_ROW(st, eh, record(3, 9), 3, 9);  // max(9, 2 x 6) = 12
  EXPECT_EQ(st.data.rows(), 12);
  EXPECT_EQ(st.record_width, 9);
  // The first argument of record() only picks the values, here 5001 and 5002. They go into record
  // 3, whose values 3 to 9 must stay as they were.
  DST_WRITE_ROW(st, eh, record(5, 2), 3, 2);  // record 3 rewritten in part
  std::vector<wp> buf(9);
  read_plain(st, eh, buf, 3, 9);
  std::vector<wp> want = record(3, 9);
  want[0] = 5001;
  want[1] = 5002;
  EXPECT_EQ(buf, want);
  // Widening changes where each column begins, so older records have to be moved column by column
  // to stay readable.
  read_plain(st, eh, buf, 1, 3);  // the first record survived both moves
  EXPECT_EQ(std::vector<wp>(buf.begin(), buf.begin() + 3), record(1, 3));
}

TEST(DataStore, WriteOfNoValuesCountsTheRecordOnly) {
  ERROR_HANDLER eh;
  DATA_STORE st;
  DST_INITIALISE(st, eh);
  // The record number alone raises the count to 7, although records 1 to 6 were never written and
  // no value is stored.
  DST_WRITE_ROW(st, eh, {}, 7, 0);
  EXPECT_EQ(st.number_of_records, 7);
  EXPECT_EQ(st.record_width, 0);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(DataStore, InitialiseWithSizesTakesTheFinalSizeAndReplacesAnEarlierArray) {
  ERROR_HANDLER eh;
  DATA_STORE st;
  // The sizes are given as records first and then width, so 10 and 4 make 4 rows by 10 columns.
  DST_INITIALISE(st, eh, 10, 4);
  EXPECT_TRUE(st.data.allocated());
  EXPECT_EQ(st.data.rows(), 4);
  EXPECT_EQ(st.data.columns(), 10);
  for (i8 r = 1; r <= 10; ++r) DST_WRITE_ROW(st, eh, record(r, 4), r, 4);
  EXPECT_EQ(st.data.columns(), 10);  // no growth on the way
  // The array already has its final size, so shrinking leaves 4 x 10 = 40 values.
  DST_SHRINK(st, eh);
  EXPECT_EQ(st.data.size(), 40);

  // A later job from another dataset starts afresh at its size.
  DST_INITIALISE(st, eh, 3, 2);
  EXPECT_EQ(st.data.rows(), 2);
  EXPECT_EQ(st.data.columns(), 3);
  EXPECT_EQ(st.number_of_records, 0);
  // Without sizes the array is kept for the following writes.
  DST_INITIALISE(st, eh);
  EXPECT_TRUE(st.data.allocated());
  EXPECT_EQ(st.data.columns(), 3);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(DataStore, AllocationFailuresAreRecordedAndKeepWhatWasStored) {
  AllocationGuard guard;
  {
    ERROR_HANDLER eh;
    EHT_INITIALISE(eh);  // the handler's own memory is taken before the failure
    DATA_STORE st;
    // Arms the next counted allocation to fail, which is the data array requested by
    // DST_INITIALISE.
    inject_allocation_failure(1);
    DST_INITIALISE(st, eh, 6, 5);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    // iv carries the number of values asked for: 6 records x 5 values = 30.
    EXPECT_EQ(eh.message(1).iv, 30);
    EXPECT_TRUE(eh.terminate);
    EXPECT_FALSE(st.data.allocated());
  }
  {
    ERROR_HANDLER eh;
    EHT_INITIALISE(eh);  // the handler's own memory is taken before the failure
    DATA_STORE st;
    inject_allocation_failure(1);
    DST_WRITE_ROW(st, eh, record(3, 4), 3, 4);
    ASSERT_EQ(eh.n_messages, 1);
    // Writing record 3 first needs room for records 1 to 3, so 3 x 4 = 12 values are requested.
    EXPECT_EQ(eh.message(1).iv, 12);
    EXPECT_EQ(eh.message(1).routine, "DST_WRITE_ROW");
    // The count moves only once the values are stored, so a failed write leaves it at 0.
    EXPECT_EQ(st.number_of_records, 0);
  }
  {
    ERROR_HANDLER eh;
    DATA_STORE st;
    DST_WRITE_ROW(st, eh, record(1, 2), 1, 2);
    // Record 1 is already stored in a single column, so this failure hits the growth to a second
    // one and not a first allocation.
    inject_allocation_failure(1);
    DST_WRITE_ROW(st, eh, record(2, 2), 2, 2);
    ASSERT_EQ(eh.n_messages, 2);
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(eh.message(2).etype, ETYPE_CONTINUATION);
    EXPECT_EQ(eh.message(2).message, "reallocation error thrown in DST_WRITE_ROW");
    EXPECT_EQ(st.number_of_records, 1);
    std::vector<wp> buf(2);
    // A second handler keeps this read apart from the failure already recorded in eh.
    ERROR_HANDLER eh2;
    read_plain(st, eh2, buf, 1, 2);
    EXPECT_EQ(buf, record(1, 2));
  }
  {
    ERROR_HANDLER eh;
    DATA_STORE st;
    for (i8 r = 1; r <= 3; ++r) DST_WRITE_ROW(st, eh, record(r, 2), r, 2);
    inject_allocation_failure(1);
    DST_SHRINK(st, eh);
    ASSERT_EQ(eh.n_messages, 1);
    // The exact size wanted was 3 records x 2 values = 6, while doubling had left 4 columns.
    EXPECT_EQ(eh.message(1).iv, 6);
    EXPECT_EQ(st.data.columns(), 4);  // the old array stays
    std::vector<wp> buf(2);
    ERROR_HANDLER eh2;
    read_plain(st, eh2, buf, 3, 2);
    EXPECT_EQ(buf, record(3, 2));
  }
}

TEST(DataStore, ReadsAndWritesOutsideTheStoreAreRefused) {
  struct Case {
    const char* what;
    i8 rec;
    i8 count;
    bool write;
  };
  // The store holds two records of two values, and the buffer four. A count of 3 therefore fits
  // the buffer but not the records, and a count of 5 fits neither.
  const Case cases[] = {
      {"write record 0", 0, 2, true},
      {"write more values than given", 1, 5, true},
      {"read record 0", 0, 2, false},
      {"read beyond the records written", 3, 2, false},
      {"read wider than the records", 1, 3, false},
      {"read more values than the buffer holds", 1, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ERROR_HANDLER eh;
    DATA_STORE st;
    DST_WRITE_ROW(st, eh, record(1, 2), 1, 2);
    DST_WRITE_ROW(st, eh, record(2, 2), 2, 2);
    std::vector<wp> buf(4, -5.0);
    if (c.write) {
      // The span offers just 2 values, so a count of 5 would run past the caller's data.
      DST_WRITE_ROW(st, eh, std::span<const wp>(buf.data(), 2), c.rec, c.count);
    } else {
      read_plain(st, eh, buf, c.rec, c.count);
      // A refused read must not touch the buffer, so the filler value has to survive in all four
      // places.
      EXPECT_EQ(buf, std::vector<wp>(4, -5.0));
    }
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_TRUE(eh.terminate);
    EXPECT_EQ(st.number_of_records, 2);
  }
}

// Factor table with entries (flag, level offset, position), column by column,
// four rows each (row 1 unused).
std::vector<i8> factor_rows(std::initializer_list<std::array<i8, 3>> entries) {
  std::vector<i8> t;
  // The leading 0 fills the unused first row, so the entry {1, 3, 2} becomes the column 0, 1, 3,
  // 2.
  for (const auto& e : entries) t.insert(t.end(), {0, e[0], e[1], e[2]});
  return t;
}

TEST(DataStore, LevelTranslation) {
  // Level table, 2 rows: row 2 column d + k holds the code of level k of the
  // entry with offset d.  Offsets 0 (three levels) and 3 (two levels).
  const std::vector<i8> levels = {0, 101, 0, 102, 0, 103, 0, 201, 0, 202};
  const DST_TABLE level_table{levels.data(), 2, 5};
  // Only the first two entries can translate values here. The third has flag 0, the fourth a
  // negative offset, and the fifth points at position 6 while five values are read.
  const std::vector<i8> factors = factor_rows({{1, 0, 1}, {1, 3, 2}, {0, 0, 3}, {1, -1, 4}, {1, 0, 6}});
  const DST_TABLE factor_table{factors.data(), 4, 5};

  struct Case {
    const char* what;
    std::vector<wp> in;
    i8 mode;
    i8 entries;
    i8 count;
    std::vector<wp> out;
  };
  // In the first mode 2 case, 2.9 is cut to level 2 and entry 1 has offset 0, so column 2 gives
  // 102. Entry 2 has offset 3, so its level 2 takes column 5 and gives 202. Codes below 1, the
  // missing value among them, are no levels and stay.
  const Case cases[] = {
      {"mode 0 leaves codes", {2, 1, 3, 2, 9}, 0, 5, 5, {2, 1, 3, 2, 9}},
      {"mode 1 leaves codes", {2, 1, 3, 2, 9}, 1, 5, 5, {2, 1, 3, 2, 9}},
      {"mode 2 translates flagged entries", {2.9, 2, 3, 2, 9}, 2, 5, 5, {102, 202, 3, 2, 9}},
      {"mode 7 translates too", {3, 1, 1, 1, 9}, 7, 5, 5, {103, 201, 1, 1, 9}},
      {"codes below 1 stay", {0.5, MISSING_VALUE, 3, 2, 9}, 2, 5, 5, {0.5, MISSING_VALUE, 3, 2, 9}},
      {"entry count limits the entries", {2, 2, 3, 2, 9}, 2, 1, 5, {102, 2, 3, 2, 9}},
      {"no entries, no translation", {2, 2, 3, 2, 9}, 2, 0, 5, {2, 2, 3, 2, 9}},
      {"positions beyond the values read are left", {1, 1, 3, 2, 9}, 2, 5, 5, {101, 201, 3, 2, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ERROR_HANDLER eh;
    DATA_STORE st;
    DST_WRITE_ROW(st, eh, c.in, 1, c.count);
    // One place longer than the values read, so that a write to position 6 shows up.
    std::vector<wp> buf(6, -7.0);
    DST_READ_ROW(st, eh, level_table, buf, 1, c.entries, factor_table, c.mode, c.count);
    EXPECT_EQ(std::vector<wp>(buf.begin(), buf.begin() + c.count), c.out);
    EXPECT_EQ(buf[5], -7.0);  // entry 5 points at position 6, which was not read
    EXPECT_EQ(eh.n_messages, 0);
  }
}

TEST(DataStore, LevelCodesOutsideTheLevelTableStopTheRun) {
  const std::vector<i8> levels = {0, 101, 0, 102, 0, 103};
  const DST_TABLE level_table{levels.data(), 2, 3};
  const std::vector<i8> factors = factor_rows({{1, 1, 1}});
  const DST_TABLE factor_table{factors.data(), 4, 1};
  // With offset 1, level 3 would need column 4 of a table with 3. The code 1e300 does not fit an
  // integer at all, and converting it would be undefined behaviour, so the range has to be checked
  // on the floating-point value.
  for (const wp code : {2.0, 3.0, 1e300}) {
    SCOPED_TRACE(code);
    ERROR_HANDLER eh;
    DATA_STORE st;
    DST_WRITE_ROW(st, eh, std::vector<wp>{code}, 1, 1);
    std::vector<wp> buf(1);
    DST_READ_ROW(st, eh, level_table, buf, 1, 1, factor_table, 2, 1);
    if (code == 2.0) {
      EXPECT_EQ(buf[0], 103.0);  // offset 1 + level 2 is the last column
      EXPECT_EQ(eh.n_messages, 0);
    } else {
      ASSERT_EQ(eh.n_messages, 1);
      EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
      EXPECT_TRUE(eh.terminate);
      // The untranslated code stays in the buffer when the lookup is refused.
      EXPECT_EQ(buf[0], code);
    }
  }
  // A factor table with fewer entries than asked for.
  ERROR_HANDLER eh;
  DATA_STORE st;
  DST_WRITE_ROW(st, eh, std::vector<wp>{1.0}, 1, 1);
  std::vector<wp> buf(1);
  // Asks for 2 entries while the factor table has 1 column.
  DST_READ_ROW(st, eh, level_table, buf, 1, 2, factor_table, 2, 1);
  EXPECT_TRUE(eh.terminate);
}

TEST(DataStore, CloseInMemory) {
  ERROR_HANDLER eh;
  DATA_STORE st;
  for (i8 r = 1; r <= 3; ++r) DST_WRITE_ROW(st, eh, record(r, 2), r, 2);
  // The true flag keeps records and counters in memory for later reads; the call without it
  // further down frees the array and sets both counters to 0.
  DST_CLOSE(st, true);
  EXPECT_TRUE(st.in_core);
  EXPECT_EQ(st.number_of_records, 3);
  EXPECT_EQ(st.record_width, 2);
  std::vector<wp> buf(2);
  read_plain(st, eh, buf, 3, 2);
  EXPECT_EQ(buf, record(3, 2));
  DST_CLOSE(st);
  EXPECT_FALSE(st.data.allocated());
  EXPECT_EQ(st.number_of_records, 0);
  EXPECT_EQ(st.record_width, 0);
}

TEST(DataStore, ScratchRoundTripOfManyRecords) {
  ERROR_HANDLER eh;
  DATA_STORE st;
  DST_INITIALISE(st, eh);
  const i8 w = 7;
  const i8 n = 60000;  // several blocks of the scratch buffers
  // The width must be known when the file is opened, because it fixes the size of each record's
  // slot.
  DST_OPEN_SCRATCH(st, eh, w);
  ASSERT_EQ(eh.n_messages, 0);
  ASSERT_FALSE(st.in_core);
  ASSERT_NE(st.unit, -1);
  // Every fifth record fills only 3 of its 7 values, so record positions must follow the slot
  // width and not the count written.
  for (i8 r = 1; r <= n; ++r) DST_WRITE_ROW(st, eh, record(r, w), r, r % 5 == 0 ? 3 : w);
  DST_SHRINK(st, eh);
  EXPECT_EQ(st.number_of_records, 0);  // counters are kept for memory only
  EXPECT_FALSE(st.data.allocated());

  std::vector<wp> buf(w);
  auto expect_record = [&](i8 r) {
    // Only values that were written are compared; the rest of a short record's slot is left
    // unchecked.
    const i8 count = r % 5 == 0 ? 3 : w;
    std::fill(buf.begin(), buf.end(), -1.0);
    read_plain(st, eh, buf, r, count);
    const std::vector<wp> want = record(r, w);
    for (i8 p = 1; p <= count; ++p) {
      if (buf[static_cast<std::size_t>(p - 1)] != want[static_cast<std::size_t>(p - 1)]) {
        ADD_FAILURE() << "record " << r << " value " << p;
        return;
      }
    }
  };
  // The second pass jumps from the last record back to the first, so a reader cannot rely on the
  // file position only moving forward.
  for (int pass = 0; pass < 2; ++pass) {
    for (i8 r = 1; r <= n; ++r) expect_record(r);
  }
  for (i8 r = n; r >= 1; --r) expect_record(r);
  // Hops around the file: r = 1 reads record 7920 and r = 998 reads record 43163. The remainder
  // plus 1 stays within 1 to n.
  for (i8 r = 1; r <= n; r += 997) expect_record((r * 7919) % n + 1);
  EXPECT_EQ(eh.n_messages, 0);

  // Records written after a pass are read back as written.
  DST_WRITE_ROW(st, eh, record(n + 1, w), n + 1, w);
  // Puts the values 9001 to 9007 into slot 2, so a block still buffered from the earlier passes
  // must not be served for it.
  DST_WRITE_ROW(st, eh, record(9, w), 2, w);
  read_plain(st, eh, buf, n + 1, w);
  EXPECT_EQ(buf, record(n + 1, w));
  read_plain(st, eh, buf, 2, w);
  EXPECT_EQ(buf, record(9, w));
  EXPECT_EQ(eh.n_messages, 0);

  // The flag preserves records held in memory only; a scratch file is closed regardless, and the
  // store returns to memory mode without an array.
  DST_CLOSE(st, true);
  EXPECT_TRUE(st.in_core);
  EXPECT_EQ(st.unit, -1);
  EXPECT_FALSE(st.data.allocated());
}

TEST(DataStore, ScratchFileHasNoNameAndIsPrivate) {
  TempFolder folder;
  ERROR_HANDLER eh;
  DATA_STORE st;
  DST_OPEN_SCRATCH(st, eh, 4, folder.path);
  ASSERT_EQ(eh.n_messages, 0);
  DST_WRITE_ROW(st, eh, record(1, 4), 1, 4);
  // Writes out the buffered record, without which the file size below could not be relied on.
  DST_SHRINK(st, eh);
  EXPECT_TRUE(folder.empty());
  struct stat sb {};
  ASSERT_EQ(::fstat(st.unit, &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  EXPECT_EQ(sb.st_size, 4 * 8);
  // No links means that the name is gone while the descriptor keeps the file alive; the system
  // frees it when the descriptor is closed.
  EXPECT_EQ(sb.st_nlink, 0u);
}

TEST(DataStore, FailedScratchOpenFallsBackToMemory) {
  ERROR_HANDLER eh;
  DATA_STORE st;
  DST_INITIALISE(st, eh);
  // The parent folder does not exist, so no file can be created there.
  DST_OPEN_SCRATCH(st, eh, 3, std::string("/nonexistent-folder-for-scratch/inner"));
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "error opening the scratch data file");
  EXPECT_EQ(eh.message(1).ecode, ehc_io_error);
  EXPECT_TRUE(eh.terminate);
  EXPECT_TRUE(st.in_core);
  EXPECT_EQ(st.unit, -1);
  // The store works on in memory.
  ERROR_HANDLER eh2;
  DST_WRITE_ROW(st, eh2, record(1, 3), 1, 3);
  std::vector<wp> buf(3);
  read_plain(st, eh2, buf, 1, 3);
  EXPECT_EQ(buf, record(1, 3));
  EXPECT_EQ(eh2.n_messages, 0);
}

TEST(DataStore, ScratchFilesAreClosedOnInitialiseCloseAndRelease) {
  const int before = open_descriptors();
  ERROR_HANDLER eh;
  {
    DATA_STORE st;
    for (int job = 0; job < 5; ++job) {
      DST_INITIALISE(st, eh);  // the file of the job before is closed here
      DST_OPEN_SCRATCH(st, eh, 2);
      DST_WRITE_ROW(st, eh, record(1, 2), 1, 2);
    }
    // One descriptor more than at the start, not five, shows that each DST_INITIALISE closed the
    // file of the job before.
    EXPECT_EQ(open_descriptors(), before + 1);
    DST_CLOSE(st);
    EXPECT_EQ(open_descriptors(), before);
    DST_OPEN_SCRATCH(st, eh, 2);
    DST_OPEN_SCRATCH(st, eh, 2);  // a second open replaces the first file
    EXPECT_EQ(open_descriptors(), before + 1);
    // The moved-from store has to give up its unit, or both destructors would close the same
    // descriptor.
    DATA_STORE moved(std::move(st));
    EXPECT_EQ(st.unit, -1);
    EXPECT_EQ(open_descriptors(), before + 1);
  }
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(DataStore, FailedScratchWriteGivesItsAdvice) {
  ERROR_HANDLER eh;
  DATA_STORE st;
  DST_OPEN_SCRATCH(st, eh, 2);
  ASSERT_EQ(eh.n_messages, 0);
  // The unit now refers to a file that cannot be written.
  const int ro = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(ro, 0);
  // dup2 closes the scratch file and puts the read-only one under the same number, so the store
  // notices nothing until it writes and gets EBADF.
  ASSERT_EQ(::dup2(ro, st.unit), st.unit);
  ::close(ro);
  DST_WRITE_ROW(st, eh, record(1, 2), 1, 2);
  DST_WRITE_ROW(st, eh, record(2, 2), 2, 2);
  // The two small records are still buffered, so the write error surfaces here, yet the messages
  // name DST_WRITE_ROW as their routine.
  DST_SHRINK(st, eh);  // writes out what was gathered
  const std::string unit = std::to_string(st.unit);
  const std::vector<std::string> want = {
      "insufficent memory to hold data and scratch file not available",
      "2 records read. Check TEMP directory (e.g. /tmp) is not full (df -k;ls -lt /tmp)",
      "try !NOSCRATCH     to hold data in core, or",
      "!NOSCRATCH 2   to put scratch file in current folder.",
      "can't write scratch file, unitno= " + unit + " iostat=" + std::to_string(EBADF),
  };
  ASSERT_EQ(eh.n_messages, 5);
  for (i8 m = 1; m <= 5; ++m) {
    EXPECT_EQ(eh.message(m).message, want[static_cast<std::size_t>(m - 1)]);
    EXPECT_EQ(eh.message(m).routine, "DST_WRITE_ROW");
    // The first message carries the error; the other four are continuation lines of it.
    EXPECT_EQ(eh.message(m).etype, m == 1 ? ETYPE_ERROR : ETYPE_CONTINUATION);
  }
  EXPECT_TRUE(eh.terminate);
}

TEST(DataStore, FailedScratchReadsStopTheRun) {
  {
    // A record that was never written.
    ERROR_HANDLER eh;
    DATA_STORE st;
    DST_OPEN_SCRATCH(st, eh, 2);
    DST_WRITE_ROW(st, eh, record(1, 2), 1, 2);
    std::vector<wp> buf(2);
    read_plain(st, eh, buf, 1, 2);
    EXPECT_EQ(buf, record(1, 2));
    // Slot 2 lies past the end of what was written, so the read comes up short.
    read_plain(st, eh, buf, 2, 2);
    ASSERT_EQ(eh.n_messages, 1);
    // rfind with start position 0 matches only at the beginning, which makes this a prefix test
    // and leaves the rest of the text open.
    EXPECT_EQ(eh.message(1).message.rfind("unable to read from the scratch data file ", 0), 0u);
    EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
    EXPECT_EQ(eh.message(1).routine, "DST_READ_ROW");
    EXPECT_TRUE(eh.terminate);
  }
  {
    // More values than a record slot holds.
    ERROR_HANDLER eh;
    DATA_STORE st;
    DST_OPEN_SCRATCH(st, eh, 2);
    DST_WRITE_ROW(st, eh, record(1, 2), 1, 2);
    // The buffer has room for 3 values, so the limit that applies is the slot width of 2.
    std::vector<wp> buf(3);
    read_plain(st, eh, buf, 1, 3);
    EXPECT_TRUE(eh.terminate);
  }
  {
    // Scratch mode without a file.
    ERROR_HANDLER eh;
    DATA_STORE st;
    // The last argument selects scratch mode without opening a file, so the unit is still -1 when
    // the read looks for it.
    DST_INITIALISE(st, eh, std::nullopt, std::nullopt, false);
    std::vector<wp> buf(2);
    read_plain(st, eh, buf, 1, 2);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, "was expecting a scratch data file to be opened on unit -1");
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_TRUE(eh.terminate);
  }
}

TEST(DataStore, LevelTranslationAppliesToScratchRecords) {
  const fmatrix<i8> levels(std::vector<i8>{0, 11, 0, 12}, 2, 2);
  const fmatrix<i8> factors(factor_rows({{1, 0, 2}}), 4, 1);
  ERROR_HANDLER eh;
  DATA_STORE st;
  DST_OPEN_SCRATCH(st, eh, 3);
  DST_WRITE_ROW(st, eh, std::vector<wp>{5.5, 2.0, 1.0}, 1, 3);
  std::vector<wp> buf(3);
  // The one entry has flag 1, offset 0 and position 2, so the stored 2.0 selects column 2 and
  // becomes 12, while its neighbours stay.
  DST_READ_ROW(st, eh, DST_TABLE_OF(levels), buf, 1, 1, DST_TABLE_OF(factors), 2, 3);
  EXPECT_EQ(buf, (std::vector<wp>{5.5, 12.0, 1.0}));
  EXPECT_EQ(eh.n_messages, 0);
}

}  // namespace
}  // namespace miv
