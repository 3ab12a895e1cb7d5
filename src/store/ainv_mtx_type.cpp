/*
 * Keeps the arrays of a known matrix in step with its storage kind, order and non-zero count.
 * kind_sizes is the centre: it derives the lengths of AINV and LAINV, and defining, resizing,
 * fitting handed-in arrays and dumping all rely on it, so storage, nrow and nnz must be set before
 * sizes are asked for. Arrays enter by allocation, by being handed in, or by copying and merging
 * entries, where a move leaves the giver's array unallocated. Allocation failures and unknown
 * kinds are recorded in the error handler, and a failed step may leave an entry partly filled.
 */
#include "store/ainv_mtx_type.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <utility>

#include "core/base/ftext.hpp"

namespace miv {
namespace {

// True means overflow. The operands are passed by value, so r may be the same variable as one of
// them.
bool add_ov(i8 a, i8 b, i8& r) noexcept { return __builtin_add_overflow(a, b, &r); }
bool mul_ov(i8 a, i8 b, i8& r) noexcept { return __builtin_mul_overflow(a, b, &r); }

i8 length_of(const fvector<i8>& v) noexcept { return v.allocated() ? v.size() : 0; }
i8 length_of(const fvector<wp>& v) noexcept { return v.allocated() ? v.size() : 0; }

bool is_spatial(i8 s) noexcept { return s >= storage_spatial_first && s <= storage_spatial_last; }
bool is_own_r(i8 s) noexcept { return s >= storage_own_r_first; }
// For these kinds the length of LAINV cannot be derived from the counts; it is taken from the
// array itself.
bool is_table_kind(i8 s) noexcept {
  return s == storage_fam || s == storage_pval || s == storage_spline || s == storage_mbf;
}

// Values per row of a spatial section: LAINV(2) when it is there and not 0,
// else nnz when positive, else 2.
i8 spatial_columns(const AINV_MTX& a) noexcept {
  const fvector<i8>& l = a.LAINV;
  // Both bounds are tested because the array need not start at 1: two elements from 0 run from 0
  // to 1 and have no element 2.
  if (l.allocated() && l.size() >= 2 && l.lbound() <= 2 && l.ubound() >= 2 && l(2) != 0) return l(2);
  if (a.nnz > 0) return a.nnz;
  return 2;
}

// Sizes of the kind; false when the code is unknown or a size overflows.
bool kind_sizes(const AINV_MTX& a, i8& S, i8& T, const AMTX_SIZE_ARGS& args, bool& known) noexcept {
  // On a false return S or T may already hold a partial result, so the callers set both to 0;
  // `known` tells an unknown kind from an overflow.
  S = 0;
  T = 0;
  const i8 st = a.storage;
  known = AMTX_KIND_IS_SIZED(st);
  if (!known) return false;
  // Returns before the min_values and min_index floors below, so an unused entry has size 0
  // whatever they hold.
  if (st == storage_unused) return true;
  const bool rel = args.relative.value_or(true);

  if (!args.grow) {
    // Order N and non-zero count M, the extras added to or replacing the
    // entry's own.
    i8 N = a.nrow;
    // With nrow 10, extra_order 3 gives N = 13 when relative and N = 3 when not. The entry's own
    // nrow is not changed.
    if (args.extra_order) {
      N = *args.extra_order;
      if (rel && add_ov(N, a.nrow, N)) return false;
    }
    i8 M = a.nnz;
    if (args.extra_nnz) {
      M = *args.extra_nnz;
      if (rel && add_ov(M, a.nnz, M)) return false;
    }
    N = std::max<i8>(N, 0);
    M = std::max<i8>(M, 0);
    switch (st) {
      case storage_dense: {
        // N(N+1)/2 without overflowing the product
        i8 p = 0;
        // The even one of N and N + 1 is halved, so the division is exact: N = 4 gives 2 * 5 = 10,
        // N = 5 gives 5 * 3 = 15.
        if (N % 2 == 0 ? mul_ov(N / 2, N + 1, p) : mul_ov(N, (N + 1) / 2, p)) return false;
        S = p;
        break;
      }
      case storage_diagonal:
      case storage_vector: S = N; break;
      case storage_tridiagonal:
        // Keeps 2 * N within 8 bytes. N = 4 gives 7 values, and N = 0 gives 0 instead of -1.
        if (N > (i8{1} << 61)) return false;
        S = N > 0 ? 2 * N - 1 : 0;
        break;
      case storage_sparse:
        S = M;
        // The index array holds N row starts followed by M column indices: N = 3 and M = 5 need 8
        // places for 5 values.
        if (add_ov(N, M, T)) return false;
        break;
      case storage_fam:
      case storage_pval:
      case storage_spline:
        // Uses nrow itself, not N, so extra_order has no effect on these kinds.
        S = std::max<i8>(a.nrow, 0);
        T = length_of(a.LAINV);
        break;
      case storage_mbf: {
        i8 c = 0;
        // nnz + 1 values for each row: nrow 10 and nnz 2 give 30.
        if (add_ov(a.nnz, 1, c) || mul_ov(std::max<i8>(a.nrow, 0), std::max<i8>(c, 0), S)) return false;
        T = length_of(a.LAINV);
        break;
      }
      default:
        if (is_spatial(st)) {
          if (mul_ov(N, spatial_columns(a), S)) return false;
          T = 4;
        } else {  // user-defined residual section
          S = N;
          T = 2;
        }
    }
  } else {
    // Growth starts from the present array lengths, or from 0 when not relative; the extras for
    // order and non-zeros play no part here.
    const i8 S0 = rel ? length_of(a.AINV) : 0;
    const i8 T0 = rel ? length_of(a.LAINV) : 0;
    if (add_ov(S0, *args.grow, S)) return false;
    if (st == storage_sparse) {
      // With no index array yet, room for the row starts is added: nrow 10 and grow 100 give T =
      // 110 and S = 100.
      if (add_ov(T0 == 0 ? a.nrow : T0, *args.grow, T)) return false;
    } else if (is_table_kind(st)) {
      T = length_of(a.LAINV);
    } else if (is_spatial(st)) {
      T = 4;
    } else if (is_own_r(st)) {
      T = 2;
    }
  }
  S = std::max<i8>(S, 0);
  T = std::max<i8>(T, 0);
  // These floors are set by AMTX_SET_ARRAYS to the lengths it stored, so a later size request does
  // not fall below an array that was handed in.
  if (a.min_values > 0) S = std::max(S, a.min_values);
  if (a.min_index > 0) T = std::max(T, a.min_index);
  return true;
}

// A copy of `src` into a new array from 1 (or with src's bounds when
// keep_bounds); false when memory cannot be had.
template <class T>
bool copy_array(const fvector<T>& src, fvector<T>& dst, bool keep_bounds) {
  // An unallocated source is not a failure: the target becomes unallocated too.
  if (!src.allocated()) {
    dst.release();
    return true;
  }
  std::vector<T> v;
  // dst is replaced only after the new memory is there, so a failure leaves it as it was.
  if (!try_allocate_elements(v, src.size())) return false;
  std::copy(src.begin(), src.end(), v.begin());
  dst.adopt(std::move(v), keep_bounds ? src.lbound() : 1);
  return true;
}

// The first n elements of src (from its lower bound) into a new array from 1.
template <class T>
bool copy_head(const fvector<T>& src, i8 n, fvector<T>& dst) {
  std::vector<T> v;
  if (!try_allocate_elements(v, n)) return false;
  std::copy_n(src.begin(), static_cast<std::ptrdiff_t>(std::min(n, src.size())), v.begin());
  dst.adopt(std::move(v), 1);
  return true;
}

// The release after the move makes sure that src reports itself unallocated, whatever state the
// move left it in.
template <class A>
void take_over(A& dst, A& src) noexcept {
  dst = std::move(src);
  src.release();
}

// Copy of the first `cols` columns of a 2-row table into a new 2 x cols table
// from (1, 1); columns the source lacks are zero.
bool copy_pairs(const fmatrix<i8>& src, i8 cols, fmatrix<i8>& dst) {
  cols = std::max<i8>(cols, 0);
  std::vector<i8> v;
  if (!try_allocate_elements(v, 2 * cols)) return false;
  if (src.allocated()) {
    const i8 have = std::min(cols, src.columns());
    const i8 rows = std::min<i8>(2, src.rows());
    // The elements are stored column by column, so row i of column j (both from 0) lands at 2 * j
    // + i. The source's own lower bounds are added, so a table starting elsewhere still comes out
    // from (1, 1).
    for (i8 j = 0; j < have; ++j)
      for (i8 i = 0; i < rows; ++i)
        v[static_cast<std::size_t>(2 * j + i)] = src(src.rlbound() + i, src.clbound() + j);
  }
  dst.adopt(std::move(v), 2, cols, 1, 1);
  return true;
}

void alloc_failure(ERROR_HANDLER& eh, std::optional<i8> size) {
  EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = size});
}

}  // namespace

