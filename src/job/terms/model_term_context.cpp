/*
 * Looks a factor name up in a hash that first catches up with the list, then compares the last
 * entry directly.
 */
#include "job/terms/model_term_context.hpp"

#include <algorithm>

#include "core/base/ftext.hpp"

namespace miv {

i8 FACTOR_NAME_INDEX::FIND(const FACTOR_TABLES& f, std::string_view name) {
  const i8 n = std::min<i8>(f.NFACT, f.FACTOR.size());
  if (indexed_ > n - 1) {
    first_.clear();
    indexed_ = 0;
  }
  // A repeated name is ignored by emplace and so keeps its first position.
  for (; indexed_ < n - 1; ++indexed_) first_.emplace(trim(f.FACTOR(indexed_ + 1)), indexed_ + 1);
  if (const auto it = first_.find(trim(name)); it != first_.end()) return it->second;
  return n >= 1 && text_eq(f.FACTOR(n), name) ? n : 0;
}

}  // namespace miv
