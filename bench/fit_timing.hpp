// Timing of whole fits run through the exported calls: the monitor callback
// notes the wall clock and the process CPU seconds at each "trace" message
// (one per pass), and the fitted variance ratios are read back from
// TABLE_TRACE.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mivern_api.h"

namespace miv_bench {

using Clock = std::chrono::steady_clock;

inline double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

inline double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The wall clock and the CPU seconds of the process at each trace message.
struct PassTimes {
  std::vector<Clock::time_point> wall;
  std::vector<double> cpu;
  void clear() {
    wall.clear();
    cpu.clear();
  }
};

inline PassTimes& pass_times() {
  static PassTimes times;
  return times;
}

// The monitor callback of the benchmarks: never asks to stop.
inline void timing_monitor(std::int32_t* code, const char* text, std::int32_t) {
  *code = 0;
  if (std::strstr(text, "\"trace\"") != nullptr) {
    pass_times().wall.push_back(Clock::now());
    pass_times().cpu.push_back(process_cpu_seconds());
  }
}

// An output item as JSON text (empty when there is none).
inline std::string output_text(void** h, const char* id) {
  std::int32_t st = 0, length = 0;
  const auto n = static_cast<std::int32_t>(std::strlen(id));
  cmiv_output_json(&st, h, id, n, nullptr, &length);
  std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
  cmiv_output_json(&st, h, id, n, text.data(), &length);
  return text.substr(0, text.find('\0'));
}

// The variance ratios of the random terms (components over the residual
// variance) of the last pass: the trace's GAMMAS_ columns in order; empty
// when there are not `terms` of them.
inline std::vector<double> last_ratios(void** h, std::size_t terms) {
  const std::string table = output_text(h, "TABLE_TRACE");
  std::vector<std::string> ids;
  for (std::size_t at = table.find("\"GAMMAS_"); at != std::string::npos; at = table.find("\"GAMMAS_", at + 1))
    ids.push_back("TABLE_TRACE:" + table.substr(at + 1, table.find('"', at + 1) - at - 1));
  std::vector<double> out;
  if (ids.size() != terms) return out;
  for (const std::string& id : ids) {
    // The size comes back only from a call whose capacity is too small.
    double probe = 0.0;
    std::int32_t st = 0, size = 0;
    cmiv_output_real(&st, h, id.c_str(), static_cast<std::int32_t>(id.size()), &probe, &size);
    if (size < 1) return {};
    std::vector<double> v(static_cast<std::size_t>(size));
    cmiv_output_real(&st, h, id.c_str(), static_cast<std::int32_t>(id.size()), v.data(), &size);
    if (st != 0 || size != static_cast<std::int32_t>(v.size())) return {};
    out.push_back(v.back());
  }
  return out;
}

// A new object with the timing monitor registered and the job handed in,
// the pass times cleared for its fit: cmiv_process runs it.
inline void* open_timed_job(const std::string& job) {
  void* h = nullptr;
  std::int32_t st = -77;
  cmiv_initialise(&st, &h, "MIV", 3);
  cmiv_register_function(&st, &h, timing_monitor, "MONITOR_FUNCTION", 16);
  cmiv_input_info(&st, &h, job.c_str(), static_cast<std::int32_t>(job.size()));
  pass_times().clear();
  return h;
}

// The fit's messages on standard error, for the reader of a failed run.
inline void print_messages(void** h, std::int32_t status) {
  std::fprintf(stderr, "status %d, %zu passes: %s\n", status, pass_times().wall.size(),
               output_text(h, "ERROR_INFORMATION").c_str());
}

}  // namespace miv_bench
