// Holds INDEX_SORT_INTEGER, INDEX_SORT_REAL_2, INDEX_SORT_TEXT, INDEX_SORT_REAL_COLUMN,
//   MYQUICKSORT (declared in numeric/sorting/index_sort.hpp).

#include "numeric/sorting/index_sort.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "core/alloc/reallocate.hpp"
#include "core/base/ftext.hpp"

namespace miv {
namespace {

// Ranges of this size or less are left to the insertion pass.
constexpr i8 SMALL_RANGE = 9;
// Enough pending ranges for any n that an 8-byte index can count.
constexpr std::size_t STACK_DEPTH = 64;

// greater(a, b): key number a sorts after key number b (both 1-based).
template <class Greater>
void index_sort(i8 n, std::span<i8> idx, Greater greater) {
  if (n <= 0) return;
  auto at = [&](i8 i) -> i8& { return idx[static_cast<std::size_t>(i - 1)]; };
  for (i8 i = 1; i <= n; ++i) at(i) = i;
  if (n == 1) return;

  if (n > SMALL_RANGE) {
    std::array<i8, STACK_DEPTH> lower{};
    std::array<i8, STACK_DEPTH> upper{};
    std::size_t depth = 0;
    i8 l = 1;
    i8 r = n;
    for (;;) {
      const i8 m = (l + r) / 2;
      if (greater(at(l), at(m))) std::swap(at(l), at(m));
      if (greater(at(m), at(r))) {
        if (greater(at(l), at(r))) {
          const i8 old_l = at(l), old_m = at(m), old_r = at(r);
          at(m) = old_l;
          at(l) = old_r;
          at(r) = old_m;
        } else {
          std::swap(at(m), at(r));
        }
      }
      // The pivot is a key, not a position: keys never move.
      const i8 v = at(m);
      i8 i = l;
      i8 j = r;
      for (;;) {
        do ++i; while (greater(v, at(i)));  // until key(idx(i)) >= v
        do --j; while (greater(at(j), v));  // until key(idx(j)) <= v
        if (i >= j) break;
        std::swap(at(i), at(j));
      }
      const i8 left = i - l;   // l .. i-1
      const i8 right = r - j;  // j+1 .. r
      const bool left_big = left > SMALL_RANGE;
      const bool right_big = right > SMALL_RANGE;
      if (right >= left && left_big) {
        lower[depth] = j + 1;
        upper[depth] = r;
        ++depth;
        r = i - 1;
      } else if (left > right && right_big) {
        lower[depth] = l;
        upper[depth] = i - 1;
        ++depth;
        l = j + 1;
      } else if (right_big) {
        l = j + 1;
      } else if (left_big) {
        r = i - 1;
      } else {
        if (depth == 0) break;
        --depth;
        l = lower[depth];
        r = upper[depth];
      }
    }
  }

  for (i8 k = 2; k <= n; ++k) {
    const i8 t = at(k);
    if (!greater(at(k - 1), t)) continue;
    i8 j = k - 1;
    while (j >= 1 && greater(at(j), t)) {
      at(j + 1) = at(j);
      --j;
    }
    at(j + 1) = t;
  }
}

}  // namespace

void INDEX_SORT_INTEGER(i8 n, std::span<const i8> key, std::span<i8> idx) {
  index_sort(n, idx, [&](i8 a, i8 b) {
    return key[static_cast<std::size_t>(a - 1)] > key[static_cast<std::size_t>(b - 1)];
  });
}

void INDEX_SORT_REAL_2(i8 n, std::span<const wp> key, std::span<i8> idx) {
  index_sort(n, idx, [&](i8 a, i8 b) {
    return key[static_cast<std::size_t>(a - 1)] > key[static_cast<std::size_t>(b - 1)];
  });
}

void INDEX_SORT_TEXT(i8 n, std::span<const std::string> key, std::span<i8> idx, i8 L) {
  const std::size_t len = L > 0 ? static_cast<std::size_t>(L) : 0;
  auto text = [&](i8 a) {
    const std::string_view s = key[static_cast<std::size_t>(a - 1)];
    return s.substr(0, len);
  };
  index_sort(n, idx, [&](i8 a, i8 b) { return text_compare(text(a), text(b)) > 0; });
}

void INDEX_SORT_REAL_COLUMN(i8 n, i8 k, i8 lda, std::span<const wp> A, std::span<i8> idx) {
  if (n <= 0) return;
  const wp* row = A.data() + (k - 1);
  index_sort(n, idx, [row, lda](i8 a, i8 b) { return row[(a - 1) * lda] > row[(b - 1) * lda]; });
}

void MYQUICKSORT(ERROR_HANDLER& eh, std::span<const i8> keys, std::span<i8> idx, i8 n) {
  MIV_ROUTINE(eh, "MYQUICKSORT");
  // Ranges of up to this many entries past their first are finished by insertion.
  constexpr i8 INSERTION_SPAN = 7;
  constexpr i8 INITIAL_STACK = 500;

  fvector<i8> stack;
  REALLOCATE_INTEGER_I8B_1D(eh, stack, {.new_size = INITIAL_STACK});
  if (eh.terminate) return;

  auto at = [&](i8 i) -> i8& { return idx[static_cast<std::size_t>(i - 1)]; };
  auto key_of = [&](i8 record) { return keys[static_cast<std::size_t>(2 * (record - 1))]; };
  auto key = [&](i8 i) { return key_of(at(i)); };

  i8 top = 0;  // entries in use on the stack
  i8 l = 1;
  i8 r = n;
  for (;;) {
    if (r - l < INSERTION_SPAN) {
      for (i8 j = l + 1; j <= r; ++j) {
        const i8 moving = at(j);
        const i8 a = key_of(moving);
        i8 i = j - 1;
        for (; i >= l; --i) {
          if (key(i) <= a) break;
          at(i + 1) = at(i);
        }
        at(i + 1) = moving;
      }
      if (top == 0) return;
      r = stack(top);
      l = stack(top - 1);
      top -= 2;
      continue;
    }

    // Median of three: key(l) <= key(l + 1) <= key(r), the pivot at l + 1.
    std::swap(at((l + r) / 2), at(l + 1));
    if (key(l) > key(r)) std::swap(at(l), at(r));
    if (key(l + 1) > key(r)) std::swap(at(l + 1), at(r));
    if (key(l) > key(l + 1)) std::swap(at(l), at(l + 1));
    const i8 pivot = at(l + 1);
    const i8 a = key_of(pivot);
    i8 i = l + 1;
    i8 j = r;
    for (;;) {
      do ++i; while (key(i) < a);
      do --j; while (key(j) > a);
      if (j < i) break;
      std::swap(at(i), at(j));
    }
    at(l + 1) = at(j);
    at(j) = pivot;

    // The larger part waits; the smaller one is sorted next.
    if (top + 2 > stack.size()) {
      REALLOCATE_INTEGER_I8B_1D(eh, stack, {.new_size = 2 * stack.size(), .keep = true});
      if (eh.terminate) return;
    }
    top += 2;
    if (r - i + 1 >= j - l) {
      stack(top) = r;
      stack(top - 1) = i;
      r = j - 1;
    } else {
      stack(top) = j - 1;
      stack(top - 1) = l;
      l = i;
    }
  }
}

}  // namespace miv
