// The line reader takes no heap memory per line: a pedigree or data file of
// millions of lines must not cost an allocation each.  Allocations are
// counted by replacing the global operator new of this test program (the
// count only; the memory comes from malloc as before).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "../../core/fileio/test_files.hpp"
#include "core/errors/error_handler_type.hpp"
#include "core/fileio/units.hpp"
#include "job/statements/line_reader.hpp"

namespace {
std::atomic<long long> g_allocations{0};
}  // namespace

// Every form that comes to malloc and free is replaced, so that no memory
// taken by one family is given back to the other (the aligned forms keep
// their own pair).
namespace {
void* counted_allocation(std::size_t n) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}
void* counted_or_throw(std::size_t n) {
  if (void* p = counted_allocation(n)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return counted_or_throw(n); }
void* operator new[](std::size_t n) { return counted_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_allocation(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_allocation(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace miv {
namespace {

// Allocations made while reading every line of a file of `lines` lines.
long long allocations_reading(const testing_files::TempDir& dir, int lines) {
  // Lines longer than a short string's inline room, as pedigree and data
  // files have, and every 100th a record of 2,500 characters that comes in
  // three pieces (1,000, 1,000 and 500 characters, cut after a comma) and
  // so goes through the carried field.
  std::string text;
  std::string long_record;
  for (int j = 0; j < 2500 / 8; ++j) long_record += "1234567,";
  int pieces = 0;
  for (int k = 1; k <= lines; ++k) {
    if (k % 100 == 0) {
      text += long_record + "\n";
      pieces += 3;
    } else {
      text += std::to_string(1000000 + k) + " " + std::to_string(2000000 + k) + "," + std::to_string(3000000 + k) + "\n";
      ++pieces;
    }
  }
  const std::string path = dir.file("lines" + std::to_string(lines) + ".dat");
  testing_files::write_file(path, text);
  ERROR_HANDLER eh;
  GTLINE_DATA st;
  i4 unit = -1;
  EXPECT_EQ(UNIT_OPEN_NEW(unit, {.file = path, .action = "read", .status = "old"}), IOSTAT_OK);
  st.GTDAT_RESET_FOR_CLARITY(eh);
  i8 eof = 0;
  int read = 0;
  const long long before = g_allocations.load();
  for (;;) {
    GTLINE(eh, false, st, unit, path, eof);
    if (eof != 0 || eh.terminate) break;
    ++read;
  }
  const long long used = g_allocations.load() - before;
  UNIT_CLOSE(unit);
  EXPECT_EQ(read, pieces);
  EXPECT_FALSE(eh.terminate);
  return used;
}

TEST(GtlineAllocations, NoneForEachLineRead) {
  const testing_files::TempDir dir;
  const long long few = allocations_reading(dir, 200);
  const long long many = allocations_reading(dir, 5000);
  // 4,800 more lines may take what the first ones took, not one allocation
  // each.
  EXPECT_LT(many - few, 100) << few << " allocations for 200 lines, " << many << " for 5,000";
}

}  // namespace
}  // namespace miv
