// The growable-array family: every vector, matrix and text vector of the
// engine is resized through the REALLOCATE_* routines below.
//
// Three layers:
//   * the size rule, REALLOCATE_NEW_SIZE / REALLOCATE_NEW_SIZE_2D: pure
//     functions that say how big an array becomes and whether it must be
//     reallocated;
//   * the allocating routines REALLOCATE_*_OUT: release an array and allocate
//     it afresh with given bounds, recording an allocation failure under their
//     own routine name;
//   * the in-place routines REALLOCATE_<TYPE>_1D / _2D and
//     REALLOCATE_CHARACTER_1D: apply the size rule, keep the old contents when
//     asked (KEEP), fill the rest and call the allocating routine of their type.
//
// Arrays are fvector<T> / fmatrix<T> (std::vector storage, Fortran-style lower
// bounds, an unallocated state distinct from "allocated with no elements")
// and fixed_text_vector / variable_text_vector.
//
// Sizes as the rule sees them are UPPER BOUNDS: lower bound + extent - 1 for
// an array with elements, 0 for an allocated empty array, -1 for an
// unallocated one.  With the default lower bound 1 a size is an element count.
//
// Typical calls:
//   // append with amortised growth, contents kept
//   REALLOCATE_INTEGER_I8B_1D(eh, v, {.new_size = n + 1, .keep = true, .exact = false});
//   // set exactly, contents kept
//   REALLOCATE_REAL_WP_1D(eh, x, {.new_size = n, .keep = true});
//   // replace exactly, zero filled
//   REALLOCATE_REAL_WP_2D(eh, a, {.new_rows = r, .new_columns = c, .fill = 0.0});
//   if (eh.terminate) return;
//
// Failure: an allocation failure is an error with code ehc_alloc_fail and the
// requested upper bound as its integer value, under the allocating routine's
// name (e.g. "REALLOCATE_REAL_WP_1D_OUT").  With KEEP the array is left
// exactly as it was; without KEEP it is left unallocated.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

using i2 = std::int16_t;  // 2-byte integer

// ---------------------------------------------------------------------------
// The one place where the family obtains element storage.  Asks
// allocation_permitted() for count * bytes_per_element bytes (so that tests can
// inject a failure), then sizes v to count value-initialised elements.
// Returns false, with v untouched, when the request is refused, cannot be
// represented or std::bad_alloc is thrown.
// Runs `grow` (which resizes or reserves storage) when allocation_permitted()
// grants `bytes` more; false when the request is refused or the storage
// cannot be had (std::bad_alloc, std::length_error), the object then as the
// failed standard-library call leaves it (unchanged).
template <class F>
bool try_gated_growth(std::size_t bytes, F&& grow) {
  if (!allocation_permitted(bytes)) return false;
  try {
    grow();
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

template <class T>
bool try_allocate_elements(std::vector<T>& v, i8 count, std::size_t bytes_per_element = sizeof(T)) {
  if (count < 0) count = 0;
  const auto n = static_cast<std::size_t>(count);
  if (bytes_per_element != 0 && n > std::numeric_limits<std::size_t>::max() / bytes_per_element) return false;
  return try_gated_growth(n * bytes_per_element, [&] {
    std::vector<T> fresh(n);
    v.swap(fresh);
  });
}

// try_allocate_elements for a work array, a refusal recorded in the handler
// as an allocation failure with the element count as value.
template <class T>
bool allocate_work_elements(ERROR_HANDLER& eh, std::vector<T>& v, i8 count) {
  if (try_allocate_elements(v, count)) return true;
  EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = count});
  return false;
}

// ---------------------------------------------------------------------------
// A vector with a lower bound that may be unallocated.  Elements are addressed
// by their index, lbound() ... ubound().  Only the REALLOCATE_* routines (and
// the adopting constructor) change its shape.  The storage allocator is the
// standard one unless a large table asks for another.
template <class T, class Alloc = std::allocator<T>>
class fvector {
 public:
  using storage = std::vector<T, Alloc>;