// ---------------------------------------------------------------------------
// Kinds

std::string AMTX_STORAGE_NAME(i8 storage) {
  switch (storage) {
    case storage_unused: return "storage_unused";
    case storage_dense: return "storage_dense";
    case storage_diagonal: return "storage_diagonal";
    case storage_tridiagonal: return "storage_tridiagonal";
    case storage_sparse: return "storage_sparse";
    case storage_vector: return "storage_vector";
    case storage_fam: return "storage_fam";
    case storage_pval: return "storage_pval";
    case storage_spline: return "storage_spline";
    case storage_mbf: return "storage_mbf";
    case storage_unknown: return "storage_unknown";
    default: return "NO IDEA";
  }
}

bool AMTX_IS_MATRIX_KIND(i8 storage) noexcept {
  // Codes -4 to 0 and storage_unknown stand for no matrix layout of their own; AMTX_MERGE and
  // AMTX_MATCHES let such a code give way to a real kind.
  return !(storage >= -4 && storage <= 0) && storage != storage_unknown;
}

bool AMTX_KIND_IS_SIZED(i8 storage) noexcept {
  // Must agree with the switch in kind_sizes: a kind added only here would fall into its default
  // branch and be sized as a user-defined residual section.
  switch (storage) {
    case storage_unused:
    case storage_dense:
    case storage_diagonal:
    case storage_tridiagonal:
    case storage_sparse:
    case storage_vector:
    case storage_fam:
    case storage_pval:
    case storage_spline:
    case storage_mbf: return true;
    default: return is_spatial(storage) || is_own_r(storage);
  }
}

