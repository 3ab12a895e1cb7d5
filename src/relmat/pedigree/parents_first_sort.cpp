// Holds SORTPED, REPORT_MOVED_PARENTS (declared in relmat/pedigree/parents_first_sort.hpp).

#include "relmat/pedigree/parents_first_sort.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {
namespace {

constexpr i4 MOVED = -1;
// A name line is recorded once it reaches this many characters.
constexpr std::size_t MOVED_LINE_LENGTH = 80;
// From this recorded line on, a long remainder is given as a count.
constexpr i8 MOVED_FULL_LINES = 5;
constexpr i8 MOVED_COUNTED_ABOVE = 5;

void continuation(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_CONTINUATION});
}

// The first row one of whose parent codes exceeds its own row number, or 0.
i8 first_row_out_of_order(const fmatrix<i8>& pedigree, i8 k) {
  for (i8 r = 1; r <= k; ++r)
    if (pedigree(r, 2) > r || pedigree(r, 3) > r) return r;
  return 0;
}

}  // namespace

void SORTPED(ERROR_HANDLER& eh, STRING_ARRAY& uid, fmatrix<i8>& pedigree, fvector<wp>& values) {
  MIV_ROUTINE(eh, "SORTPED");
  const i8 k = uid.SAT_SIZE();
  if (k == 0) return;
  const bool with_values = values.allocated();
  if (!pedigree.allocated() || pedigree.rows() != k || pedigree.columns() != 3 || (with_values && values.size() != k)) {
    EHT_ADD_MESSAGE(eh, {.message = "pedigree, identifiers and values of different lengths", .etype = ETYPE_INTERNAL});
    return;
  }
  for (i8 r = 1; r <= k; ++r) {
    if (pedigree(r, 2) < 0 || pedigree(r, 2) > k || pedigree(r, 3) < 0 || pedigree(r, 3) > k) {
      EHT_ADD_MESSAGE(eh, {.message = "parent code outside the pedigree in row " + INTEGER_I8B_TO_STRING(r),
                           .etype = ETYPE_INTERNAL});
      return;
    }
  }

  // The passes work on codes alone: position (index 0 stands for the missing
  // parent, which keeps position 0), the next pedigree, and the original row
  // now at each row.  Texts and values move once, after the last pass.
  std::vector<i8> position, next, order, next_order;
  std::vector<std::optional<std::string>> texts;
  std::vector<wp> value_copy;
  if (!allocate_work_elements(eh, position, k + 1) || !allocate_work_elements(eh, next, 3 * k) ||
      !allocate_work_elements(eh, order, k) || !allocate_work_elements(eh, next_order, k) ||
      !allocate_work_elements(eh, texts, k) || (with_values && !allocate_work_elements(eh, value_copy, k)))
    return;
  for (i8 r = 1; r <= k; ++r) order[static_cast<std::size_t>(r - 1)] = r;

  // The moved flags by original row, and room for them in the final order:
  // both taken at the first move, before anything has changed.
  std::vector<i4> moved, final_flags;
  i8 n_moved = 0;
  bool sorted = false;
  for (i8 pass = 1; pass <= SORTPED_MAX_PASSES; ++pass) {
    std::fill(position.begin(), position.end(), i8{0});
    i8 j = 0;
    for (i8 r = 1; r <= k; ++r) {
      for (const i8 p : {pedigree(r, 2), pedigree(r, 3)}) {
        if (p <= r || position[static_cast<std::size_t>(p)] != 0) continue;
        position[static_cast<std::size_t>(p)] = ++j;
        if (moved.empty() && (!allocate_work_elements(eh, moved, k) || !allocate_work_elements(eh, final_flags, k)))
          return;
        i4& flag = moved[static_cast<std::size_t>(order[static_cast<std::size_t>(p - 1)] - 1)];
        if (flag != MOVED) {
          flag = MOVED;
          ++n_moved;
        }
      }
    }
    if (j == 0) {
      sorted = true;
      break;
    }
    for (i8 r = 1; r <= k; ++r)
      if (position[static_cast<std::size_t>(r)] == 0) position[static_cast<std::size_t>(r)] = ++j;
    for (i8 r = 1; r <= k; ++r) {
      const auto t = static_cast<std::size_t>(position[static_cast<std::size_t>(r)] - 1);
      next_order[t] = order[static_cast<std::size_t>(r - 1)];
      next[t] = static_cast<i8>(t + 1);
      next[t + static_cast<std::size_t>(k)] = position[static_cast<std::size_t>(pedigree(r, 2))];
      next[t + 2 * static_cast<std::size_t>(k)] = position[static_cast<std::size_t>(pedigree(r, 3))];
    }
    std::copy(next.begin(), next.end(), pedigree.data());
    order.swap(next_order);
  }
  // A pedigree that the last pass left in order counts as sorted; otherwise
  // there is always a row to name.
  const i8 out_of_order = sorted ? 0 : first_row_out_of_order(pedigree, k);

  for (i8 r = 1; r <= k; ++r) {
    const i8 o = order[static_cast<std::size_t>(r - 1)];
    texts[static_cast<std::size_t>(r - 1)] = std::move(uid.element(o).TEXT);
    if (with_values) value_copy[static_cast<std::size_t>(r - 1)] = values(o);
  }
  for (i8 r = 1; r <= k; ++r) {
    uid.element(r).TEXT = std::move(texts[static_cast<std::size_t>(r - 1)]);
    if (with_values) values(r) = value_copy[static_cast<std::size_t>(r - 1)];
  }

  if (out_of_order > 0) {
    EHT_ADD_MESSAGE(eh, {.message = "Unable to sort pedigree so all parents are before their progeny.",
                         .etype = ETYPE_ERROR,
                         .terminate = true});
    continuation(eh, "Individual " + trim(uid.text(out_of_order)) + " comes before its parents.");
    return;
  }
  if (n_moved == 0) return;
  for (i8 r = 1; r <= k; ++r)
    final_flags[static_cast<std::size_t>(r - 1)] =
        moved[static_cast<std::size_t>(order[static_cast<std::size_t>(r - 1)] - 1)];
  REPORT_MOVED_PARENTS(eh, k, n_moved, final_flags, uid);
}