  fvector() = default;
  // Adopts the given elements as an allocated vector with the given lower bound.
  explicit fvector(storage elements, i8 lower_bound = 1)
      : v_(std::move(elements)), lb_(lower_bound), allocated_(true) {}
  // With another allocator: a copy of the given elements.
  template <class A = Alloc>
    requires(!std::is_same_v<A, std::allocator<T>>)
  explicit fvector(const std::vector<T>& elements, i8 lower_bound = 1)
      : v_(elements.begin(), elements.end()), lb_(lower_bound), allocated_(true) {}

  bool allocated() const noexcept { return allocated_; }
  i8 lbound() const noexcept { return lb_; }
  i8 ubound() const noexcept { return lb_ + size() - 1; }
  i8 size() const noexcept { return static_cast<i8>(v_.size()); }  // number of elements
  bool empty() const noexcept { return v_.empty(); }

  T& operator()(i8 i) {
    assert(i >= lb_ && i - lb_ < size());
    return v_[static_cast<std::size_t>(i - lb_)];
  }
  const T& operator()(i8 i) const {
    assert(i >= lb_ && i - lb_ < size());
    return v_[static_cast<std::size_t>(i - lb_)];
  }

  T* data() noexcept { return v_.data(); }
  const T* data() const noexcept { return v_.data(); }
  std::span<T> span() noexcept { return {v_.data(), v_.size()}; }
  std::span<const T> span() const noexcept { return {v_.data(), v_.size()}; }
  auto begin() noexcept { return v_.begin(); }
  auto end() noexcept { return v_.end(); }
  auto begin() const noexcept { return v_.begin(); }
  auto end() const noexcept { return v_.end(); }
  const storage& vec() const noexcept { return v_; }

  // Back to unallocated, storage returned.
  void release() noexcept {
    storage().swap(v_);
    lb_ = 1;
    allocated_ = false;
  }

  // Used by the allocating routines.
  void adopt(storage&& elements, i8 lower_bound) noexcept {
    v_ = std::move(elements);
    lb_ = lower_bound;
    allocated_ = true;
  }

  // Drops trailing elements without reallocating (used to undo a growth).
  void drop_to(i8 count) noexcept {
    if (count < 0) count = 0;
    if (count < size()) v_.resize(static_cast<std::size_t>(count));
  }

 private:
  storage v_;
  i8 lb_ = 1;
  bool allocated_ = false;
};

// A matrix stored column by column with lower bounds per dimension that may be
// unallocated.  a(i, j) with i in rlbound() ... rubound(), j in clbound() ...
// cubound().
template <class T>
class fmatrix {
 public:
  fmatrix() = default;
  // Adopts column-major elements of a rows x columns matrix.
  fmatrix(std::vector<T> elements, i8 rows, i8 columns, i8 row_lower_bound = 1, i8 column_lower_bound = 1)
      : v_(std::move(elements)), nr_(rows), nc_(columns), rlb_(row_lower_bound), clb_(column_lower_bound),
        allocated_(true) {
    assert(rows >= 0 && columns >= 0 && static_cast<i8>(v_.size()) == rows * columns);
  }

  bool allocated() const noexcept { return allocated_; }
  i8 rows() const noexcept { return nr_; }
  i8 columns() const noexcept { return nc_; }
  i8 rlbound() const noexcept { return rlb_; }
  i8 clbound() const noexcept { return clb_; }
  i8 rubound() const noexcept { return rlb_ + nr_ - 1; }
  i8 cubound() const noexcept { return clb_ + nc_ - 1; }
  i8 size() const noexcept { return static_cast<i8>(v_.size()); }

