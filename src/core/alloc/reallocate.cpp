/*
 * Decides the new upper bound of a growable array, obtains storage for it and moves over whatever
 * contents are to survive. An in-place call turns the current shape into an upper bound, lets the
 * size rule pick the new one and flag a reallocation, then calls the allocating routine of its
 * element type through a function pointer or lambda. Without keeping, the array itself is released
 * and refilled. When keeping, a second array is allocated, filled and copied into, then moved over
 * the old one, so callers must test eh.terminate before using the result.
 */
#include "core/alloc/reallocate.hpp"

#include <cstdlib>
#include <type_traits>

#include "core/alloc/huge_pages.hpp"
#include "core/base/ftext.hpp"

namespace miv {
namespace {

// Ends of the range that the saturating helpers clamp to. I8_MAX also serves out_2d as the mark of
// an element total that cannot be represented.
constexpr i8 I8_MAX = std::numeric_limits<i8>::max();
constexpr i8 I8_MIN = std::numeric_limits<i8>::min();

// An overflowing product has two nonzero factors, so their signs alone tell which end of the range
// it ran past.
i8 sat_mul(i8 a, i8 b) noexcept {
  i8 r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? I8_MIN : I8_MAX;
  return r;
}
// Addition overflows only when both operands have the same sign, so the sign of b picks the end to
// clamp to.
i8 sat_add(i8 a, i8 b) noexcept {
  i8 r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? I8_MAX : I8_MIN;
  return r;
}
// Subtracting a negative b can only overflow upwards and subtracting a positive one only
// downwards, hence the test on b is the reverse of the one in sat_add.
i8 sat_sub(i8 a, i8 b) noexcept {
  i8 r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? I8_MAX : I8_MIN;
  return r;
}

// Number of elements between two bounds: max(0, upper - lower + 1).
i8 extent_of(i8 lower, i8 upper) noexcept {
  if (upper < lower) return 0;
  // Bounds -2 and 5 give 5 + 2 + 1 = 8 elements. With extreme bounds the result stays at I8_MAX
  // instead of wrapping to a small or negative extent.
  return sat_add(sat_sub(upper, lower), 1);
}

// Upper bound as the size rule sees it: -1 unallocated, 0 no elements.
i8 rule_size(bool allocated, i8 lower, i8 count) noexcept {
  if (!allocated) return -1;
  // Lower bound 3 with 4 elements gives 6. An empty array gives 0 whatever its lower bound, so the
  // rule can tell it from an unallocated one.
  return count > 0 ? lower + count - 1 : 0;
}

// `initial` is the size of an unallocated dimension for which neither a size nor a front index was
// given; `slack` is how far a target may fall below the current size before growth mode shrinks
// the array.
struct RuleConstants {
  i8 initial;
  i8 slack;
};

RuleConstants rule_constants(const REALLOCATE_NEW_SIZE_ARGS& a) noexcept {
  if (!a.matrix.value_or(false)) return {REALLOCATE_VECTOR_INITIAL_SIZE, REALLOCATE_VECTOR_SLACK};
  // The other dimension is positive and stays as it is, so this one behaves like a vector whose
  // elements are whole lines of length c.
  if (a.other_requested && a.other_current && *a.other_requested > 0 && *a.other_requested == *a.other_current) {
    const i8 c = *a.other_requested;
    // The vector constants are shared out over the line length: c = 4 gives 128 / 4 = 32 and 16384
    // / 4 = 4096. The limits 15 and 128 are where the quotients come down to the matrix constants
    // (128 / 15 = 8, 16384 / 128 = 128), so there is no jump and neither quotient reaches zero.
    return {c < 15 ? REALLOCATE_VECTOR_INITIAL_SIZE / c : REALLOCATE_MATRIX_INITIAL_SIZE,
            c < 128 ? REALLOCATE_VECTOR_SLACK / c : REALLOCATE_MATRIX_SLACK};
  }
  return {REALLOCATE_MATRIX_INITIAL_SIZE, REALLOCATE_MATRIX_SLACK};
}

// Grown size: factor * current, lowered to the cap, but never below `floor`.
i8 grown_size(i8 factor, i8 current, std::optional<i8> cap, i8 floor) noexcept {
  // With factor 2, current 100 and cap 150 the result is 150. If the floor is 120 and the cap 110,
  // the floor wins and the result is 120. A negative product counts as 0, which also leaves the
  // floor.
  i8 g = std::max<i8>(0, sat_mul(factor, current));
  if (cap && *cap < g) g = *cap;
  return std::max(g, floor);
}

}  // namespace

// ---------------------------------------------------------------------------
// Size rule

i8 REALLOCATE_NEW_SIZE(bool& reallocate, i8 current, const REALLOCATE_NEW_SIZE_ARGS& a) noexcept {
  const i8 k = a.growth_factor.value_or(REALLOCATE_DEFAULT_GROWTH_FACTOR);
  const RuleConstants rc = rule_constants(a);
  // An unallocated dimension takes its size directly from the arguments; growth factor, cap and
  // exact play no part here.
  if (current < 0) {
    reallocate = true;
    if (a.requested) return *a.requested;
    // Front index -2 gives 3, room for indices -2 to 0. I8_MIN is handled apart because its
    // absolute value does not fit in i8.
    if (a.front_index) return *a.front_index == I8_MIN ? I8_MAX : sat_add(std::abs(*a.front_index), 1);
    return rc.initial;
  }
  if (!a.requested && !a.front_index) {
    // A call without a size grows an allocated dimension by the factor.  The
    // cap bounds the growth; it never shrinks the array.
    reallocate = true;
    // The current size is the floor, so a cap below it returns the current size unchanged, though
    // `reallocate` is still set.
    return grown_size(k, current, a.cap, current);
  }
  i8 target = 0;
  if (a.requested) {
    target = *a.requested;
  } else if (*a.front_index > 0) {
    target = current;
  } else {
    // Front index -2 on a current size of 5 gives 5 + 2 + 1 = 8: three new places in front. Front
    // index 0 adds one place.
    target = sat_add(sat_sub(current, *a.front_index), 1);
  }
  // Exact mode asks for a reallocation even if the target equals the current size; the in-place
  // routines rely on this to refill an array of unchanged size.
  if (a.exact.value_or(true)) {
    reallocate = true;
    return target;
  }
  if (target > current) {
    // The cap limits the spare room only: never less than was asked for.
    reallocate = true;
    return grown_size(k, current, a.cap, target);
  }
  // With slack 16384 and current 20000, a target of 5000 keeps 20000 because 21384 reaches it,
  // while a target of 3000 shrinks to 3000 because 19384 does not. `reallocate` is left alone
  // rather than cleared, since the caller may already have set it for another reason.
  if (a.no_shrink.value_or(false) || sat_add(target, rc.slack) >= current) return current;
  reallocate = true;
  return target;
}

void REALLOCATE_NEW_SIZE_2D(bool allocated, bool& reallocate, bool& no_shrink, i8& new_rows, i8 current_rows,
                            std::optional<i8> requested_rows, i8* new_columns, i8 current_columns,
                            std::optional<i8> requested_columns, const REALLOCATE_NEW_SIZE_2D_ARGS& a) noexcept {
  // Both applications of the rule can only raise this flag, so a change wanted by the rows
  // survives a column result that wants none.
  reallocate = !allocated;
  no_shrink = allocated && a.keep.value_or(false);
  const bool both = new_columns != nullptr;
  // The rule gets the old and the requested column size to see whether the columns stay unchanged.
  // Without new_columns the rows are sized with the vector constants.
  new_rows = REALLOCATE_NEW_SIZE(reallocate, current_rows,
                                 {.no_shrink = no_shrink,
                                  .requested = requested_rows,
                                  .exact = a.exact,
                                  .growth_factor = a.growth_factor,
                                  .matrix = both,
                                  .other_current = current_columns,
                                  .other_requested = requested_columns,
                                  .front_index = a.front_rows,
                                  .cap = a.max_rows});
  if (both) {
    *new_columns = REALLOCATE_NEW_SIZE(reallocate, current_columns,
                                       {.no_shrink = no_shrink,
                                        .requested = requested_columns,
                                        .exact = a.exact,
                                        .growth_factor = a.growth_factor,
                                        .matrix = true,
                                        .other_current = current_rows,
                                        .other_requested = requested_rows,
                                        .front_index = a.front_columns,
                                        .cap = a.max_columns});
  }
}

// ---------------------------------------------------------------------------
// Allocating routines

namespace {

// The old storage goes first, so old and new never exist together, and the array is unallocated on
// either early return. The failure value is the upper bound, not the element count.
template <class T>
void out_1d(ERROR_HANDLER& eh, fvector<T>& a, i8 upper, std::optional<i8> lower_opt, const char* name) {
  a.release();
  MIV_ROUTINE(eh, name);
  if (eh.terminate) return;
  const i8 lower = lower_opt.value_or(1);
  std::vector<T> v;
  if (!try_allocate_on_huge_pages(v, extent_of(lower, upper))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = upper});
    return;
  }
  a.adopt(std::move(v), lower);
}

