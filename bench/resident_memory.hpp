// Resident memory of the benchmark process (Linux): freed pages can be
// given back, and the high-water mark reset, so that the peak of one call is
// read as the mark after it less the resident memory before it.
#pragma once

#include <malloc.h>

#include <fstream>
#include <string>

namespace miv_bench {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when unknown.
inline double status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) * 1024.0;
  return 0.0;
}

// Gives the pages of freed blocks back to the system, so that what runs
// next takes its memory afresh, as a job in a new process does.  Without it
// a small case timed again reuses the pages its run before freed, while a
// large case, whose blocks are mapped anew each time, pays their first
// touch on every run.  Called before a timing starts, never inside it.
inline void release_free_memory() { malloc_trim(0); }

// Returns freed memory to the system and resets the high-water mark; the
// resident bytes at that moment come back.
inline double start_peak_measure() {
  release_free_memory();
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_bytes("VmRSS");
}

// The peak resident bytes since start_peak_measure, above what was resident then.
inline double peak_since(double start) { return status_bytes("VmHWM") - start; }

}  // namespace miv_bench
