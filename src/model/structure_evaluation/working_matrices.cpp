// Holds ADD_WORKING_MATRIX, ADD_WORKING_MATRIX_BLOCK, ADD_WORKING_MATRIX_VIEW,
//   WORKING_MATRIX_VALUES, W7KVA0 (declared in model/structure_evaluation/working_matrices.hpp).

#include "model/structure_evaluation/working_matrices.hpp"

#include "core/base/ftext.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

// Creates the entry, then resolves its id to fill the place. If creation fails, out already
// carries the new id while its holder, offset and first are not updated, so check the handler
// before using it.
void ADD_WORKING_MATRIX(ERROR_HANDLER& eh, AINV_MTXS& store, const ADD_WORKING_MATRIX_ARGS& args) {
  if (args.out == nullptr) return;
  MIV_ROUTINE(eh, "ADD_WORKING_MATRIX");
  i8 storage = storage_unknown;
  i8 order = 0;
  if (args.vector_length) {
    storage = storage_vector;
    order = *args.vector_length;
  } else if (args.diagonal_length) {
    storage = storage_diagonal;
    order = *args.diagonal_length;
  }
  // Replaces the kind alone; the order still comes from whichever length was given.
  if (args.storage) storage = *args.storage;
  WORKING_MATRIX_PLACE& out = *args.out;
  out.id = AMTXS_NEW_ID(store, eh, true);
  if (eh.terminate) return;
  AINV_MTX_TYPE_CREATE(store.entry(AMTXS_BASE_ID(out.id)), eh, storage,
                       {.nrow = order, .allocate = true, .name = args.name});
  if (eh.terminate) return;
  i8 target = 0, offset = 0, first = 0;
  AMTXS_RESOLVE_ID(store, out.id, target, &offset, &first);
  out.holder = target;
  out.offset = offset;
  out.first = first;
}

void ADD_WORKING_MATRIX_VIEW(ERROR_HANDLER& eh, AINV_MTXS& store, i8 holder, i8 offset, i8 count,
                             WORKING_MATRIX_PLACE* out, std::optional<std::string> name,
                             std::optional<std::string> suffix) {
  if (out == nullptr) return;
  MIV_ROUTINE(eh, "ADD_WORKING_MATRIX_VIEW");
  out->id = AMTXS_NEW_ID(store, eh, true);
  if (eh.terminate) return;
  AINV_MTX& e = store.entry(AMTXS_BASE_ID(out->id));
  // The view owns no values: it forwards to the holder's data, so writing through it changes the
  // shared storage.
  e.storage = storage_deferred;
  e.forward_id = holder;
  e.forward_offset = offset;
  e.nrow = count;
  std::string text = name.value_or("");
  if (is_blank(text)) text = "unknown";
  if (suffix) text += *suffix;
  e.name = text;
  i8 target = 0, off = 0, first = 0;
  AMTXS_RESOLVE_ID(store, out->id, target, &off, &first);
  out->holder = target;
  out->offset = off;
  out->first = first;
}

i8 ADD_WORKING_MATRIX_BLOCK(ERROR_HANDLER& eh, AINV_MTXS& store, std::span<const WORKING_MATRIX_TUPLE> tuples,
                            std::optional<std::string> heading, std::optional<wp> fill) {
  MIV_ROUTINE(eh, "ADD_WORKING_MATRIX_BLOCK");
  i8 total = 0;
  // The filter must match the one in the view loop below, or offsets and storage length would
  // disagree. Sizes 3, 2, 4 with no out on the second give a total of 7 and offsets 0 and 3.
  for (const auto& t : tuples)
    if (t.out != nullptr && t.size) total += *t.size;
  if (total <= 0) return 0;
  const std::string suffix = heading ? " (" + *heading + ")" : std::string();

  // Unlike the views, the storage entry takes a plain id, which serves directly as its position in
  // the store and as the holder of each view.
  const i8 id = AMTXS_NEW_ID(store, eh, false);
  if (eh.terminate) return total;
  AINV_MTX& s = store.entry(id);
  AINV_MTX_TYPE_CREATE(s, eh, storage_vector, {.nrow = total, .allocate = true, .name = "storage" + suffix});
  if (eh.terminate) return total;
  if (s.AINV.size() < total) {
    REALLOCATE_REAL_WP_1D(eh, s.AINV, {.new_size = total, .keep = true, .fill = 0.0});
    if (eh.terminate) return total;
  }
  if (fill)
    for (i8 k = s.AINV.lbound(); k <= s.AINV.ubound(); ++k) s.AINV(k) = *fill;

  i8 offset = 0;
  for (const auto& t : tuples) {
    if (t.out == nullptr || !t.size) continue;
    // A failure here still returns the full total, so a nonzero result does not prove that the
    // views exist; the handler tells.
    ADD_WORKING_MATRIX_VIEW(eh, store, id, offset, *t.size, t.out, t.name, suffix);
    if (eh.terminate) return total;
    offset += *t.size;
  }
  return total;
}

// Returns a window onto the entry's own array, so writes reach the store and the span must not
// outlive a reallocation of that array. It is also empty when the data is unallocated or too
// short: with 7 values and offset 3, a count of 4 fits and 5 does not.
std::span<wp> WORKING_MATRIX_VALUES(AINV_MTXS& store, i8 id, i8 count) {
  i8 target = 0, offset = 0;
  if (AMTXS_RESOLVE_ID(store, id, target, &offset) == 0) return {};
  AINV_MTX& e = store.entry(target);
  if (!e.AINV.allocated() || offset + count > e.AINV.size()) return {};
  return {e.AINV.data() + offset, static_cast<std::size_t>(count)};
}

void W7KVA0(ERROR_HANDLER& eh, DESCRIPTION_COLUMN column, AINV_MTXS& store, wp value, wp value2) {
  MIV_ROUTINE(eh, "W7KVA0");
  WORKING_MATRIX_PLACE val2, val;
  // VAL2 comes first in storage but fills the second triple of the column. Later code should go by
  // the ids, not by the storage order.
  const WORKING_MATRIX_TUPLE tuples[] = {{1, "VAL2", &val2}, {1, "VAL", &val}};
  ADD_WORKING_MATRIX_BLOCK(eh, store, tuples, "LDL on information scale");
  if (eh.terminate) return;
  // The column is written after the handler check, so a failed allocation leaves its previous
  // contents intact.
  column[0] = 0;
  column[1] = 0;
  column[2] = val.id;
  column[3] = 0;
  column[4] = 0;
  column[5] = val2.id;
  WORKING_MATRIX_VALUES(store, val2.id, 1)[0] = value2;
  WORKING_MATRIX_VALUES(store, val.id, 1)[0] = value;
}

}  // namespace miv