template <class T>
void out_2d(ERROR_HANDLER& eh, fmatrix<T>& a, i8 row_upper, i8 column_upper, i8 row_lower, i8 column_lower,
            const char* name) {
  a.release();
  MIV_ROUTINE(eh, name);
  if (eh.terminate) return;
  const i8 nr = extent_of(row_lower, row_upper);
  const i8 nc = extent_of(column_lower, column_upper);
  std::vector<T> v;
  // The quotient test finds an overflow before multiplying, and nr != 0 guards the division. With
  // 2^32 rows and 2^32 columns, I8_MAX / nr is 2^31 - 1, less than nc, so the total becomes I8_MAX
  // and the request is refused without trying to allocate.
  const i8 total = (nr != 0 && nc > I8_MAX / nr) ? I8_MAX : nr * nc;
  if (total == I8_MAX || !try_allocate_on_huge_pages(v, total)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = row_upper});
    return;
  }
  a.adopt(std::move(v), nr, nc, row_lower, column_lower);
}

// Builds the texts in a local vector and adopts it last, so `a` is untouched when false is
// returned. Negative counts and lengths are taken as 0.
bool allocate_texts(text_vector_base& a, i8 count, i8 length) {
  std::vector<std::string> v;
  if (count < 0) count = 0;
  if (length < 0) length = 0;
  // The bytes announced per text include its characters, not only the string object, so that the
  // permission check sees roughly the full request.
  const auto per = sizeof(std::string) + static_cast<std::size_t>(length);
  if (!try_allocate_elements(v, count, per)) return false;
  try {
    // Each assign may allocate on its own, so memory can still run out after the vector itself was
    // obtained.
    for (auto& s : v) s.assign(static_cast<std::size_t>(length), ' ');
  } catch (const std::bad_alloc&) {
    return false;
  }
  a.adopt(std::move(v), length);
  return true;
}

}  // namespace