  T& operator()(i8 i, i8 j) {
    assert(i >= rlb_ && i - rlb_ < nr_ && j >= clb_ && j - clb_ < nc_);
    return v_[static_cast<std::size_t>((j - clb_) * nr_ + (i - rlb_))];
  }
  const T& operator()(i8 i, i8 j) const {
    assert(i >= rlb_ && i - rlb_ < nr_ && j >= clb_ && j - clb_ < nc_);
    return v_[static_cast<std::size_t>((j - clb_) * nr_ + (i - rlb_))];
  }
  // First element of column j (rows follow contiguously).
  T* column(i8 j) { return v_.data() + (j - clb_) * nr_; }
  const T* column(i8 j) const { return v_.data() + (j - clb_) * nr_; }

  T* data() noexcept { return v_.data(); }
  const T* data() const noexcept { return v_.data(); }
  const std::vector<T>& vec() const noexcept { return v_; }

  void release() noexcept {
    std::vector<T>().swap(v_);
    nr_ = nc_ = 0;
    rlb_ = clb_ = 1;
    allocated_ = false;
  }

  void adopt(std::vector<T>&& elements, i8 rows, i8 columns, i8 row_lower_bound, i8 column_lower_bound) noexcept {
    v_ = std::move(elements);
    nr_ = rows;
    nc_ = columns;
    rlb_ = row_lower_bound;
    clb_ = column_lower_bound;
    allocated_ = true;
  }

  // Drops trailing columns without reallocating (used to undo a growth).
  void drop_columns_to(i8 columns) noexcept {
    if (columns < 0) columns = 0;
    if (columns >= nc_) return;
    v_.resize(static_cast<std::size_t>(columns * nr_));
    nc_ = columns;
  }

  // Adds `count` trailing columns holding `fill`, in place.  The storage
  // behind the matrix grows geometrically, so adding columns one at a time
  // costs amortised constant time per element added; the extents stay exact.
  // The memory request passes allocation_permitted() first.  False, with the
  // matrix unchanged, when the memory cannot be had; only for an allocated
  // matrix.
  bool append_columns(i8 count, const T& fill) {
    if (!allocated_ || count <= 0) return allocated_;
    if (nr_ > 0 && count > (std::numeric_limits<i8>::max() / nr_) - nc_) return false;
    const auto want = static_cast<std::size_t>((nc_ + count) * nr_);
    if (want > v_.capacity()) {
      const std::size_t cap = std::max(want, 2 * v_.capacity());
      if (cap > v_.max_size() || !allocation_permitted(cap * sizeof(T))) return false;
      try {
        v_.reserve(cap);
      } catch (const std::bad_alloc&) {
        return false;
      } catch (const std::length_error&) {
        return false;
      }
    }
    v_.resize(want, fill);
    nc_ += count;
    return true;
  }

 private:
  std::vector<T> v_;
  i8 nr_ = 0, nc_ = 0, rlb_ = 1, clb_ = 1;
  bool allocated_ = false;
};

// A vector of texts that all have one length.  For a fixed-length vector the
// length is part of its declaration (given at construction and never changed);
// a variable-length vector chooses its length whenever it is allocated.
// Elements are numbered from 1 and always hold exactly length() characters.
class text_vector_base {
 public:
  bool allocated() const noexcept { return allocated_; }
  i8 size() const noexcept { return static_cast<i8>(v_.size()); }
  i8 length() const noexcept { return len_; }
  std::string& operator()(i8 i) {
    assert(i >= 1 && i <= size());
    return v_[static_cast<std::size_t>(i - 1)];
  }
  const std::string& operator()(i8 i) const {
    assert(i >= 1 && i <= size());
    return v_[static_cast<std::size_t>(i - 1)];
  }
  const std::vector<std::string>& vec() const noexcept { return v_; }
  void release() noexcept {
    std::vector<std::string>().swap(v_);
    allocated_ = false;
  }
  // Used by the allocating routines: count texts of length `length` (blanks).
  void adopt(std::vector<std::string>&& elements, i8 length) noexcept {
    v_ = std::move(elements);
    len_ = length;
    allocated_ = true;
  }

