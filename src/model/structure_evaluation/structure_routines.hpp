// The structure routines of the evaluation driver, one per kind (and order),
// each evaluating structure ctx.i and setting the status word.
// Holds W7KVID, W7KVR1, W7KVR2, W7KVR3, W7KVM1, W7KVMA, W7KVCO, W7KVDI, W7KVUM, W7KVCH, W7KVAN,
//   W7KVS1, W7KVS2, W7KVDG, W7KOWN, W7KVFA, W7KVRX.
#pragma once

#include "model/structure_evaluation/structure_driver.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

void W7KVID(STRUCTURE_CONTEXT& ctx, i8& status);  // identity, weights and known matrices
void W7KVR1(STRUCTURE_CONTEXT& ctx, i8& status);  // AR1
void W7KVR2(STRUCTURE_CONTEXT& ctx, i8& status);  // AR2
void W7KVR3(STRUCTURE_CONTEXT& ctx, i8& status);  // AR3
void W7KVM1(STRUCTURE_CONTEXT& ctx, i8& status);  // MA1
void W7KVMA(STRUCTURE_CONTEXT& ctx, i8& status);  // MA2 and ARMA
void W7KVCO(STRUCTURE_CONTEXT& ctx, i8& status);  // correlation
void W7KVDI(STRUCTURE_CONTEXT& ctx, i8& status);  // diagonal
void W7KVUM(STRUCTURE_CONTEXT& ctx, i8& status);  // unstructured
void W7KVCH(STRUCTURE_CONTEXT& ctx, i8& status);  // Cholesky
void W7KVAN(STRUCTURE_CONTEXT& ctx, i8& status);  // antedependence
void W7KVS1(STRUCTURE_CONTEXT& ctx, i8& status);  // SAR1
void W7KVS2(STRUCTURE_CONTEXT& ctx, i8& status);  // SAR2

// Routines the delegating steps call: the metric structure from one registry
// entry (flag 0 when it accepted the entry), the user-defined structure
// (status 0 when usable), the factor-analytic and XFA structures.
void W7KVDG(STRUCTURE_CONTEXT& ctx, AINV_MTX& entry, i8& flag);
void W7KOWN(STRUCTURE_CONTEXT& ctx, AINV_MTX& entry, i8& status);
void W7KVFA(STRUCTURE_CONTEXT& ctx);
// The XFA structure: the schedule state comes through the driver's
// arguments 15, 27, 28, 30, 31 and 36 (local defaults when absent).
void W7KVRX(STRUCTURE_CONTEXT& ctx);

}  // namespace miv