// The typed routines differ only in element type and in the name under which a failure is
// recorded, which must match the routine.
void REALLOCATE_REAL_WP_1D_OUT(ERROR_HANDLER& eh, fvector<wp>& a, i8 upper, std::optional<i8> lower) {
  out_1d(eh, a, upper, lower, "REALLOCATE_REAL_WP_1D_OUT");
}
void REALLOCATE_REAL_RP_1D_OUT(ERROR_HANDLER& eh, fvector<sp>& a, i8 upper, std::optional<i8> lower) {
  out_1d(eh, a, upper, lower, "REALLOCATE_REAL_RP_1D_OUT");
}
void REALLOCATE_INTEGER_I8B_1D_OUT(ERROR_HANDLER& eh, fvector<i8>& a, i8 upper, std::optional<i8> lower) {
  out_1d(eh, a, upper, lower, "REALLOCATE_INTEGER_I8B_1D_OUT");
}
void REALLOCATE_INTEGER_I4B_1D_OUT(ERROR_HANDLER& eh, fvector<i4>& a, i8 upper, std::optional<i8> lower) {
  out_1d(eh, a, upper, lower, "REALLOCATE_INTEGER_I4B_1D_OUT");
}
void REALLOCATE_INTEGER_I2B_1D_OUT(ERROR_HANDLER& eh, fvector<i2>& a, i8 upper, std::optional<i8> lower) {
  out_1d(eh, a, upper, lower, "REALLOCATE_INTEGER_I2B_1D_OUT");
}
void REALLOCATE_REAL_WP_2D_OUT(ERROR_HANDLER& eh, fmatrix<wp>& a, i8 row_upper, i8 column_upper, i8 row_lower,
                               i8 column_lower) {
  out_2d(eh, a, row_upper, column_upper, row_lower, column_lower, "REALLOCATE_REAL_WP_2D_OUT");
}
void REALLOCATE_INTEGER_I8B_2D_OUT(ERROR_HANDLER& eh, fmatrix<i8>& a, i8 row_upper, i8 column_upper, i8 row_lower,
                                   i8 column_lower) {
  out_2d(eh, a, row_upper, column_upper, row_lower, column_lower, "REALLOCATE_INTEGER_I8B_2D_OUT");
}
void REALLOCATE_INTEGER_I4B_2D_OUT(ERROR_HANDLER& eh, fmatrix<i4>& a, i8 row_upper, i8 column_upper, i8 row_lower,
                                   i8 column_lower) {
  out_2d(eh, a, row_upper, column_upper, row_lower, column_lower, "REALLOCATE_INTEGER_I4B_2D_OUT");
}