// ---------------------------------------------------------------------------
// Sizes

bool AMTX_TRY_ARRAY_SIZES(const AINV_MTX& a, i8& value_size, i8& index_size, const AMTX_SIZE_ARGS& args) noexcept {
  bool known = false;
  const bool ok = kind_sizes(a, value_size, index_size, args, known);
  // Hides partial results: for a sparse entry S is already set when the sum for T overflows.
  if (!ok) value_size = index_size = 0;
  return ok;
}

void AINV_MTX_GET_ARRAY_SIZES(const AINV_MTX& a, ERROR_HANDLER& eh, i8& value_size, i8& index_size,
                              const AMTX_SIZE_ARGS& args) {
  MIV_ROUTINE(eh, "AINV_MTX::GET_ARRAY_SIZES");
  bool known = false;
  if (kind_sizes(a, value_size, index_size, args, known)) return;
  value_size = index_size = 0;
  if (!known) {
    EHT_ADD_MESSAGE(eh, {.message = "Unknown TYPE", .etype = ETYPE_INTERNAL, .iv = a.storage});
  } else {
    // Orders or counts so large that the sizes do not fit an 8-byte integer.
    EHT_ADD_MESSAGE(eh, {.message = "array sizes out of range, nrow = " + std::to_string(a.nrow) +
                                    ", nnz = " + std::to_string(a.nnz),
                         .etype = ETYPE_INTERNAL,
                         .iv = a.storage});
  }
}

// ---------------------------------------------------------------------------
// Finishing, clearing, resizing

void AMTX_FINISH_OFF(AINV_MTX& a, ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "AMTX_FINISH_OFF");
  // Empty arrays own no storage, so making them cannot fail.
  if (!a.NESTA.allocated()) {
    // The column count is reset with the table, so a count left over from earlier cannot describe
    // columns that are not there.
    a.nesta_cols = 0;
    a.NESTA.adopt({}, 2, 0, 1, 1);
  }
  if (!a.NESTR.allocated()) {
    a.nestr_cols = 0;
    a.NESTR.adopt({}, 2, 0, 1, 1);
  }
  if (!a.AINV.allocated()) a.AINV.adopt({}, 1);
  if (!a.LAINV.allocated()) a.LAINV.adopt({}, 1);
}

// Leaves min_values, min_index, aux_count, aux_flag and aux_switch as they are; AMTX_COPY_FROM,
// which clears first, assigns them from its source.
void AMTX_CLEAR(AINV_MTX& a) noexcept {
  a.storage = storage_unknown;
  a.from_weights = false;
  a.wts_offset = a.nrow = a.aux_int = a.LC4 = a.nnz = 0;
  a.nesta_cols = a.nestr_cols = a.forward_id = a.forward_offset = 0;
  a.logdet = 0.0;
  a.AINV.release();
  a.LAINV.release();
  a.NESTA.release();
  a.NESTR.release();
  a.name.reset();
  a.row_naming = 0;
  a.row_names.clear();
  a.named_rows = 0;
  a.extend_with_identity = false;
}

