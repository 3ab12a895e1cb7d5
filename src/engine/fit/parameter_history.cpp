// History of the variance parameters between passes: KEEPGM_SAVE_AND_ADJUST, PRINT_PARAMETER_HISTORY

#include "engine/fit/parameter_history.hpp"

#include <cmath>
#include <string>
#include <string_view>

#include "core/fileio/units.hpp"
#include "core/text/edit_fields.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/value_to_text.hpp"
#include "engine/fit/fit_state.hpp"

namespace miv {
namespace {

// A marker matched by exact comparison: PRINT_PARAMETER_HISTORY gives no line to a parameter that
// holds it.
constexpr wp MISSING = -1e-37;
constexpr std::string_view TYPE_LETTERS = "VGRCPLUKNzzz";

// The letter of a type code, right-adjusted in two characters; blank for a
// code without one.
std::string letter_of(i8 type) {
  // Codes count from 1, so code 3 reads index 2 and gives " R"; zero, negative and too large codes
  // must not reach the index.
  if (type < 1 || type > static_cast<i8>(TYPE_LETTERS.size())) return "  ";
  return std::string(" ") + TYPE_LETTERS[static_cast<std::size_t>(type - 1)];
}

void write_lines(std::string_view format, const std::vector<FORMAT_VALUE>& values) {
  for (const std::string& line : EDIT_FORMAT(format).write_lines(values)) UNIT_WRITE(RES_UNIT, line);
}

// The five figure lines for the slots in the given order.
void write_figures(const PARAMETER_HISTORY& h, const std::vector<i8>& slots, std::string_view logl_label) {
  const auto integers = [&](std::string_view label, i8 row) {
    std::vector<FORMAT_VALUE> v;
    for (const i8 s : slots) v.emplace_back(h.figure(row, s));
    write_lines("('" + std::string(label) + "',I5,7(1X,I11))", v);
  };
  const auto reals = [&](std::string_view label, auto value_of) {
    std::vector<FORMAT_VALUE> v;
    for (const i8 s : slots) v.emplace_back(value_of(s));
    write_lines("('" + std::string(label) + "',F10.3,7(1X,F11.3))", v);
  };
  integers(" Iteration", 1);
  reals(logl_label, [&](i8 s) { return h.logl[static_cast<std::size_t>(s - 1)]; });
  integers(" Change % ", 2);
  integers(" Adjusted ", 3);
  // Step sizes are held as whole thousandths: 1000 prints as 1.000.
  reals(" StepSz", [&](i8 s) { return static_cast<wp>(h.figure(4, s)) * 0.001; });
}

// Decimals of a parameter line: 6 for a new value below 10 in magnitude (or
// with `tiny` set), 4 below 1000, else 2.
int decimals(wp proposed, bool tiny) {
  const wp a = std::fabs(proposed);
  if (a < 10.0 || tiny) return 6;
  return a < 1000.0 ? 4 : 2;
}

// Change per cent, n x 0.1 in single precision with n the whole number
// nearest to `thousandths`, divided by the base when it exceeds 1e-7 in
// magnitude, then held to 9999.9 and -999.9 (as single-precision values).
// `whole_limit` is the magnitude from which the change is taken as it is.
float change_per_cent(wp thousandths, wp base, wp whole_limit) {
  // A move from 2.0 to 2.5 arrives as 500, becomes 50.0 and is divided by the base 2.0 to give
  // 25.0. The limit keeps values that its integer result could not hold out of llround.
  float c = std::fabs(thousandths) < whole_limit ? static_cast<float>(std::llround(thousandths)) * 0.1F
                                                 : static_cast<float>(thousandths);
  // The base keeps its sign, so -2.0 to -2.5 also gives 25.0. With a base near zero the undivided
  // figure stays, a hundred times the absolute change.
  if (std::fabs(base) > 1e-7) c = static_cast<float>(static_cast<wp>(c) / base);
  if (c > 9999.0F) c = 9999.9F;
  if (c < -999.0F) c = -999.9F;
  return c;
}

void write_parameter_line(i8 j, i8 type, int d, const std::vector<wp>& values, std::optional<float> change) {
  std::vector<FORMAT_VALUE> v{j, std::string_view()};
  const std::string letter = letter_of(type);
  v[1] = std::string_view(letter);
  for (const wp x : values) v.emplace_back(x);
  if (change) v.emplace_back(static_cast<wp>(*change));
  write_lines("(I4,A2," + std::to_string(values.size()) + "(1X,F11." + std::to_string(d) + "),F7.1)", v);
}

}  // namespace

// Saves the current values and figures of a pass and, on a call that wraps the ring, first looks
// for parameters that swing between passes. Their proposed values are moved, in place, halfway
// back to the current ones. Slot 1 stays as the reference because the ring restarts at slot 2.
void KEEPGM_SAVE_AND_ADJUST(ERROR_HANDLER& eh, PARAMETER_HISTORY& h, std::span<const wp> current,
                            std::span<wp> proposed, i8 n, std::span<const i8> type_codes, i8 pass, wp logl,
                            i8 change, i8 step, i8 adjusted, bool check, i8 gate,
                            std::span<const i8> second_codes, wp& step_scale, bool& wrap_ahead) {
  MIV_ROUTINE(eh, "KEEPGM_SAVE_AND_ADJUST");
  h.slot += 1;
  wrap_ahead = h.slot == HISTORY_LAST_RING_SLOT && check;
  bool test = false;
  if (h.slot == HISTORY_SLOTS) {
    h.slot = 2;
    h.last_slot = HISTORY_LAST_RING_SLOT;
    if (check) {
      const wp l5 = h.logl[4];
      const wp l6 = h.logl[5];
      // The parameters are examined only if slot 6 is a strict peak or trough of LogL: -105, -100
      // and now -103 qualifies, a steady rise does not.
      test = (l5 < l6 && logl < l6) || (l6 < l5 && l6 < logl);
    }
  }
  const i8 s = h.slot;
  if (pass == 1)
    for (i8 j = 1; j <= n; ++j) h.value(1, j) = 0.0;

  bool reset = false;
  // This must run before the save below: after a wrap the save overwrites slot 2, whose old value
  // the comparison for type code 3 still reads.
  for (i8 j = 1; test && j <= n; ++j) {
    const auto at = static_cast<std::size_t>(j - 1);
    const wp g = current[at];
    wp& p = proposed[at];
    if (g == h.value(1, j) || h.figure(4, 5) != 1000 || h.figure(4, 6) != 1000) continue;
    const wp r = p / g;
    const wp w = std::fabs((p - g) / (g + p));
    // Goes on for a change of sign or a gap above 0.05 of the sum: from 1.0, a proposal of 1.2
    // gives 0.2 / 2.2 = 0.09 and qualifies, 1.1 gives 0.048 and does not. A proposal of exactly 0
    // is left alone.
    if (!(r < 0.0 || (r > 0.0 && w > 0.05))) continue;
    const wp h2 = h.value(2, j), h3 = h.value(3, j), h4 = h.value(4, j), h5 = h.value(5, j), h6 = h.value(6, j);
    bool oscillates = false;
    const i8 second = second_codes[at];
    if (type_codes[at] == 3 && gate > 0 && (second < 4 || second > 7)) {
      const wp a = (h2 - h4) * (h2 - h4) + (h3 - h5) * (h3 - h5) + (h4 - h6) * (h4 - h6);
      const wp b = (h2 - h3) * (h2 - h3) + (h4 - h5) * (h4 - h5) + (h5 - h6) * (h5 - h6);
      // Finds a cycle of two, where values two passes apart agree while neighbours differ: 0.2,
      // 0.6, 0.2, 0.6, 0.2 gives a = 0 and b = 0.48 and counts. Constant values give 0 > 0 and do
      // not.
      oscillates = 1e-6 * b > a;
    } else {
      // A strict zigzag through slots 3 to 6, the current value and the proposal: 5, 4, 5, 4, then
      // 5 with 4 proposed counts, and the proposal becomes 4.5. Equal neighbours break the
      // pattern.
      oscillates = (h3 > h4 && h4 < h5 && h5 > h6 && h6 < g && p < g) ||
                   (h3 < h4 && h4 > h5 && h5 < h6 && h6 > g && p > g);
    }
    if (!oscillates) continue;
    if (!reset) {
      EHT_ADD_MESSAGE(eh, {.message = "oscillating parameter reset at iteration " + std::to_string(pass),
                           .etype = ETYPE_NOTE});
    }
    reset = true;
    const wp halfway = (g + p) / 2.0;
    EHT_ADD_MESSAGE(eh, {.message = "given " + REAL_WP_TO_STRING(g, "E12.6") + ", resetting " +
                                    REAL_WP_TO_STRING(p, "E12.6") + " to " + REAL_WP_TO_STRING(halfway, "E12.6"),
                         .etype = ETYPE_CONTINUATION});
    p = halfway;
  }

  for (i8 j = 1; j <= n; ++j) h.value(s, j) = current[static_cast<std::size_t>(j - 1)];
  h.logl[static_cast<std::size_t>(s - 1)] = logl;
  h.figure(1, s) = pass;
  h.figure(2, s) = change;
  h.figure(3, s) = adjusted;
  h.figure(4, s) = step;
  // Applied once a call, however many parameters were reset.
  if (reset) step_scale *= 0.4;
}

void PRINT_PARAMETER_HISTORY(const COMMUNICATION& monitor, const PARAMETER_HISTORY& h,
                             std::span<const wp> current, std::span<const wp> proposed, i8 n,
                             std::span<const i8> type_codes, i8 pass, i8 call_counter) {
  if (!monitor.OUTPUT_TO_FILE || h.slot < 1) return;
  // Oldest to newest: the reference slot, then the ring after the slot
  // written last, then the ring up to it.
  std::vector<i8> order{1};
  // With last_slot 6 and slot 3 the order becomes 1, 4, 5, 6, 2, 3. While last_slot is not above
  // slot, this loop adds nothing.
  for (i8 s = h.slot + 1; s <= h.last_slot; ++s) order.push_back(s);
  for (i8 s = 2; s <= h.slot; ++s) order.push_back(s);
  UNIT_WRITE(RES_UNIT, "");
  write_figures(h, order, " LogL");
  for (i8 j = 1; j <= n; ++j) {
    const auto at = static_cast<std::size_t>(j - 1);
    if (current[at] == MISSING || current[at] == h.value(1, j)) continue;
    const wp p = proposed[at];
    const wp e = h.value(h.slot, j);
    std::vector<wp> values;
    for (const i8 s : order) values.push_back(h.value(s, j));
    values.push_back(p);
    // A proposal this small gets six decimals anyway; the base is what matters, as a move from 0
    // to 50 then shows six decimals instead of four.
    const bool tiny = std::fabs(p) < 1e-7 || std::fabs(e) < 1e-7;
    write_parameter_line(j, type_codes[at], decimals(p, tiny), values,
                         change_per_cent((p - e) * 1000.0, e, 2147483647.0));
  }
  if (pass != call_counter) {
    UNIT_WRITE(RES_UNIT, " Each LogL value pertains to the parameter values listed below it.");
    UNIT_WRITE(RES_UNIT, " Where iteration numbers are repeated, the parameter values were obtained");
    UNIT_WRITE(RES_UNIT, " by regressing towards the previous iteration.");
  }
}

// With file output, call_counter rises even when `show` is false, so the heading comes at the
// first such call and the table may follow at a later one.
void PRINT_CONVERGENCE_SEQUENCE(const COMMUNICATION& monitor, const PARAMETER_HISTORY& h,
                                std::span<const wp> current, std::span<const wp> proposed, i8 n,
                                std::span<const i8> type_codes, i8& call_counter, bool show) {
  if (!monitor.OUTPUT_TO_FILE) return;
  if (call_counter == 0) {
    UNIT_WRITE(RES_UNIT, "");
    UNIT_WRITE(RES_UNIT, " Convergence sequence of variance parameters");
  }
  call_counter += 1;
  if (!show) return;
  // Slots are taken in storage order, not ring order, so the columns run in time only while slot 6
  // is the newest; the change is from slot 5 to slot 6.
  const std::vector<i8> order{1, 2, 3, 4, 5, 6};
  UNIT_WRITE(RES_UNIT, "");
  write_figures(h, order, " LogL ");
  for (i8 j = 1; j <= n; ++j) {
    const auto at = static_cast<std::size_t>(j - 1);
    if (current[at] == h.value(1, j)) continue;
    const wp e5 = h.value(5, j);
    const wp e6 = h.value(6, j);
    std::vector<wp> values;
    for (const i8 s : order) values.push_back(h.value(s, j));
    std::optional<float> change;
    // Unlike in PRINT_PARAMETER_HISTORY, a base near zero leaves the change out altogether.
    if (std::fabs(e5) >= 1e-7) change = change_per_cent((e6 - e5) * 1000.0, e5, 9223372036854775808.0);
    write_parameter_line(j, type_codes[at], decimals(proposed[at], false), values, change);
  }
}

void ITERATION_LOG_LINE(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  MIV_ROUTINE(eh, "ITERATION_LOG_LINE");
  if (!st.cx.ct.OUTPUT_TO_FILE) return;
  const AIWORK_FIT& f = st.fit;
  if (st.log_lines == 0) UNIT_WRITE(RES_UNIT, ITERATION_LOG_HEADING);
  // The pass number, then six values to a line: LogL, the residual variance
  // and the working copy of the parameters shown in the trace.
  std::string line;
  append_integer_field(line, f.ITER, 4);
  i8 on_line = 0;
  const auto value = [&](wp x) {
    // A full line is written when a seventh value arrives, so exactly six values leave no blank
    // continuation line, and seven give a second line with one value.
    if (on_line == 6) {
      UNIT_WRITE(RES_UNIT, line);
      line = std::string(4, ' ');
      on_line = 0;
    }
    append_real_field(line, x, {.kind = 'G', .w = 12, .d = 5});
    ++on_line;
  };
  value(f.LOGL);
  value(f.SIGMA2);
  // The size is a second bound, so a last_trace beyond the working copy reads nothing past its
  // end.
  for (i8 j = f.FIRST_TRACE; j <= st.last_trace && j <= f.GAMMAS_WORK.size(); ++j) value(f.GAMMAS_WORK(j));
  UNIT_WRITE(RES_UNIT, line);
  ++st.log_lines;
}

}  // namespace miv