void REALLOCATE_CHARACTER_FIXED_1D_OUT(ERROR_HANDLER& eh, fixed_text_vector& a, i8 count) {
  a.release();
  MIV_ROUTINE(eh, "REALLOCATE_CHARACTER_FIXED_1D_OUT");
  if (eh.terminate) return;
  // The declared length can still be read here because release() drops the texts but leaves the
  // length.
  if (!allocate_texts(a, count, a.length())) EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = count});
}

// The missing test of eh.terminate is relied on by inplace_text, which checks for allocated
// storage as well as for the flag.
void REALLOCATE_CHARACTER_VARIABLE_1D_OUT(ERROR_HANDLER& eh, variable_text_vector& a, i8 count, i8 element_length) {
  a.release();
  MIV_ROUTINE(eh, "REALLOCATE_CHARACTER_VARIABLE_1D_OUT");
  if (!allocate_texts(a, count, element_length)) EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = count});
}

// ---------------------------------------------------------------------------
// In-place routines

namespace {

// Fresh storage is value-initialised: a whole-number fill of zero is there
// already, and writing it again would be one more pass over a block that
// may be far larger than the caches (a real zero fill is still written: -0.0
// differs from the fresh storage).
template <class T>
bool fill_over_fresh_storage(const std::optional<T>& fill) {
  // An absent fill also gives false, and the new elements then keep their value-initialised
  // contents.
  return fill && !(std::is_integral_v<T> && *fill == T{});
}

// A function pointer carries no default arguments, so the lower bound is always passed explicitly.
template <class T>
using out_1d_fn = void (*)(ERROR_HANDLER&, fvector<T>&, i8, std::optional<i8>);

// Resizes one vector: size rule, then either replacement in place or a filled copy that takes over
// from the old vector. The shift is written on each successful path but not after a failed
// allocation.
template <class T>
void inplace_1d(ERROR_HANDLER& eh, fvector<T>& a, const REALLOCATE_1D_ARGS<T>& o, out_1d_fn<T> out) {
  const bool was_allocated = a.allocated();
  const i8 current = rule_size(was_allocated, a.lbound(), a.size());
  const bool keep = was_allocated && o.keep.value_or(false);
  const i8 lb = o.lower_bound.value_or(1);
  // Room requested at the front implies that the old contents move to the end, unless the caller
  // says otherwise.
  const bool align = o.align_end.value_or(o.front_index.has_value());

  bool reallocate = false;
  const i8 new_size = REALLOCATE_NEW_SIZE(reallocate, current,
                                          {.no_shrink = keep,
                                           .requested = o.new_size,
                                           .exact = o.exact,
                                           .growth_factor = o.growth_factor,
                                           .front_index = o.front_index,
                                           .cap = o.max_size});
  // A different lower bound forces new storage even where the rule would keep the size. An empty
  // vector counts as having lower bound 1.
  if (was_allocated && (a.size() > 0 ? a.lbound() : 1) != lb) reallocate = true;
  // Reached only in growth mode, when the request fits the current size. The fill is not applied
  // then: elements keep what they hold.
  if (!reallocate) {
    if (o.shift) *o.shift = 0;
    return;
  }

  const bool fill_needed = fill_over_fresh_storage(o.fill);
  // This branch also serves an unallocated vector for which keep was given, as there is nothing to
  // copy.
  if (!keep) {
    out(eh, a, new_size, lb);
    if (eh.terminate) return;
    if (fill_needed) std::fill(a.begin(), a.end(), *o.fill);
    if (o.shift) *o.shift = 0;
    return;
  }

  // Keeping: the new storage is obtained first; on failure the old array
  // stays exactly as it was.
  fvector<T> fresh;
  out(eh, fresh, new_size, lb);
  if (eh.terminate) return;
  // The whole new vector is filled before copying, so places that receive no old element are left
  // with the fill.
  if (fill_needed) std::fill(fresh.begin(), fresh.end(), *o.fill);

  i8 m = std::min(new_size, current);
  if (o.keep_up_to) m = std::min(m, *o.keep_up_to);
  i8 shift = 0;
  if (!align) {
    // Without end alignment an element keeps its index, so only indices present in both vectors
    // are copied: old 1 to 5 and new 3 to 8 share 3 to 5. The end pointer is &a(m) + 1 because a(m
    // + 1) may lie outside the vector.
    const i8 lo = std::max(lb, a.lbound());
    if (m >= lo && a.size() > 0) std::copy(&a(lo), &a(m) + 1, &fresh(lo));
  } else {
    // Growing from 5 to 8 gives shift 3, and old elements 1 to 5 land on 4 to 8. If fewer fit, the
    // count shrinks and the last ones are taken.
    shift = new_size - current;
    const i8 count = std::min({sat_add(sat_sub(m, lb), 1), a.size(), fresh.size()});
    if (count > 0) {
      const i8 src_lo = a.ubound() - count + 1;
      std::copy(&a(src_lo), &a(a.ubound()) + 1, &fresh(src_lo + shift));
    }
  }
  a = std::move(fresh);
  if (o.shift) *o.shift = shift;
}

// The front index, end alignment, shift and cap stay unset, so the general routine keeps indices
// in place and reports no shift.
template <class T>
REALLOCATE_1D_ARGS<T> widen(const REALLOCATE_1D_PLAIN_ARGS<T>& p) {
  return {.new_size = p.new_size,
          .keep = p.keep,
          .exact = p.exact,
          .growth_factor = p.growth_factor,
          .keep_up_to = p.keep_up_to,
          .fill = p.fill,
          .lower_bound = p.lower_bound};
}

template <class T>
REALLOCATE_2D_ARGS<T> widen(const REALLOCATE_2D_PLAIN_ARGS<T>& p) {
  return {.new_rows = p.new_rows,
          .new_columns = p.new_columns,
          .keep = p.keep,
          .exact = p.exact,
          .growth_factor = p.growth_factor,
          .copy_mode = p.copy_mode,
          .keep_rows_up_to = p.keep_rows_up_to,
          .keep_columns_up_to = p.keep_columns_up_to,
          .fill = p.fill,
          .max_rows = p.max_rows,
          .max_columns = p.max_columns,
          .row_lower_bound = p.row_lower_bound,
          .column_lower_bound = p.column_lower_bound};
}

template <class T>
using out_2d_fn = void (*)(ERROR_HANDLER&, fmatrix<T>&, i8, i8, i8, i8);

// The matrix counterpart of inplace_1d: the same order of sizing, allocating, filling, copying and
// moving, with a choice of copying only one triangle. Front room and end alignment concern the
// columns alone.
template <class T>
void inplace_2d(ERROR_HANDLER& eh, fmatrix<T>& a, const REALLOCATE_2D_ARGS<T>& o, out_2d_fn<T> out) {
  const bool was_allocated = a.allocated();
  const i8 cur_rows = rule_size(was_allocated, a.rlbound(), a.rows());
  const i8 cur_cols = rule_size(was_allocated, a.clbound(), a.columns());
  const bool align = o.align_end.value_or(o.front_column.has_value());
  const i8 req_rlb = o.row_lower_bound.value_or(1);
  const i8 req_clb = align ? 1 : o.column_lower_bound.value_or(1);

  bool reallocate = false;
  bool no_shrink = false;
  i8 new_rows = 0;
  i8 new_cols = 0;
  REALLOCATE_NEW_SIZE_2D(was_allocated, reallocate, no_shrink, new_rows, cur_rows, o.new_rows, &new_cols, cur_cols,
                         o.new_columns,
                         {.keep = o.keep,
                          .exact = o.exact,
                          .growth_factor = o.growth_factor,
                          .front_columns = o.front_column,
                          .max_rows = o.max_rows,
                          .max_columns = o.max_columns});
  // A changed lower bound in either dimension needs new storage; an empty dimension counts as
  // starting at 1.
  if (was_allocated) {
    if ((a.rows() > 0 ? a.rlbound() : 1) != req_rlb) reallocate = true;
    if ((a.columns() > 0 ? a.clbound() : 1) != req_clb) reallocate = true;
  }
  if (!reallocate) {
    if (o.column_shift) *o.column_shift = 0;
    return;
  }

  const bool keep = was_allocated && o.keep.value_or(false);
  char mode = o.copy_mode && !o.copy_mode->empty() ? (*o.copy_mode)[0] : 'G';
  i8 r = 0;
  i8 c = 0;
  i8 shift = 0;
  if (keep) {
    r = std::min(new_rows, cur_rows);
    if (o.keep_rows_up_to) r = std::min(r, *o.keep_rows_up_to);
    c = std::min(new_cols, cur_cols);
    if (o.keep_columns_up_to) c = std::min(c, *o.keep_columns_up_to);
    // A triangle is copied only from a square kept part. With 3 rows and 4 columns kept, mode L or
    // U falls back to a general copy.
    if (r != c) mode = 'G';
    if (align) shift = new_cols - cur_cols;
  }
  // Only the general mode honours the requested lower bounds. The triangle loops count rows and
  // columns from 1, so their matrices get bounds 1, as does a matrix with any other mode letter.
  const bool general_bounds = mode == 'G' || mode == 'g';
  const i8 rlb = general_bounds ? req_rlb : 1;
  const i8 clb = general_bounds ? req_clb : 1;

  if (!keep) {
    out(eh, a, new_rows, new_cols, rlb, clb);
    if (eh.terminate) return;
    if (fill_over_fresh_storage(o.fill)) std::fill(a.data(), a.data() + a.size(), *o.fill);
    if (o.column_shift) *o.column_shift = 0;
    return;
  }

  fmatrix<T> fresh;
  out(eh, fresh, new_rows, new_cols, rlb, clb);
  if (eh.terminate) return;
  if (fill_over_fresh_storage(o.fill)) std::fill(fresh.data(), fresh.data() + fresh.size(), *o.fill);

  // Copies one column segment old(i0..i1, j) -> new(i0..i1, j + shift),
  // clipped to the rows and columns present in both arrays.
  auto copy_column = [&](i8 j, i8 i0, i8 i1) {
    // A source or target column outside its matrix is skipped, so the loops below need not check
    // their ranges against both shapes.
    const i8 jn = j + shift;
    if (j < a.clbound() || j > a.cubound() || jn < fresh.clbound() || jn > fresh.cubound()) return;
    i0 = std::max({i0, a.rlbound(), fresh.rlbound()});
    i1 = std::min({i1, a.rubound(), fresh.rubound()});
    if (i1 < i0) return;
    // Rows of one column are contiguous in column-major storage, so a single copy moves the
    // segment.
    std::copy(&a(i0, j), &a(i1, j) + 1, &fresh(i0, jn));
  };

  switch (mode) {
    case 'L':
    case 'l':
      // With c = 3 this copies rows 1 to 3, 2 to 3 and 3 of the successive columns. The part above
      // the diagonal keeps the fill or the value-initialised elements.
      for (i8 j = 1; j <= c; ++j) copy_column(j, j, c);
      break;
    case 'U':
    case 'u':
      for (i8 j = 1; j <= c; ++j) copy_column(j, 1, j);
      break;
    default:
      if (!align) {
        for (i8 j = std::max(a.clbound(), fresh.clbound()); j <= c; ++j) copy_column(j, rlb, r);
      } else {
        // With end alignment the last columns are the ones kept: 4 columns and front column -1
        // give 6, shift 2, and columns 1 to 4 go to 3 to 6.
        const i8 count = std::min(c, a.columns());
        for (i8 j = cur_cols - count + 1; j <= cur_cols; ++j) copy_column(j, rlb, r);
      }
      break;
  }
  a = std::move(fresh);
  if (o.column_shift) *o.column_shift = shift;
}

// The fixed vector must pass its length on, because the allocating routine reads it from the new
// vector. A variable one receives its length at allocation.
fixed_text_vector empty_like(const fixed_text_vector& a) { return fixed_text_vector(a.length()); }
variable_text_vector empty_like(const variable_text_vector&) { return variable_text_vector(); }

// Resizes either kind of text vector. `allocate` hides the different signatures of the two
// allocating routines, and new_length is the length that the kept texts and the fill are brought
// to.
template <class V, class Alloc>
void inplace_text(ERROR_HANDLER& eh, V& a, const REALLOCATE_CHARACTER_1D_ARGS& o, i8 new_length, Alloc allocate) {
  const bool was_allocated = a.allocated();
  const i8 current = rule_size(was_allocated, 1, a.size());
  const bool keep = was_allocated && o.keep.value_or(false);
  bool reallocate = false;
  const i8 new_size = REALLOCATE_NEW_SIZE(reallocate, current,
                                          {.no_shrink = keep,
                                           .requested = o.new_size,
                                           .exact = o.exact,
                                           .growth_factor = o.growth_factor,
                                           .cap = o.max_size});
  // Only a variable-length vector can differ here, as the fixed one passes in its own length.
  if (was_allocated && a.length() != new_length) reallocate = true;
  if (!reallocate) return;

  const auto len = static_cast<std::size_t>(std::max<i8>(new_length, 0));
  if (!keep) {
    // The fill may be an element of this vector, which the allocation
    // releases: it is taken first.
    const std::optional<std::string> f = o.fill ? std::optional<std::string>(fixed_length(*o.fill, len)) : std::nullopt;
    allocate(eh, a, new_size);
    // The variable-length allocation also succeeds under a terminated handler, so the fill is
    // skipped only if there really is no storage.
    if (eh.terminate && !a.allocated()) return;
    if (f) {
      for (i8 i = 1; i <= a.size(); ++i) a(i) = *f;
    }
    return;
  }

  V fresh = empty_like(a);
  allocate(eh, fresh, new_size);
  // Here the flag alone decides: under a terminated handler the old vector stays, even if the new
  // one was allocated.
  if (eh.terminate) return;
  i8 m = std::min(new_size, current);
  if (o.keep_up_to) m = std::min(m, *o.keep_up_to);
  m = std::min(m, fresh.size());
  for (i8 i = 1; i <= m; ++i) fresh(i) = fixed_length(a(i), len);
  // The fill may refer to a text of the old vector, which is still alive until the move below.
  if (o.fill) {
    const std::string f = fixed_length(*o.fill, len);
    // A negative keep_up_to makes m negative; the clamp then starts the fill at element 1. Without
    // a fill these texts stay blank.
    for (i8 i = std::max<i8>(m, 0) + 1; i <= fresh.size(); ++i) fresh(i) = f;
  }
  a = std::move(fresh);
}

}  // namespace

