// Work storage of the prediction design: PDW_ALLOCATE, L_ADD_TO_DESIGN_ROW, L_FIND_IN_DESIGN_ROW

#include "results/prediction/prediction_design_work.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace miv {

namespace {

// The block is taken in whole huge pages from 1 MB (NEQ of about 12 000) on.
constexpr std::size_t WHOLE_PAGES_FROM = std::size_t{1} << 20;

}  // namespace

void PDW_ALLOCATE(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, i8 NEQ) {
  MIV_ROUTINE(eh, "PDW_ALLOCATE");
  w = PREDICTION_DESIGN_WORK{};
  w.NEQ = NEQ;
  // 8-byte words: tally 4 NEQ, row 2 + 2 NEQ, weights NEQ, cursors NEQ, sums NEQ.
  const i8 n = std::max<i8>(NEQ, 0);
  const i8 words = 11 * n;
  static_assert(sizeof(i8) == 8 && sizeof(wp) == 8);
  const auto bytes = static_cast<std::size_t>(words) * 8;
  if (n > std::numeric_limits<i8>::max() / 88 ||
      !try_gated_growth(bytes, [&] { w.block.allocate(bytes, WHOLE_PAGES_FROM); })) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = words});
    return;
  }
  std::byte* at = w.block.data();
  auto take = [&]<class T>(std::span<T>& s, i8 count) {
    s = std::span<T>(reinterpret_cast<T*>(at), static_cast<std::size_t>(count));
    at += count * 8;
  };
  // The arrays read before they are written come first, cleared together.
  take(w.tally_cells, 4 * n);
  take(w.row_equation, 2 * n);
  take(w.association_weights, n);
  if (n > 0) std::memset(w.block.data(), 0, static_cast<std::size_t>(at - w.block.data()));
  take(w.row_value, 2 * n);
  take(w.row_cursors, n);
  take(w.sum_row, n);
}

void PDW_ADD_ABORT_CODE(PREDICTION_DESIGN_WORK& w, i8 code) {
  if (w.n_abort < ABORT_CODE_LIMIT) w.abort_codes[static_cast<std::size_t>(w.n_abort)] = code;
  ++w.n_abort;
}

void L_ADD_TO_DESIGN_ROW(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, wp value, i8 index) {
  const i8 k = index + w.row_offset;
  i8& n = w.row_length;
  auto eq = [&](i8 p) -> i8& { return w.row_equation[static_cast<std::size_t>(p - 1)]; };
  auto val = [&](i8 p) -> wp& { return w.row_value[static_cast<std::size_t>(p - 1)]; };
  if (n > 0 && k == eq(n)) {
    val(n) += value;
    return;
  }
  // Find where k stands: p the position of an equal equation, or the
  // position after the first equation below k (scanning back).
  i8 p = n;
  if (n > 0 && k < eq(n)) {
    while (p >= 1 && eq(p) > k) --p;
    if (p >= 1 && eq(p) == k) {
      val(p) += value;
      return;
    }
  }
  if (n >= static_cast<i8>(w.row_equation.size())) {
    if (!w.invalid_design)
      EHT_ADD_MESSAGE(eh, {.message = "invalid predict design", .etype = ETYPE_ERROR, .ecode = ehc_invalid_syntax,
                           .routine = "L_ADD_TO_DESIGN_ROW"});
    w.invalid_design = true;
    return;
  }
  for (i8 i = n; i > p; --i) {
    eq(i + 1) = eq(i);
    val(i + 1) = val(i);
  }
  eq(p + 1) = k;
  val(p + 1) = value;
  ++n;
}

void L_ADD_CONSTANT_TO_DESIGN_ROW(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, wp value, i8 count) {
  for (i8 i = 1; i <= count; ++i) L_ADD_TO_DESIGN_ROW(eh, w, value, i);
}

void L_ADD_VECTOR_TO_DESIGN_ROW(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, std::span<const wp> values, i8 count) {
  for (i8 i = 1; i <= count; ++i)
    if (values[static_cast<std::size_t>(i - 1)] != 0.0) L_ADD_TO_DESIGN_ROW(eh, w, values[static_cast<std::size_t>(i - 1)], i);
}

i8 L_FIND_IN_DESIGN_ROW(const PREDICTION_DESIGN_WORK& w, i8 k) {
  const i8 n = w.row_length;
  auto eq = [&](i8 p) { return w.row_equation[static_cast<std::size_t>(p - 1)]; };
  i8 high = n;
  if (n >= 2) {
    i8 step = n;
    do {
      step /= 2;
      const i8 p = high - step;
      if (k < eq(p)) {
        high = p;
      } else if (k == eq(p)) {
        return p;
      }
    } while (step > 1);
  }
  for (i8 p = high - 1; p >= 1; --p)
    if (eq(p) <= k) return eq(p) == k ? p : p + 1;
  return 1;
}

}  // namespace miv