 protected:
  explicit text_vector_base(i8 length) : len_(length < 0 ? 0 : length) {}
  std::vector<std::string> v_;
  i8 len_ = 0;
  bool allocated_ = false;
};

class fixed_text_vector : public text_vector_base {
 public:
  explicit fixed_text_vector(i8 declared_length) : text_vector_base(declared_length) {}
};

class variable_text_vector : public text_vector_base {
 public:
  variable_text_vector() : text_vector_base(0) {}
};

// ---------------------------------------------------------------------------
// Size rule

// Initial size and slack of a vector dimension, in elements.
inline constexpr i8 REALLOCATE_VECTOR_INITIAL_SIZE = 128;
inline constexpr i8 REALLOCATE_VECTOR_SLACK = 16384;
// Of a matrix dimension whose other dimension changes.
inline constexpr i8 REALLOCATE_MATRIX_INITIAL_SIZE = 8;
inline constexpr i8 REALLOCATE_MATRIX_SLACK = 128;
inline constexpr i8 REALLOCATE_DEFAULT_GROWTH_FACTOR = 2;

struct REALLOCATE_NEW_SIZE_ARGS {
  std::optional<bool> no_shrink;      // true when KEEP is set on an allocated array
  std::optional<i8> requested;        // requested upper bound
  std::optional<bool> exact;          // default true
  std::optional<i8> growth_factor;    // default 2
  std::optional<bool> matrix;         // default false: vector constants
  std::optional<i8> other_current;    // matrix: the other dimension's current size
  std::optional<i8> other_requested;  // matrix: the other dimension's requested size
  std::optional<i8> front_index;      // room requested at the front
  std::optional<i8> cap;              // cap on a grown size
};

// The new upper bound of one dimension whose current upper bound is `current`
// (-1 unallocated).  Sets `reallocate` to true when the result calls for a
// reallocation and leaves it unchanged otherwise.
//
//   unallocated            -> requested, else |front_index| + 1, else the initial size
//   no size, no front      -> growth: max(current, min(factor * current, cap))
//   target T = requested, else current (front > 0), else current - front + 1
//   exact (default)        -> T, always reallocated
//   growth, T > current    -> max(T, min(factor * current, cap))
//   growth, T <= current   -> current (no reallocation) when no_shrink or
//                             T + slack >= current, else T
// A cap limits only the spare room of a grown size: the result is never below
// the target nor below the current size in growth.
i8 REALLOCATE_NEW_SIZE(bool& reallocate, i8 current, const REALLOCATE_NEW_SIZE_ARGS& args = {}) noexcept;

struct REALLOCATE_NEW_SIZE_2D_ARGS {
  std::optional<bool> keep;
  std::optional<bool> exact;
  std::optional<i8> growth_factor;
  std::optional<i8> front_rows;
  std::optional<i8> front_columns;
  std::optional<i8> max_rows;
  std::optional<i8> max_columns;
};

// Both dimensions of a matrix.  `reallocate` becomes true exactly when the
// matrix is unallocated and `no_shrink` becomes KEEP on an allocated matrix;
// the rule is then applied to the rows and, when new_columns is given, to the
// columns (each with the other as "other dimension"), possibly setting
// `reallocate`.
void REALLOCATE_NEW_SIZE_2D(bool allocated, bool& reallocate, bool& no_shrink, i8& new_rows, i8 current_rows,
                            std::optional<i8> requested_rows, i8* new_columns, i8 current_columns,
                            std::optional<i8> requested_columns, const REALLOCATE_NEW_SIZE_2D_ARGS& args = {}) noexcept;

// ---------------------------------------------------------------------------
// Allocating routines.  Release the array, then (unless the handler is already
// terminated) allocate it with extent max(0, upper - lower + 1); on failure
// record ehc_alloc_fail with `upper` as value and leave it unallocated.