void REALLOCATE_REAL_WP_1D(ERROR_HANDLER& eh, fvector<wp>& a, const REALLOCATE_1D_ARGS<wp>& args) {
  inplace_1d<wp>(eh, a, args, &REALLOCATE_REAL_WP_1D_OUT);
}
void REALLOCATE_REAL_RP_1D(ERROR_HANDLER& eh, fvector<sp>& a, const REALLOCATE_1D_PLAIN_ARGS<sp>& args) {
  inplace_1d<sp>(eh, a, widen(args), &REALLOCATE_REAL_RP_1D_OUT);
}
void REALLOCATE_INTEGER_I8B_1D(ERROR_HANDLER& eh, fvector<i8>& a, const REALLOCATE_1D_ARGS<i8>& args) {
  inplace_1d<i8>(eh, a, args, &REALLOCATE_INTEGER_I8B_1D_OUT);
}
void REALLOCATE_INTEGER_I4B_1D(ERROR_HANDLER& eh, fvector<i4>& a, const REALLOCATE_1D_ARGS<i4>& args) {
  inplace_1d<i4>(eh, a, args, &REALLOCATE_INTEGER_I4B_1D_OUT);
}
void REALLOCATE_INTEGER_I2B_1D(ERROR_HANDLER& eh, fvector<i2>& a, const REALLOCATE_1D_ARGS<i2>& args) {
  inplace_1d<i2>(eh, a, args, &REALLOCATE_INTEGER_I2B_1D_OUT);
}

