// The absorptions of the Wald tests' passes made side by side.  Each pass of
// the numerical denominator degrees of freedom forms the equations at one
// moved parameter and absorbs them; the absorptions do not depend on one
// another, but each would write the fit's own absorbed storage.  A pass may
// therefore stop at its absorption (W7KXXAIL_DEFER) and leave its equations;
// their absorption (W7KXXAIL_DEFERRED) then runs on storage of its own, a
// copy of the kept pattern's pool (one of them on the fit's own pool), on
// one thread, beside the others.
//
// A deferred absorption is the absorption its pass would have made when it
// reports nothing and leaves unchanged everything a later pass reads (the
// equation order and its term marks, the tolerance option, the pattern, the
// Wald term table) and the absorbed block gives no cause for a notice: its
// block is then the pass's, bit for bit (the absorption's arithmetic does
// not depend on its threads).  Otherwise the caller makes that pass again
// the ordinary way.
// The Wald passes' absorptions side by side: W7KXXAIL_DEFERRABLE, W7KXXAIL_DEFER, W7KXXAIL_DEFERRED_POOL, W7KXXAIL_DEFERRED, WALD_ABSORPTION_BYTES, WALD_ABSORPTION_WORK, WALD_ABSORPTION_TEAM
#pragma once

#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "engine/pass/pass_steps.hpp"
#include "engine/pass/reml_iteration.hpp"

namespace miv {

// Whether the pass's absorption can be made later on storage of its own: the
// pattern kept from the last pass serves it as it stands (refilled in its
// own pool, the order it was made for, its supernodes kept), the pass is no
// Lagrangian restart, has no dropped terms, perturbed solutions or
// derivative stack, and is not a first pass (whose absorption may write the
// equations to files).
bool W7KXXAIL_DEFERRABLE(const W7KITR_PASS& p);

// W7KXXAIL_DEFER (pass_steps.hpp): step 24 of a pass that leaves its
// absorption for later.

// pool: a copy of the pattern of the pool a's fit keeps (its cells, their
// second index), for a deferred absorption.  False when its storage is
// refused.
bool W7KXXAIL_DEFERRED_POOL(const W7KITR_ARGS& a, SPARSE_MTX_LLIST& pool);

// The absorption of a deferred pass of a's fit on `pool` (a copy made by
// W7KXXAIL_DEFERRED_POOL, or the fit's own pool while no copy of it is being
// made: the absorption writes its cells' values and first indices only,
// never the pattern) and storage of its own, on one thread, with its
// messages in a handler of its own.  a and its absorption record are
// otherwise only read (the supernodes' schedule must already be the one for
// one thread: see SUPERNODAL_SCHEDULE), so that several run at once.  d.XSMD
// becomes the absorbed dense block and d holds the rest of what the
// absorption leaves; d.rows is released.  True when the
// absorption is the one the pass would have made (see the top of this
// file).
bool W7KXXAIL_DEFERRED(W7KITR_ARGS& a, W7KITR_DEFERRED_ABSORPTION& d, SPARSE_MTX_LLIST& pool);

// The bytes one deferred absorption holds while it runs: its copy of the
// pool, its formed rows (as large as the pass's), the supernodal blocks and
// its vectors.
i8 WALD_ABSORPTION_BYTES(const W7KITR_ARGS& a);

// The work of one deferred absorption, in elementary updates: the kept
// pattern's cells (refilled) and the multiply-adds its supernodes estimate.
i8 WALD_ABSORPTION_WORK(const W7KITR_ARGS& a);

// How many deferred absorptions run side by side: no more than `threads`
// nor `passes`, and no more than fit in half of the `available` bytes at
// `bytes_each` (available < 0: not known, no bound by memory); one when an
// absorption's work (`work_each`) does not repay a parallel region
// (PARALLEL_MIN_WORK).  Below 2 the passes are made one after the other.
i8 WALD_ABSORPTION_TEAM(i8 threads, i8 passes, i8 bytes_each, i8 available, i8 work_each);

}  // namespace miv