void AMTX_RESET_STORAGE(AINV_MTX& a, std::optional<bool> release) {
  // Only the order goes back to 0; kind, non-zero count and pair tables stay, and with release =
  // false the arrays keep their memory for reuse.
  a.nrow = 0;
  if (release.value_or(true)) {
    a.AINV.release();
    a.LAINV.release();
  }
}

void AMTX_RESIZE(AINV_MTX& a, ERROR_HANDLER& eh, i8 value_size, i8 index_size, const AMTX_RESIZE_ARGS& args) {
  MIV_ROUTINE(eh, "AMTX_RESIZE");
  const i8 Sc = length_of(a.AINV);
  const i8 Tc = length_of(a.LAINV);
  const bool exact = args.exact.value_or(false);
  const bool keep = args.keep.value_or(a.AINV.allocated());
  // Without a value array both arrays are due, whatever the index array holds. Otherwise a
  // non-exact request only grows: asking for 80 when 100 are held changes nothing, while an exact
  // request shrinks to 80.
  bool values_due = true;
  bool index_due = true;
  if (a.AINV.allocated()) {
    values_due = exact ? value_size != Sc : value_size > Sc;
    index_due = exact ? index_size != Tc : index_size > Tc;
  }
  if (values_due || index_due) {
    // What the kind holds now bounds what is carried over.
    i8 S0 = 0, T0 = 0;
    // The sizes follow storage, nrow and nnz as they stand now, which after AMTX_DEFINE are the
    // newly stored ones.
    AINV_MTX_GET_ARRAY_SIZES(a, eh, S0, T0);
    if (eh.terminate) return;
    if (values_due) {
      REALLOCATE_REAL_WP_1D(eh, a.AINV,
                            {.new_size = value_size, .keep = keep, .exact = exact, .keep_up_to = S0,
                             .fill = args.value_fill});
      if (eh.terminate) return;
      // The log-determinant belongs to the values; when there were none, or they were not kept,
      // the old number no longer describes the array.
      if (Sc == 0 || !keep) a.logdet = 0.0;
    }
    if (index_due) {
      REALLOCATE_INTEGER_I8B_1D(eh, a.LAINV,
                                {.new_size = index_size, .keep = keep, .exact = exact, .keep_up_to = T0,
                                 .fill = args.index_fill});
      if (eh.terminate) return;
    }
  }
  AMTX_FINISH_OFF(a, eh);
}

void AMTX_DEFINE(AINV_MTX& a, ERROR_HANDLER& eh, const AMTX_DEFINE_ARGS& args) {
  MIV_ROUTINE(eh, "AMTX_DEFINE");
  // Kind and count are stored first because the sizes below depend on them. extra_nnz only makes
  // room: with nnz 5 and extra_nnz 3 a sparse entry gets 8 value places and nnz stays 5.
  if (args.storage) a.storage = *args.storage;
  if (args.nnz) a.nnz = *args.nnz;
  i8 S = 0, T = 0;
  AINV_MTX_GET_ARRAY_SIZES(
      a, eh, S, T,
      {.grow = args.grow, .extra_nnz = args.extra_nnz, .extra_order = args.extra_order, .relative = args.relative});
  if (!eh.terminate)
    AMTX_RESIZE(a, eh, S, T,
                {.exact = args.exact.value_or(false), .keep = args.keep.value_or(true),
                 .index_fill = args.index_fill, .value_fill = args.value_fill});
  if (!a.name) a.name = "<UNKNOWN>";
}

// ---------------------------------------------------------------------------
// Arrays handed in

namespace {

// One array of AMTX_SET_ARRAYS: n is the length to store (at most the given
// array's length).  Returns false after recording an allocation failure.
template <class T>
bool store_array(ERROR_HANDLER& eh, fvector<T>& target, fvector<T>& given, i8 n, bool move) {
  const i8 len = length_of(given);
  // The whole array keeps its own bounds and can be moved without copying; a shortened one has to
  // be copied and then starts at 1.
  if (n == len) {
    if (move) {
      take_over(target, given);
    } else if (!copy_array(given, target, true)) {
      alloc_failure(eh, n);
      return false;
    }
    return true;
  }
  // A shorter copy from 1.  Whatever the entry held before is replaced.
  target.release();
  if (!copy_head(given, n, target)) {
    alloc_failure(eh, n);
    return false;
  }
  // The given array is emptied only after the copy has succeeded, so on a failure the caller still
  // has its data.
  if (move) given.release();
  return true;
}

}  // namespace

