/*
 * Checks that the available memory is read from text in the /proc/meminfo format and returned in
 * bytes, with -1 when no usable value is found.
 */
#include "core/base/available_memory.hpp"

#include <gtest/gtest.h>

namespace miv {
namespace {

TEST(AvailableMemory, FromTheMemAvailableLine) {
  struct Case {
    const char* name;
    const char* meminfo;
    i8 bytes;
  };
  // Values are in units of 1024 bytes, so "7 kB" gives 7168. The key must match up to its colon,
  // and a number without its unit is refused.
  const Case cases[] = {
      {"among other lines",
       "MemTotal:       32765432 kB\nMemFree:         1234567 kB\nMemAvailable:   20000000 kB\nBuffers: 1 kB\n",
       20000000LL * 1024},
      {"first line, no newline", "MemAvailable: 7 kB", 7 * 1024},
      {"a longer key is another line", "MemAvailableX: 9 kB\nMemAvailable: 3 kB\n", 3 * 1024},
      {"missing", "MemTotal: 100 kB\nMemFree: 50 kB\n", -1},
      {"no unit", "MemAvailable: 100\n", -1},
      {"not a number", "MemAvailable: lots kB\n", -1},
      {"empty", "", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(AVAILABLE_MEMORY_FROM(c.meminfo), c.bytes) << c.name;
}

}  // namespace
}  // namespace miv
