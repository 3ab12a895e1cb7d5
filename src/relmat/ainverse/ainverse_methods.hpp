// The inverse-forming methods of the pedigree driver: each turns the coded
// pedigree of the work data (parents before progeny) into the lower triangle
// of the inverse relationship matrix in linked rows (AINVLL), the inbreeding
// coefficients (FINB) and the log-determinant of A (LOGDET).
//
//   L_METHOD_MEUWISSEN   the default: the genetic-group routine W7KAIG, with
//                        the failing entry's context in the messages;
//   L_METHOD_OLD/W7KAIN  the direct method: A's diagonal column by column
//                        from its factor, plain sire-dam pedigrees;
//   L_METHOD_SARGOLZAEI  inbreeding sire by sire on the reduced pedigree of
//   /W7KAISIC            the parents, then the inverse entry by entry.
#pragma once

#include <span>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "relmat/ainverse/pedigree_progress.hpp"
#include "relmat/ainverse/pedigree_work_data.hpp"

namespace miv {

// The driver's option values the methods read.
struct PEDIGREE_METHOD_OPTIONS {
  bool mgs = false;
  bool inbred = false;
  wp self = 0.0;
  bool fgen_given = false;
  wp fgen = 0.0;
  wp goffset = 0.0;
  wp bee = 0.0;
  i8 identifier_count = 0;  // identifiers in the store (for their texts)
  const PEDIGREE_PROGRESS* progress = nullptr;  // the set-up's hook, for the forming's progress
};

// Meuwissen and Luo through W7KAIG (autosomal).  PEDSTAT: 0 when formed,
// else the entry where the forming stopped; the hints, the failing entry's
// parents and the lines before it follow as messages and the handler is
// terminated.
void L_METHOD_MEUWISSEN(ERROR_HANDLER& eh, PEDIGREE_WORK_DATA& w, const PEDIGREE_METHOD_OPTIONS& o);

// Adds value to element (max(i, j), min(i, j)).
void L_ADD_SYMMETRIC(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& m, i8 i, i8 j, wp value);

// The direct method on PED (3 per entry; rows 2 and 3 the parents) for rows
// 1 ... lped.  work holds 2 n reals: diag(k) at 2k - 2 ends as A(k, k),
// col(k) at 2k - 1.  PEDSTAT counts the order errors; the tenth stops it.
// Each column runs over the entry's descendants, which in a deep pedigree
// reach most later entries: the work grows with the square of the entries.
// With `progress` given it is told of the columns now and then (after about
// 2^24 descendants passed); a reply that stops the run terminates the
// handler and the forming ends there.
void W7KAIN(ERROR_HANDLER& eh, i8 n, SPARSE_MTX_LLIST& ainv, std::span<const i8> ped, i8 lped, wp& logdet,
            std::span<wp> work, i8& pedstat, const PEDIGREE_PROGRESS* progress = nullptr);

// The direct method on the work data: FINB(k) = A(k, k) - 1.
void L_METHOD_OLD(ERROR_HANDLER& eh, PEDIGREE_WORK_DATA& w, const PEDIGREE_PROGRESS* progress = nullptr);

// The Sargolzaei method.  PED is updated where W7KLLIN clears a parent out of
// order.  F is indexed 0 ... n.
void W7KAISIC(ERROR_HANDLER& eh, i8 n, SPARSE_MTX_LLIST& ainv, std::span<i8> ped, std::vector<wp>& F, bool mgs,
              wp fgen, i8 ngroups, wp goffset, wp& logdet);

void L_METHOD_SARGOLZAEI(ERROR_HANDLER& eh, PEDIGREE_WORK_DATA& w, const PEDIGREE_METHOD_OPTIONS& o);

}  // namespace miv