void AMTX_SET_ARRAYS(AINV_MTX& a, ERROR_HANDLER& eh, const AMTX_SET_ARRAYS_ARGS& args) {
  MIV_ROUTINE(eh, "AMTX_SET_ARRAYS");
  // Moving is the default: unless move is false, the caller's arrays are unallocated after a
  // successful call.
  const bool move = args.move.value_or(true);
  i8 S = 0, T = 0;
  if (args.fit.value_or(true)) {
    AINV_MTX_GET_ARRAY_SIZES(a, eh, S, T, {.relative = false});
    if (eh.terminate) return;
  }
  if (args.values) {
    const i8 len = length_of(*args.values);
    // S = 0 means no limit, either because fit is off or because the kind has no size. For a
    // diagonal entry of order 10, 12 given values are cut to 10, while 8 are stored as 8 without
    // padding.
    S = S == 0 ? len : std::min(S, len);
    if (!store_array(eh, a.AINV, *args.values, S, move)) return;
    // Recorded after storing, so the floor is the length really held and not the length offered.
    a.min_values = length_of(a.AINV);
  }
  if (args.index) {
    const i8 len = length_of(*args.index);
    T = T == 0 ? len : std::min(T, len);
    if (!store_array(eh, a.LAINV, *args.index, T, move)) return;
    a.min_index = length_of(a.LAINV);
  }
  if (args.logdet) a.logdet = *args.logdet;
}

void AINV_MTX_TYPE_CREATE(AINV_MTX& a, ERROR_HANDLER& eh, i8 storage, const AMTX_CREATE_ARGS& args) {
  MIV_ROUTINE(eh, "AINV_MTX_TYPE::CREATE");
  a = AINV_MTX{};
  a.storage = storage;
  // Only these four kinds can be created here; any other records the message and returns with the
  // kind set but without arrays or name.
  switch (storage) {
    case storage_sparse:
      a.nrow = args.nrow.value_or(0);
      if (args.nnz) a.nnz = *args.nnz;
      break;
    case storage_diagonal:
    case storage_dense:
    case storage_vector: a.nrow = args.nrow.value_or(0); break;
    default:
      EHT_ADD_MESSAGE(eh, {.message = "unknow handled", .etype = ETYPE_INTERNAL, .iv = storage});
      return;
  }
  if (args.aux_int) a.aux_int = *args.aux_int;
  // Anything handed in takes precedence: allocate counts only when logdet, values and index are
  // all absent.
  if (args.logdet || args.values || args.index) {
    AMTX_SET_ARRAYS(a, eh,
                    {.logdet = args.logdet, .values = args.values, .index = args.index, .move = args.move,
                     .fit = args.fit});
  } else if (args.allocate.value_or(false)) {
    AMTX_DEFINE(a, eh, {.relative = false});
  }
  if (eh.terminate) return;
  // Comes last because AMTX_DEFINE may already have put in the placeholder name, which a given
  // name must replace.
  if (args.name)
    a.name = *args.name;
  else if (!a.name)
    a.name = "<UNKNOWN>";
}

// ---------------------------------------------------------------------------
// Copying, merging, matching

void AMTX_COPY_FROM(AINV_MTX& a, ERROR_HANDLER& eh, AINV_MTX& source, std::optional<bool> move_opt) {
  MIV_ROUTINE(eh, "AMTX_COPY_FROM");
  // Copying an entry onto itself would otherwise clear the source before it is read.
  if (&a == &source) return;
  const bool move = move_opt.value_or(false);
  AMTX_CLEAR(a);
  if (source.name) {
    a.name = source.name;
    if (move) source.name.reset();
  }
  a.storage = source.storage;
  a.nrow = source.nrow;
  a.aux_int = source.aux_int;
  a.LC4 = source.LC4;
  a.nnz = source.nnz;
  a.from_weights = source.from_weights;
  a.wts_offset = source.wts_offset;
  a.aux_count = source.aux_count;
  a.aux_flag = source.aux_flag;
  a.aux_switch = source.aux_switch;
  a.logdet = source.logdet;

  if (source.LAINV.allocated()) {
    // A moved array keeps its lower bound, a copied one is renumbered from 1, so a source starting
    // at 0 differs between the two ways.
    if (move) {
      take_over(a.LAINV, source.LAINV);
    } else if (!copy_array(source.LAINV, a.LAINV, false)) {
      alloc_failure(eh, source.LAINV.size());
      return;
    }
  }
  a.min_index = source.min_index;
  if (source.AINV.allocated()) {
    if (move) {
      take_over(a.AINV, source.AINV);
    } else if (!copy_array(source.AINV, a.AINV, false)) {
      alloc_failure(eh, source.AINV.size());
      return;
    }
  }
  a.min_values = source.min_values;

  a.nesta_cols = source.nesta_cols;
  if (source.NESTA.allocated()) {
    if (move) {
      // After a move the source's count goes to 0 with its table; its other numbers, such as nrow
      // and nnz, stay. A copy is made nesta_cols wide, whatever the width of the source table.
      take_over(a.NESTA, source.NESTA);
      source.nesta_cols = 0;
    } else if (!copy_pairs(source.NESTA, a.nesta_cols, a.NESTA)) {
      alloc_failure(eh, a.nesta_cols);
      return;
    }
  }
  a.nestr_cols = source.nestr_cols;
  if (source.NESTR.allocated()) {
    if (move) {
      take_over(a.NESTR, source.NESTR);
      source.nestr_cols = 0;
    } else if (!copy_pairs(source.NESTR, a.nestr_cols, a.NESTR)) {
      alloc_failure(eh, a.nestr_cols);
      return;
    }
  }
  // For other kinds the forwarding fields keep the 0 that AMTX_CLEAR gave them.
  if (a.storage == storage_deferred) {
    a.forward_id = source.forward_id;
    a.forward_offset = source.forward_offset;
  }
}

