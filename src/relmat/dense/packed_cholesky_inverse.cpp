// Holds SMILM (declared in relmat/dense/packed_cholesky_inverse.hpp).

#include "relmat/dense/packed_cholesky_inverse.hpp"

#include <lapack.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/alloc/huge_pages.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/processor_load.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

constexpr i8 parallel_copy_from = 500;

}  // namespace

void SMILM(ERROR_HANDLER& eh, std::span<wp> a, i8 n, wp& log_det, bool log_det_only, i8& info) {
  MIV_ROUTINE(eh, "SMILM");
  info = 0;
  log_det = 0.0;
  const i8 order = std::max<i8>(n, 0);
  // The n x n working copy is left uninitialised: the three LAPACK steps
  // work on the upper triangle only and never read the strict lower one, so
  // zero-filling it would only cost a first touch of every page.  Large
  // copies are taken on huge pages, whose first touch is far cheaper.
  HUGE_PAGE_ARRAY<wp> w;
  if (!try_gated_growth(static_cast<std::size_t>(order * order) * sizeof(wp),
                        [&] { w.allocate(static_cast<std::size_t>(order * order)); })) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = order * order});
    info = 1;
    return;
  }
  if (order == 0) return;
  const auto at = [&](i8 r, i8 c) -> wp& { return w.data()[static_cast<std::size_t>((c - 1) * order + (r - 1))]; };
  // Row i of the packed lower triangle is column i of the upper triangle,
  // contiguous in both.
  const auto column = [&](i8 i) { return w.data() + static_cast<std::size_t>((i - 1) * order); };
  const auto packed_row = [&](i8 i) { return a.data() + static_cast<std::size_t>(i * (i - 1) / 2); };
  // From an order at which the copies in and out cost as much as a fair part
  // of the threaded factorisation they are shared among threads, and the
  // copies and the LAPACK steps use no more threads than the processors other
  // programs leave idle: on a busy machine threaded LAPACK waits for threads
  // that do not get a processor and runs slower than on one.  The caller's
  // count comes back on return.  The copy in is also the first touch of the
  // fresh copy, whose cost goes by its pages, not by the rows' lengths: each
  // thread takes one contiguous run of columns and so maps its own pages.
  // The copy out writes memory already mapped and deals the rows in short
  // cyclic runs, as their lengths grow with i.
  std::optional<LOAD_THREAD_CAP> cap;
  if (order >= parallel_copy_from) cap.emplace();
  const int copiers = cap ? omp_get_max_threads() : 1;
#pragma omp parallel for schedule(static) num_threads(copiers) if (copiers > 1)
  for (i8 i = 1; i <= order; ++i) std::copy_n(packed_row(i), i, column(i));

  lapack_int ln = static_cast<lapack_int>(order), st = 0;
  LAPACK_dpotrf("U", &ln, w.data(), &ln, &st);
  if (st != 0) {
    if (st < 0) EHT_ADD_MESSAGE(eh, {.message = "DPOTRF error = " + INTEGER_I4B_TO_STRING(st), .etype = ETYPE_INTERNAL});
    info = st;
    return;
  }
  for (i8 i = 1; i <= order; ++i) log_det += std::log(at(i, i));
  log_det *= 2.0;
  if (log_det_only) return;
  LAPACK_dtrtri("U", "N", &ln, w.data(), &ln, &st);
  if (st != 0) {
    EHT_ADD_MESSAGE(eh, {.message = "DTRTRI error = " + INTEGER_I4B_TO_STRING(st), .etype = ETYPE_INTERNAL});
    info = st;
    return;
  }
  LAPACK_dlauum("U", &ln, w.data(), &ln, &st);
  if (st != 0) {
    EHT_ADD_MESSAGE(eh, {.message = "DLAUUM error = " + INTEGER_I4B_TO_STRING(st), .etype = ETYPE_INTERNAL});
    info = st;
    return;
  }
#pragma omp parallel for schedule(static, 16) num_threads(copiers) if (copiers > 1)
  for (i8 i = 1; i <= order; ++i) std::copy_n(column(i), i, packed_row(i));
}

}  // namespace miv