void REALLOCATE_REAL_WP_1D_OUT(ERROR_HANDLER& eh, fvector<wp>& a, i8 upper, std::optional<i8> lower = std::nullopt);
void REALLOCATE_REAL_RP_1D_OUT(ERROR_HANDLER& eh, fvector<sp>& a, i8 upper, std::optional<i8> lower = std::nullopt);
void REALLOCATE_INTEGER_I8B_1D_OUT(ERROR_HANDLER& eh, fvector<i8>& a, i8 upper,
                                   std::optional<i8> lower = std::nullopt);
void REALLOCATE_INTEGER_I4B_1D_OUT(ERROR_HANDLER& eh, fvector<i4>& a, i8 upper,
                                   std::optional<i8> lower = std::nullopt);
void REALLOCATE_INTEGER_I2B_1D_OUT(ERROR_HANDLER& eh, fvector<i2>& a, i8 upper,
                                   std::optional<i8> lower = std::nullopt);
void REALLOCATE_REAL_WP_2D_OUT(ERROR_HANDLER& eh, fmatrix<wp>& a, i8 row_upper, i8 column_upper, i8 row_lower,
                               i8 column_lower);
void REALLOCATE_INTEGER_I8B_2D_OUT(ERROR_HANDLER& eh, fmatrix<i8>& a, i8 row_upper, i8 column_upper, i8 row_lower,
                                   i8 column_lower);
void REALLOCATE_INTEGER_I4B_2D_OUT(ERROR_HANDLER& eh, fmatrix<i4>& a, i8 row_upper, i8 column_upper, i8 row_lower,
                                   i8 column_lower);
// Texts of the vector's declared length, all blanks.
void REALLOCATE_CHARACTER_FIXED_1D_OUT(ERROR_HANDLER& eh, fixed_text_vector& a, i8 count);
// Texts of element_length blanks.  Allocates even when the handler is already
// terminated.
void REALLOCATE_CHARACTER_VARIABLE_1D_OUT(ERROR_HANDLER& eh, variable_text_vector& a, i8 count, i8 element_length);

// ---------------------------------------------------------------------------
// In-place routines.  Every argument is optional; see the field comments.

template <class T>
struct REALLOCATE_1D_ARGS {
  std::optional<i8> new_size;       // requested upper bound; absent: the size rule decides
  std::optional<bool> keep;         // keep old contents [false]; in growth mode also forbids shrinking
  std::optional<bool> exact;        // [true] exactly new_size, reallocated even when unchanged; false: growth
  std::optional<i8> growth_factor;  // [2]
  std::optional<i8> keep_up_to;     // highest index whose old content survives [no limit]
  std::optional<T> fill;            // value of every element that receives no old content
  std::optional<i8> lower_bound;    // [1]
  std::optional<i8> front_index;    // room at the front: target current size when > 0, else current - F + 1
  i8* shift = nullptr;              // out: distance the kept contents moved (new = old + shift)
  std::optional<bool> align_end;    // [true when front_index given] keep contents aligned with the end
  std::optional<i8> max_size;       // cap on a grown size (never below the request)
};

// The 32-bit real member stops after the lower bound.
template <class T>
struct REALLOCATE_1D_PLAIN_ARGS {
  std::optional<i8> new_size;
  std::optional<bool> keep;
  std::optional<bool> exact;
  std::optional<i8> growth_factor;
  std::optional<i8> keep_up_to;
  std::optional<T> fill;
  std::optional<i8> lower_bound;
};