void AMTX_MERGE(AINV_MTX& a, AINV_MTX& other) {
  if (&a == &other) return;
  // The other entry's name wins unless it is missing or blank; a nameless entry takes whatever the
  // other has.
  if ((other.name && !is_blank(*other.name)) || !a.name) {
    a.name = std::move(other.name);
    other.name.reset();
  }
  // A real matrix kind is replaced only by another real one, so merging in an entry that merely
  // carries a placeholder code does not lose the layout.
  if (a.storage == storage_unknown || a.storage == storage_unused || AMTX_IS_MATRIX_KIND(other.storage))
    a.storage = other.storage;
  // 0 means not given: merging nrow 0 into an entry of order 10 leaves 10.
  if (other.nrow != 0) a.nrow = other.nrow;
  if (other.aux_int != 0) a.aux_int = other.aux_int;
  if (other.LC4 != 0) a.LC4 = other.LC4;
  if (other.nnz != 0) a.nnz = other.nnz;
  if (other.from_weights) {
    a.from_weights = true;
    a.wts_offset = other.wts_offset;
  }
  a.aux_count = other.aux_count;
  a.aux_flag = other.aux_flag;
  a.aux_switch = other.aux_switch;
  // Only allocated arrays replace what is here, and the floor travels with its array so that later
  // sizes fit the one now held.
  if (other.LAINV.allocated()) {
    take_over(a.LAINV, other.LAINV);
    a.min_index = other.min_index;
  }
  if (other.AINV.allocated()) {
    take_over(a.AINV, other.AINV);
    a.min_values = other.min_values;
  }
  if (other.NESTA.allocated()) {
    take_over(a.NESTA, other.NESTA);
    a.nesta_cols = other.nesta_cols;
  }
  if (other.NESTR.allocated()) {
    take_over(a.NESTR, other.NESTR);
    a.nestr_cols = other.nestr_cols;
  }
}

bool AMTX_MATCHES(const AINV_MTX& a, const AINV_MTX& other) noexcept {
  if (a.storage == storage_deferred)
    return a.forward_id == other.forward_id && a.forward_offset == other.forward_offset;
  // A placeholder code on either side agrees with every kind, just as an order of 0 agrees with
  // every order below.
  const bool kinds = a.storage == other.storage || !AMTX_IS_MATRIX_KIND(a.storage) ||
                     !AMTX_IS_MATRIX_KIND(other.storage);
  const bool orders = a.nrow == 0 || other.nrow == 0 || a.nrow == other.nrow;
  // Contents are not compared. Two entries match when no array is present on both sides, so
  // AMTX_MERGE can join them without one array replacing another.
  const bool arrays = !(a.LAINV.allocated() && other.LAINV.allocated()) &&
                      !(a.AINV.allocated() && other.AINV.allocated()) &&
                      !(a.NESTA.allocated() && other.NESTA.allocated()) &&
                      !(a.NESTR.allocated() && other.NESTR.allocated());
  return kinds && orders && arrays;
}

// ---------------------------------------------------------------------------
// Dump

