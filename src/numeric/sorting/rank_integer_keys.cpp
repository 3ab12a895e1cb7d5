// Holds RANK_INTEGER_KEYS (declared in numeric/sorting/rank_integer_keys.hpp).

#include "numeric/sorting/rank_integer_keys.hpp"

#include "numeric/sorting/index_sort.hpp"

namespace miv {

void RANK_INTEGER_KEYS(std::span<const i8> keys, std::span<i8> ranks, i8 n) {
  if (n < 1) return;
  const auto key = [&](i8 i) { return keys[static_cast<std::size_t>(i - 1)]; };
  const auto rank = [&](i8 i) -> i8& { return ranks[static_cast<std::size_t>(i - 1)]; };
  rank(1) = 1;
  i8 i = 2;
  for (; i <= n && key(i) >= key(i - 1); ++i) rank(i) = i;
  if (i > n) return;
  INDEX_SORT_INTEGER(n, keys, ranks);
  for (i8 j = 1; j <= n; ++j) rank(j) = -rank(j);
  // rank(j) holds -(index of the j-th smallest key): that index gets rank j.
  for (i8 j = 1; j <= n; ++j) {
    if (rank(j) > 0) continue;
    i8 position = j;
    i8 target = -rank(j);
    while (target != j) {
      const i8 next = rank(target);  // negative: not yet placed
      rank(target) = position;
      position = target;
      target = -next;
    }
    rank(j) = position;
  }
}

}  // namespace miv
