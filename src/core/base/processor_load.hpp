// How busy the machine is, for choosing the threads of a parallel phase.
//
// The OpenMP runtime keeps its worker threads waiting between parallel
// regions, and GNU libgomp lets them spin (for some milliseconds) unless its
// wait policy was set in the environment before it started; a library cannot
// change that policy afterwards.  On a machine whose processors are all busy
// with other programs, spinning workers take processor time from those
// programs and from the fit's own thread, and a region cannot end before its
// slowest thread gets a processor again: a fit at the default thread count can
// then run many times slower than on one thread.  The engine therefore gives a
// phase no more threads than there are processors that other programs leave
// idle, so that on a busy machine it runs on one thread and wakes no worker.
#pragma once

#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

// Processors left idle by other programs at this moment: the processors
// available to the process less the tasks of other processes that are
// running or waiting for a processor (the count of runnable tasks of
// /proc/loadavg less this process's own runnable threads, from
// /proc/self/task), never below 0.  -1 when the system does not tell.
i8 IDLE_PROCESSORS();

// The threads a parallel phase may use: `requested` (at least 1, at most
// THREAD_LIMIT()), but no more than the processors other programs leave idle (the calling thread's own
// among them), and at least 1; `requested` itself when the load is unknown.
// Reads the system only when `requested` > 1.
i8 THREADS_FOR_LOAD(i8 requested);

// For the life of a scope: the calling thread's parallel regions (and the
// BLAS calls it makes, which share their work among the same count) use no
// more threads than THREADS_FOR_LOAD allows of the caller's count; the
// caller's count comes back when the scope ends.  threads() is the count in
// force.
class LOAD_THREAD_CAP {
 public:
  LOAD_THREAD_CAP();
  ~LOAD_THREAD_CAP();
  LOAD_THREAD_CAP(const LOAD_THREAD_CAP&) = delete;
  LOAD_THREAD_CAP& operator=(const LOAD_THREAD_CAP&) = delete;
  i8 threads() const noexcept { return threads_; }

 private:
  int saved_;
  i8 threads_;
};

// The most threads a parallel phase can have: the runtime's thread limit
// (OMP_THREAD_LIMIT), at least 1.
i8 THREAD_LIMIT();

// For the life of a scope: the calling thread's thread count no higher than
// THREAD_LIMIT(); the caller's count comes back when the scope ends.  The
// runtime starts no more threads than its limit, however many a region asks
// for, but the threaded BLAS splits its work by the count it is told and
// waits for every part: told more threads than the limit allows, it would
// wait forever for threads that never start.
class THREAD_LIMIT_CAP {
 public:
  THREAD_LIMIT_CAP();
  ~THREAD_LIMIT_CAP();
  THREAD_LIMIT_CAP(const THREAD_LIMIT_CAP&) = delete;
  THREAD_LIMIT_CAP& operator=(const THREAD_LIMIT_CAP&) = delete;

 private:
  int saved_;
};

// For tests of the parallel phases, which would otherwise run on one thread
// whenever the machine running the tests is busy: while an object of this
// type lives, THREADS_FOR_LOAD grants the requested count whatever the load.
class GRANT_REQUESTED_THREADS {
 public:
  GRANT_REQUESTED_THREADS();
  ~GRANT_REQUESTED_THREADS();
  GRANT_REQUESTED_THREADS(const GRANT_REQUESTED_THREADS&) = delete;
  GRANT_REQUESTED_THREADS& operator=(const GRANT_REQUESTED_THREADS&) = delete;
};

// The same counts from the texts of /proc/loadavg and of the state fields of
// the process's threads (one character each, 'R' for running), for tests.
i8 IDLE_PROCESSORS_FROM(std::string_view loadavg, std::string_view own_states, i8 processors);

}  // namespace miv