void REPORT_MOVED_PARENTS(ERROR_HANDLER& eh, i8 k, i8 n_moved, std::span<const i4> moved, const STRING_ARRAY& uid) {
  EHT_ADD_MESSAGE(eh,
                  {.message = "Some parents had to be moved to come before their progeny:", .etype = ETYPE_WARNING});
  std::string line;
  bool started = false;
  i8 listed = 0;
  i8 recorded = 0;
  const i8 count = std::min<i8>({k, static_cast<i8>(moved.size()), uid.SAT_SIZE()});
  for (i8 r = 1; r <= count; ++r) {
    if (moved[static_cast<std::size_t>(r - 1)] != MOVED) continue;
    ++listed;
    if (!started) {
      line = std::string(uid.text(r));
      started = true;
    } else {
      line.resize(len_trim(line));
      line += ' ';
      line += uid.text(r);
    }
    line.resize(len_trim(line));
    if (listed >= n_moved) {
      continuation(eh, line + ".");
      return;
    }
    line += ',';
    if (line.size() < MOVED_LINE_LENGTH) continue;
    const i8 remaining = n_moved - listed;
    if (recorded + 1 >= MOVED_FULL_LINES && remaining > MOVED_COUNTED_ABOVE) {
      line.back() = ' ';
      continuation(eh, line);
      continuation(eh, "and " + INTEGER_I8B_TO_STRING(remaining) + " others");
      return;
    }
    continuation(eh, line);
    ++recorded;
    line.clear();
    started = false;
  }
}

}  // namespace miv
