// Holds W7KVDG.

#include <array>
#include <span>

#include "model/structure_evaluation/spatial_r_structure.hpp"
#include "model/structure_evaluation/structure_routines.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

// The spatial structure from its coordinate entry: the information vector is
// the entry's first four integers, the point table the (block, first point)
// pairs from its fifth, the block table the entry's NESTA.
void W7KVDG(STRUCTURE_CONTEXT& ctx, AINV_MTX& entry, i8& flag) {
  W7KVSF_ARGS& a = ctx.a;
  const i8 n = ctx.n, first = ctx.first;
  // first must be at least 1, as it selects the column and the offsets used for the parameter
  // arrays below. These refusals set flag to 1 before the entry is read any further.
  if (first < 1 || !entry.LAINV.allocated() || entry.LAINV.size() < 4 || !entry.AINV.allocated()) {
    flag = 1;
    return;
  }
  const std::span<i8> lainv(entry.LAINV.data(), static_cast<std::size_t>(entry.LAINV.size()));
  const i8 d = lainv[1];
  // The coordinate array has to hold d values for each of the n points: 50 points with d = 2 need
  // 100 values.
  if ((d != 1 && d != 2) || entry.AINV.size() < n * d) {
    flag = 1;
    return;
  }
  i8 np = ctx.struc(STRUC_NCORR);
  // A negative count is cut to zero before the conversion, which would otherwise turn it into a
  // huge unsigned length.
  const std::size_t count = static_cast<std::size_t>(std::max<i8>(np, 0));
  // Views the count elements that start at parameter first, allowing for the array's own lower
  // bound: first = 3 with lower bound 1 skips two elements.
  const auto from = [&](auto& v) { return std::span(v.data() + (first - v.lbound()), count); };
  // Gives the routine a valid place to point at when there is no per-parameter array or it ends
  // before first.
  wp unused_bound = 0.0;
  wp* bound = (a.per_parameter != nullptr && a.per_parameter->allocated() && a.per_parameter->size() >= first)
                  ? &(*a.per_parameter)(first)
                  : &unused_bound;
  i8 status = 0;
  // The arguments are views and pointers into the entry, the context and the locals above, so
  // results land there directly. Each parameter has six integers in records.
  const W7KVDG_ARGS args{
      .coords = std::span<wp>(entry.AINV.data(), static_cast<std::size_t>(entry.AINV.size())),
      .info = lainv.first(4),
      .d = d,
      .points = lainv.subspan(4),
      .blocks = &entry.NESTA,
      .n = n,
      .theta = from(a.gammas),
      .types = from(a.types),
      .codes = from(a.codes),
      .np = &np,
      .bound = bound,
      .store = &a.work,
      .tag1 = ctx.scale,
      .tag2 = ctx.inverse_scale,
      .records = std::span<i8>(a.derivative_desc.column(first), 6 * count),
      .logdet = &ctx.logdet(),
      .traces = from(a.dlogdet),
      .nparam = &ctx.struc(STRUC_NPARAM),
      .record = ctx.matrix_column(),
      .status = &status,
  };
  W7KVDG(ctx.eh, args);
  // The routine receives NESTA by pointer, so the column count kept beside it is brought into line
  // with the table after the call.
  if (entry.NESTA.allocated()) entry.nesta_cols = entry.NESTA.columns();
  flag = status;
}

}  // namespace miv
