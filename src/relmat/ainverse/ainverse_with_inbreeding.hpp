// The inverse of the numerator relationship matrix of a sorted pedigree,
// formed identity by identity into linked rows, with the inbreeding
// coefficients, the Mendelian-sampling variances and the log-determinant;
// genetic groups, inbreeding of base identities, open-pollinated selfing,
// maternal-grandsire and bee pedigrees, inbred lines, sex-linked
// relationships and generations of selfing per identity.
// Holds W7KAIG, COANCESTRY_OF_INBRED_LINES.
#pragma once

#include <span>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "relmat/ainverse/pedigree_progress.hpp"

namespace miv {

struct W7KAIG_OPTIONS {
  wp selfing = 0.0;          // U: open-pollinated selfing proportion
  bool mgs = false;          // the second parent field holds the maternal grandsire
  bool inbred_lines = false;
  wp base_inbreeding = 0.0;  // F0
  bool sex_linked = false;
  bool generations = false;  // F holds each identity's selfing value on entry
  wp bee = 0.0;              // b: the bee-breeding path coefficient
  wp gamma = 0.0;            // group diagonal: > 0 random groups; 0 fixed, empty ones constrained; < 0 dropped
  // true: the identities' terms are gathered and the rows built once at the
  // end (a popular sire's row is not walked again for every mate); false:
  // W7KLLIN enters them identity by identity.  The elements are the same to
  // the bit: each element's additions keep the identities' order.
  bool rows_at_end = true;
  // When given, told of the walk now and then (after about 2^24 ancestors
  // walked): a reply that stops the run terminates the handler, and the
  // forming ends with position 0 and the handler terminated.  A deep
  // pedigree takes a walk over most earlier identities for each identity.
  const PEDIGREE_PROGRESS* progress = nullptr;
};

// n identities (groups 1..g first); pedigree: 3 per identity, column-major
// (own code, first parent, second parent; 0 a missing parent).  F is
// indexed 0..n.  `groups` is g on entry and the groups' degrees of freedom
// on return; `position` is 0 on success, else the identity where the
// formation stopped.  `sex` (1 male, 2 female, indexed 1..n) is read only
// for sex-linked relationships.
void W7KAIG(ERROR_HANDLER& eh, i8 n, SPARSE_MTX_LLIST& ainv, std::span<const i8> pedigree, wp& logdet,
            const W7KAIG_OPTIONS& o, i8& groups, std::vector<wp>& F, i8& position,
            const std::vector<i4>& sex = {});

// θ(a, b) of two inbred lines: every identity counts as fully inbred.
wp COANCESTRY_OF_INBRED_LINES(std::span<const i8> pedigree, i8 a, i8 b);

}  // namespace miv