void REALLOCATE_INTEGER_I8B_2D(ERROR_HANDLER& eh, fmatrix<i8>& a, const REALLOCATE_2D_ARGS<i8>& args) {
  inplace_2d<i8>(eh, a, args, &REALLOCATE_INTEGER_I8B_2D_OUT);
}
void REALLOCATE_INTEGER_I4B_2D(ERROR_HANDLER& eh, fmatrix<i4>& a, const REALLOCATE_2D_ARGS<i4>& args) {
  inplace_2d<i4>(eh, a, args, &REALLOCATE_INTEGER_I4B_2D_OUT);
}
void REALLOCATE_REAL_WP_2D(ERROR_HANDLER& eh, fmatrix<wp>& a, const REALLOCATE_2D_PLAIN_ARGS<wp>& args) {
  inplace_2d<wp>(eh, a, widen(args), &REALLOCATE_REAL_WP_2D_OUT);
}

void REALLOCATE_CHARACTER_1D(ERROR_HANDLER& eh, fixed_text_vector& a, const REALLOCATE_CHARACTER_1D_ARGS& args) {
  inplace_text(eh, a, args, a.length(),
               [](ERROR_HANDLER& h, fixed_text_vector& v, i8 n) { REALLOCATE_CHARACTER_FIXED_1D_OUT(h, v, n); });
}

void REALLOCATE_CHARACTER_1D(ERROR_HANDLER& eh, variable_text_vector& a, const REALLOCATE_CHARACTER_1D_ARGS& args) {
  // release() leaves the former length in the vector, so allocated() has to decide whether that
  // length still counts or the default applies.
  const i8 length = args.element_length.value_or(a.allocated() ? a.length() : REALLOCATE_DEFAULT_ELEMENT_LENGTH);
  inplace_text(eh, a, args, length, [length](ERROR_HANDLER& h, variable_text_vector& v, i8 n) {
    REALLOCATE_CHARACTER_VARIABLE_1D_OUT(h, v, n, length);
  });
}

}  // namespace miv
