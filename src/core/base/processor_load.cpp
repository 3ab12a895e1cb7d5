/*
 * Estimates how many processors other programs leave idle and fits OpenMP thread counts to that.
 * The load comes from /proc/loadavg, less this process's own running threads. The scope classes
 * save the calling thread's count, lower it if needed and put it back on destruction, so nested
 * scopes must end in reverse order on the thread that opened them.
 */
#include "core/base/processor_load.hpp"

#include <dirent.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace miv {

namespace {

// Live GRANT_REQUESTED_THREADS objects.
std::atomic<int> grants{0};

// The whole of a small text file; empty when it cannot be read.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The state character of every thread of this process ("R" running).
std::string own_thread_states() {
  std::string states;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return states;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    // A thread can end while the directory is being read; its text is then empty and it is
    // skipped.
    const std::string stat = read_text(std::string("/proc/self/task/") + e->d_name + "/stat");
    // "tid (name) S ...": the state follows the last closing bracket.
    const std::size_t close = stat.rfind(')');
    // The name may itself hold brackets or blanks, hence the search from the right.
    if (close != std::string::npos && close + 2 < stat.size()) states += stat[close + 2];
  }
  closedir(d);
  return states;
}

}  // namespace

i8 IDLE_PROCESSORS_FROM(std::string_view loadavg, std::string_view own_states, i8 processors) {
  // "0.52 0.58 0.59 3/1024 12345": the fourth field is runnable/total tasks.
  std::size_t at = 0;
  for (int field = 0; field < 3; ++field) {
    at = loadavg.find(' ', at);
    if (at == std::string_view::npos) return -1;
    at = loadavg.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return -1;
  }
  i8 runnable = 0;
  const auto [end, ec] = std::from_chars(loadavg.data() + at, loadavg.data() + loadavg.size(), runnable);
  if (ec != std::errc() || end == loadavg.data() + loadavg.size() || *end != '/') return -1;
  const i8 own = static_cast<i8>(std::count(own_states.begin(), own_states.end(), 'R'));
  // With 3 runnable tasks, own states "RS" and 8 processors, 2 tasks belong to others and 6
  // processors are idle. The two sources are read at different moments, so own can exceed
  // runnable; the inner max stops that from adding processors.
  return std::max<i8>(processors - std::max<i8>(runnable - own, 0), 0);
}

i8 IDLE_PROCESSORS() {
  const std::string loadavg = read_text("/proc/loadavg");
  if (loadavg.empty()) return -1;
  return IDLE_PROCESSORS_FROM(loadavg, own_thread_states(), std::max(omp_get_num_procs(), 1));
}

i8 THREAD_LIMIT() { return std::max(omp_get_thread_limit(), 1); }

THREAD_LIMIT_CAP::THREAD_LIMIT_CAP() : saved_(omp_get_max_threads()) {
  if (saved_ > THREAD_LIMIT()) omp_set_num_threads(static_cast<int>(THREAD_LIMIT()));
}

THREAD_LIMIT_CAP::~THREAD_LIMIT_CAP() {
  if (omp_get_max_threads() != saved_) omp_set_num_threads(saved_);
}

i8 THREADS_FOR_LOAD(i8 requested) {
  const i8 want = std::clamp<i8>(requested, 1, THREAD_LIMIT());
  // One thread needs no load check, and a live grant skips it, but the clamp to THREAD_LIMIT()
  // above still holds.
  if (want == 1 || grants.load(std::memory_order_relaxed) > 0) return want;
  const i8 idle = IDLE_PROCESSORS();
  if (idle < 0) return want;
  // The processors other programs leave idle include the one the calling
  // thread runs on.
  return std::clamp<i8>(idle, 1, want);
}

GRANT_REQUESTED_THREADS::GRANT_REQUESTED_THREADS() { grants.fetch_add(1, std::memory_order_relaxed); }

GRANT_REQUESTED_THREADS::~GRANT_REQUESTED_THREADS() { grants.fetch_sub(1, std::memory_order_relaxed); }

// threads_ is computed from saved_, so saved_ must stay declared first in the class.
LOAD_THREAD_CAP::LOAD_THREAD_CAP() : saved_(omp_get_max_threads()), threads_(THREADS_FOR_LOAD(saved_)) {
  if (threads_ != saved_) omp_set_num_threads(static_cast<int>(threads_));
}

LOAD_THREAD_CAP::~LOAD_THREAD_CAP() {
  if (omp_get_max_threads() != saved_) omp_set_num_threads(saved_);
}

}  // namespace miv