void REALLOCATE_REAL_WP_1D(ERROR_HANDLER& eh, fvector<wp>& a, const REALLOCATE_1D_ARGS<wp>& args = {});
void REALLOCATE_REAL_RP_1D(ERROR_HANDLER& eh, fvector<sp>& a, const REALLOCATE_1D_PLAIN_ARGS<sp>& args = {});
void REALLOCATE_INTEGER_I8B_1D(ERROR_HANDLER& eh, fvector<i8>& a, const REALLOCATE_1D_ARGS<i8>& args = {});
void REALLOCATE_INTEGER_I4B_1D(ERROR_HANDLER& eh, fvector<i4>& a, const REALLOCATE_1D_ARGS<i4>& args = {});
void REALLOCATE_INTEGER_I2B_1D(ERROR_HANDLER& eh, fvector<i2>& a, const REALLOCATE_1D_ARGS<i2>& args = {});

template <class T>
struct REALLOCATE_2D_ARGS {
  std::optional<i8> new_rows;            // requested row upper bound
  std::optional<i8> new_columns;         // requested column upper bound
  std::optional<bool> keep;              // [false]
  std::optional<bool> exact;             // [true]
  std::optional<i8> growth_factor;       // [2], both dimensions
  std::optional<std::string_view> copy_mode;  // first character: "G" general, "L" lower, "U" upper triangle ["G"]
  std::optional<i8> keep_rows_up_to;
  std::optional<i8> keep_columns_up_to;
  std::optional<T> fill;                 // every element first, kept or not
  std::optional<i8> front_column;        // as front_index, on the columns
  std::optional<bool> align_end;         // [true when front_column given], on the columns
  i8* column_shift = nullptr;            // out
  std::optional<i8> max_rows;
  std::optional<i8> max_columns;
  std::optional<i8> row_lower_bound;     // [1]
  std::optional<i8> column_lower_bound;  // [1]; taken as 1 under align_end
};

// The 64-bit real matrix has no front column, end alignment or shift.
template <class T>
struct REALLOCATE_2D_PLAIN_ARGS {
  std::optional<i8> new_rows;
  std::optional<i8> new_columns;
  std::optional<bool> keep;
  std::optional<bool> exact;
  std::optional<i8> growth_factor;
  std::optional<std::string_view> copy_mode;
  std::optional<i8> keep_rows_up_to;
  std::optional<i8> keep_columns_up_to;
  std::optional<T> fill;
  std::optional<i8> max_rows;
  std::optional<i8> max_columns;
  std::optional<i8> row_lower_bound;
  std::optional<i8> column_lower_bound;
};

void REALLOCATE_INTEGER_I8B_2D(ERROR_HANDLER& eh, fmatrix<i8>& a, const REALLOCATE_2D_ARGS<i8>& args = {});
void REALLOCATE_INTEGER_I4B_2D(ERROR_HANDLER& eh, fmatrix<i4>& a, const REALLOCATE_2D_ARGS<i4>& args = {});
void REALLOCATE_REAL_WP_2D(ERROR_HANDLER& eh, fmatrix<wp>& a, const REALLOCATE_2D_PLAIN_ARGS<wp>& args = {});

struct REALLOCATE_CHARACTER_1D_ARGS {
  std::optional<i8> new_size;
  std::optional<bool> keep;
  std::optional<bool> exact;
  std::optional<i8> growth_factor;
  std::optional<i8> keep_up_to;
  std::optional<std::string_view> fill;  // cut or padded to the element length
  std::optional<i8> element_length;      // variable-length vectors: [current length, else 30]
  std::optional<i8> max_size;
};

// Text vectors (lower bound 1).  Kept texts are cut or padded with blanks to
// the new element length.  A variable-length vector whose length changes is
// reallocated even at an unchanged count.
void REALLOCATE_CHARACTER_1D(ERROR_HANDLER& eh, fixed_text_vector& a, const REALLOCATE_CHARACTER_1D_ARGS& args = {});
void REALLOCATE_CHARACTER_1D(ERROR_HANDLER& eh, variable_text_vector& a,
                             const REALLOCATE_CHARACTER_1D_ARGS& args = {});

inline constexpr i8 REALLOCATE_DEFAULT_ELEMENT_LENGTH = 30;

}  // namespace miv
