/*
 * Reads /proc/meminfo as text and turns its MemAvailable line into bytes, reporting failures as
 * -1.
 */
#include "core/base/available_memory.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace miv {

i8 AVAILABLE_MEMORY_FROM(std::string_view meminfo) {
  constexpr std::string_view key = "MemAvailable:";
  std::size_t at = 0;
  // The key is tested only at the start of a line, so the same text further along a line does not
  // match.
  while (at < meminfo.size() && meminfo.compare(at, key.size(), key) != 0) {
    at = meminfo.find('\n', at);
    if (at == std::string_view::npos) return -1;
    ++at;
  }
  if (at >= meminfo.size()) return -1;
  at = meminfo.find_first_not_of(' ', at + key.size());
  if (at == std::string_view::npos) return -1;
  i8 value = 0;
  const auto [end, ec] = std::from_chars(meminfo.data() + at, meminfo.data() + meminfo.size(), value);
  if (ec != std::errc() || value < 0) return -1;
  const std::string_view rest = meminfo.substr(static_cast<std::size_t>(end - meminfo.data()));
  // The unit must follow the number directly: "MemAvailable:  2 kB" gives 2048, while "2 MB" gives
  // -1.
  if (rest.substr(0, 3) != " kB") return -1;
  return value * 1024;
}

i8 AVAILABLE_MEMORY_BYTES() {
  std::ifstream in("/proc/meminfo");
  if (!in) return -1;
  std::ostringstream s;
  s << in.rdbuf();
  return AVAILABLE_MEMORY_FROM(s.str());
}

}  // namespace miv