namespace {

struct EditDescriptor {
  char kind = 'F';  // F, E, G or I
  int width = 12;
  int decimals = 5;
};

// Fw.d, Ew.d, ESw.d, Gw.d or Iw (brackets and case ignored); anything else
// falls back to the given default.
EditDescriptor parse_descriptor(std::string_view text, EditDescriptor def) {
  std::string s;
  for (char c : text)
    if (c != '(' && c != ')' && c != ' ') s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (s.empty()) return def;
  EditDescriptor d;
  std::size_t p = 1;
  d.kind = s[0];
  // ES and EN skip both letters but keep the kind E, so "(es12.4)" is read as E with width 12 and
  // 4 decimals.
  if (s.rfind("ES", 0) == 0 || s.rfind("EN", 0) == 0) p = 2;
  if (d.kind != 'F' && d.kind != 'E' && d.kind != 'G' && d.kind != 'I') return def;
  int w = 0, dd = 0;
  bool dot = false, any = false;
  for (; p < s.size(); ++p) {
    const char c = s[p];
    if (c == '.' && !dot) {
      dot = true;
    } else if (c >= '0' && c <= '9') {
      (dot ? dd : w) = (dot ? dd : w) * 10 + (c - '0');
      any = true;
      // Besides refusing odd widths, the limits keep the text within the buffer of fmt_real: a
      // double has at most 309 digits before the point, plus point, sign and 100 decimals.
      if (w > 200 || dd > 100) return def;
    } else {
      return def;
    }
  }
  if (!any || w == 0) return def;
  d.width = w;
  d.decimals = dot ? dd : 0;
  return d;
}

std::string fit_field(std::string s, int w) {
  // A number too wide for its field becomes asterisks, as in Fortran output: 12345 with width 4
  // prints ****. This keeps the columns aligned.
  if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

std::string fmt_real(wp v, const EditDescriptor& d) {
  char buf[512];
  const char* f = d.kind == 'E' ? "%.*E" : d.kind == 'G' ? "%.*G" : "%.*f";
  std::snprintf(buf, sizeof buf, f, d.decimals, v);
  return fit_field(buf, d.width);
}

std::string fmt_int(i8 v, const EditDescriptor& d) { return fit_field(std::to_string(v), d.width); }

class DumpWriter {
 public:
  // A per_line below 1 becomes 10, which also keeps the remainder in values() from dividing by 0.
  DumpWriter(std::ostream& os, i8 indent, i8 per_line) : os_(os), pad_(static_cast<std::size_t>(indent), ' '),
                                                          per_line_(per_line < 1 ? 10 : per_line) {}
  void line(const std::string& s) { os_ << pad_ << s << '\n'; }
  template <class T, class F>
  void values(const fvector<T>& v, i8 from, F fmt) {
    // Values collect in one row until per_line is reached: 23 values at 10 per line give rows of
    // 10, 10 and 3.
    std::string row;
    i8 n = 0;
    for (i8 i = from; i <= v.ubound(); ++i) {
      row += fmt(v(i));
      if (++n % per_line_ == 0) {
        line(row);
        row.clear();
      }
    }
    if (!row.empty()) line(row);
  }

 private:
  std::ostream& os_;
  std::string pad_;
  i8 per_line_;
};

// An empty label is the signal on which AMTX_DUMP prints "Unknown type"; storage_unused ends there
// as well.
std::string dump_label(i8 st) {
  switch (st) {
    case storage_dense: return "dense (";
    case storage_diagonal: return "diagonal (";
    case storage_tridiagonal: return "tri-diagonal (";
    case storage_sparse: return "sparse (";
    case storage_vector: return "vector (";
    case storage_fam: return "FAM (";
    case storage_pval: return "PVAL (";
    case storage_spline: return "SPLINE (";
    case storage_mbf: return "MBF (";
    default:
      if (is_spatial(st)) return "diggle (";
      if (is_own_r(st)) return "??? (";
      return "";
  }
}

}  // namespace

void AMTX_DUMP(const AINV_MTX& a, const AMTX_DUMP_ARGS& args) {
  std::ostream& os = args.out ? *args.out : std::cout;
  const EditDescriptor rf = parse_descriptor(args.real_format.value_or("F12.5"), EditDescriptor{'F', 12, 5});
  const EditDescriptor inf = parse_descriptor(args.int_format.value_or("I5"), EditDescriptor{'I', 5, 0});
  auto rfmt = [&](wp v) { return fmt_real(v, rf); };
  auto ifmt = [&](i8 v) { return fmt_int(v, inf); };
  DumpWriter w(os, args.indent.value_or(0), args.per_line.value_or(10));
  const std::string title = args.title.value_or("AINV matrix");
  w.line(title + "...");

  if (a.name)
    w.line(*a.name + ":");
  else
    w.line(args.id ? "AINV Matrix " + std::to_string(*args.id) + ":" : std::string("AINV Matrix:"));

  const i8 st = a.storage;
  if (st == storage_unknown) {
    w.line("unknown");
  } else if (st == storage_deferred) {
    w.line("DEFERRED (" + std::to_string(st) + ")");
    w.line("Data in matrix ID =" + ifmt(a.forward_id));
    w.line("at offset         =" + ifmt(a.forward_offset));
  } else {
    if (a.AINV.allocated()) w.line("AINV actual size  : " + std::to_string(a.AINV.size()));
    if (a.LAINV.allocated()) w.line("LAINV actual size : " + std::to_string(a.LAINV.size()));
    if (a.NESTA.allocated())
      w.line("NESTA actual size : " + std::to_string(a.NESTA.rows()) + " x " + std::to_string(a.NESTA.columns()));
    if (a.NESTR.allocated())
      w.line("NESTR actual size : " + std::to_string(a.NESTR.rows()) + " x " + std::to_string(a.NESTR.columns()));
    const std::string label = dump_label(st);
    if (label.empty()) {
      w.line("Unknown type: " + std::to_string(st));
    } else {
      std::string kind = label + std::to_string(st) + "), nrow = " + std::to_string(a.nrow);
      if (st == storage_sparse) kind += ", number of non-zero values = " + std::to_string(a.nnz);
      w.line(kind);
      if (is_table_kind(st)) {
        w.line("AINV (" + std::to_string(length_of(a.AINV)) + "):");
        if (a.AINV.allocated()) w.values(a.AINV, a.AINV.lbound(), rfmt);
        w.line("LAINV (" + std::to_string(length_of(a.LAINV)) + "):");
        if (a.LAINV.allocated()) {
          i8 first = a.LAINV.lbound();
          while (first <= a.LAINV.ubound() && a.LAINV(first) == 0) ++first;
          // Leading zeros are replaced by a note: 0, 0, 5 from position 1 is announced as starting
          // at position 3. An array of zeros alone prints neither note nor values.
          if (first > a.LAINV.lbound() && first <= a.LAINV.ubound()) {
            w.line("starting at position " + std::to_string(first));
            w.line("(all values prior to this are zero)");
          }
          if (first <= a.LAINV.ubound()) w.values(a.LAINV, first, ifmt);
        }
      } else {
        w.line("AINV:");
        if (a.AINV.allocated()) w.values(a.AINV, a.AINV.lbound(), rfmt);
        if (st == storage_sparse && a.LAINV.allocated()) {
          // Row starts first, then the column indices.
          const i8 nstarts = std::clamp<i8>(a.nrow, 0, a.LAINV.size());
          // nrow is first limited to the length of LAINV, so the split stays inside the array even
          // when it is shorter than the order: nrow 3 and 8 elements give 3 starts and 5 column
          // indices.
          fvector<i8> starts(std::vector<i8>(a.LAINV.begin(), a.LAINV.begin() + nstarts), 1);
          fvector<i8> cols(std::vector<i8>(a.LAINV.begin() + nstarts, a.LAINV.end()), 1);
          w.line("Row starts:");
          w.values(starts, 1, ifmt);
          w.line("LAINV:");
          w.values(cols, 1, ifmt);
        } else {
          w.line("LAINV:");
          if (a.LAINV.allocated()) w.values(a.LAINV, a.LAINV.lbound(), ifmt);
        }
        if (st == storage_dense && a.LC4 != 0) w.line("LC4 set to " + std::to_string(a.LC4));
      }
    }
  }

  w.line(std::string("is made up of weights : ") + (a.from_weights ? "T" : "F"));
  if (a.from_weights) w.line("    offset into wts : " + std::to_string(a.wts_offset));
  if (a.AINV.allocated()) {
    // A private handler lets the size check fail without adding messages to the run; they are
    // listed in the dump instead.
    ERROR_HANDLER local;
    i8 S = 0, T = 0;
    AINV_MTX_GET_ARRAY_SIZES(a, local, S, T);
    // Negative when the array is shorter than its kind needs. After a failed size check S is 0,
    // and the whole length is shown.
    w.line("Storage is oversized by: " + std::to_string(a.AINV.size() - S));
    if (local.n_messages > 0) {
      w.line("something went wrong:");
      for (i8 i = 1; i <= local.n_messages; ++i) w.line("  " + local.message(i).message);
    }
  }
  w.line("..." + title);
  os.flush();
}

}  // namespace miv
