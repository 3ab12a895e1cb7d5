// A spatial R structure evaluated at its parameters: the correlation matrix
// R over the points of a layout (whole, or block-diagonal by groups of
// points), its derivatives, R^-1, log|R|, the traces tr(R^-1 dR/dtheta_i)
// and the products R^-1 (dR/dtheta_i) R^-1, kept as working matrices.
// Holds W7KVDG.
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "model/structure_evaluation/working_matrices.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// The arguments of W7KVDG, in their order.
struct W7KVDG_ARGS {
  std::span<wp> coords;        // 2  d values per point; a repeated point may move
  std::span<i8> info;          // 3  (model code, d, packed-size cache, blocks K)
  i8 d = 1;                    // 4
  std::span<i8> points;        // 5  2 x n: row 1 block number (out), row 2 first point of the block
  fmatrix<i8>* blocks = nullptr;  // 6  2 x K (out): block sizes and packed offsets
  i8 n = 0;                    // 7
  std::span<wp> theta;         // 8  theta_1 is rewritten by the cut-off forms
  std::span<i8> types;         // 9  parameter types (out)
  std::span<i8> codes;         // 10 constraint codes (element 5 out for the Matern form)
  i8* np = nullptr;            // 11 (in/out, Matern form)
  wp* bound = nullptr;         // 12 cut-off forms: 1.01 x the smallest distance (out)
  AINV_MTXS* store = nullptr;  // 13 working-matrix store
  i8 tag1 = 0;                 // 14
  i8 tag2 = 0;                 // 15
  std::span<i8> records;       // 16 six integers per parameter (out)
  wp* logdet = nullptr;        // 17 (out)
  std::span<wp> traces;        // 18 one per parameter (out)
  i8* nparam = nullptr;        // 19 element 2 of the caller's structure column (Matern form, out)
  std::span<i8> record;        // 20 six integers for the structure (out)
  i8* status = nullptr;        // 21 0, or the order of the leading minor at which the inversion failed
};

// Evaluates one spatial R structure.  Failures (each terminating):
//   "failed to invert the spatial R matrix  (leading minor order=<f>)" and,
//   with blocks, "failed to invert the blocked spartial R matrix (leading
//   minor order=<f>)", the status set to f;
//   an Internal message when the point table names a first point outside
//   1 ... i for point i or gives another number of blocks than the layout's;
//   an allocation failure of an n x n (or b x b) work array (records not
//   filled).
// A handler terminated inside the inversion ends the call with status 0.
void W7KVDG(ERROR_HANDLER& eh, const W7KVDG_ARGS& a);

}  // namespace miv
