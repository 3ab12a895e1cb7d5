// Holds AIDTRN (declared in data/transformations/record_transformation.hpp).

#include "data/transformations/record_transformation.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "core/text/value_to_text.hpp"
#include "data/transformations/date_to_days.hpp"

namespace miv {

namespace {

constexpr wp M = MISSING_VALUE;

bool is_missing(wp x) { return x == M; }

// The nearest integer, held to a range that any field or list index lies in.
i8 nearest(wp v) {
  // The negated test also catches NaN, which ends up at the negative limit. Half the i8 range is
  // used so that callers can still add an offset or a count to the result without overflow before
  // the range checks refuse it.
  if (!(std::fabs(v) < 1.0e15)) return v > 0 ? std::numeric_limits<i8>::max() / 2 : std::numeric_limits<i8>::min() / 2;
  return static_cast<i8>(std::llround(v));
}

// Codes applied even when x is missing.
bool applies_to_missing(i8 code) {
  // 6 and its field form 22 overwrite x, 51 and 62 fill a gap, and 68 to 70 work on a block of
  // fields whose first one may well be missing.
  switch (code) {
    case 6: case 22: case 51: case 62: case 63: case 64: case 68: case 69: case 70: return true;
    default: return false;
  }
}

// Codes that act on the first repeat of an entry only.
bool acts_once(i8 code) {
  return code == 31 || code == 32 || (code >= 33 && code <= 49) || code == 63 || code == 69 || code == 70;
}

// Angular transform of a count x out of n, in degrees; missing for a missing
// or unusable total.
wp angular(wp x, wp n) {
  if (is_missing(n)) return M;
  // Counts at the ends are pulled in by a quarter so that the ratio below stays finite and above
  // zero: with n = 10, x = 0 becomes 0.25 and x = 10 becomes 9.75. A total below 0.25 turns p
  // negative and gives missing.
  wp p = x <= 0.0 ? 0.25 : x;
  if (p >= n) p = n - 0.25;
  if (p < 0.0) return M;
  // Same angle as the arcsine of the square root of p / n; 5 out of 10 gives about 45 degrees.
  return std::atan(std::sqrt(p / (n - p))) * 57.295799255371094;
}

// The working state of one AIDTRN call: references to the caller's data plus the number of the
// current entry. d must be set before any check runs, because refuse reads the entry's code and
// target through it.
struct PASS {
  ERROR_HANDLER& eh;
  std::span<wp> record;
  i8 record_number;
  i8& made_missing;
  TRANSFORMATION_LIST& tl;
  fvector<i8>& levels;
  RANDOM_STATE& rs;
  i8 d = 0;  // the entry being applied

  i8 fields() const { return static_cast<i8>(record.size()); }
  // Fields are numbered from 1 and the index is not checked here, so fields_ok has to come first;
  // list relies on list_ok in the same way.
  wp& field(i8 f) { return record[static_cast<std::size_t>(f - 1)]; }
  wp list(i8 k) const { return tl.constants(k); }

  void refuse(const std::string& what) {
    EHT_ADD_MESSAGE(eh, {.message = "transformation " + INTEGER_I8B_TO_STRING(d) + " (" +
                                    TRANSFORMATION_CODE_TO_STRING(tl.code(d)) + ") on field " +
                                    INTEGER_I8B_TO_STRING(tl.target(d)) + " " + what,
                         .ecode = ehc_invalid_syntax});
  }
  // Fields first ... last lie in the record; else the entry is refused.
  bool fields_ok(i8 first, i8 last) {
    // The message names the end that is out of range, the lower one if both are.
    if (first >= 1 && last <= fields()) return true;
    refuse("refers to field " + INTEGER_I8B_TO_STRING(first < 1 ? first : last) + ", outside the record of " +
           INTEGER_I8B_TO_STRING(fields()) + " fields");
    return false;
  }
  // List positions first ... last lie in the constants list; else refused.
  bool list_ok(i8 first, i8 last) {
    if (first >= 1 && last <= tl.constants_count && last <= tl.constants.size()) return true;
    refuse("refers to position " + INTEGER_I8B_TO_STRING(first < 1 ? first : last) +
           ", outside the list of constants of length " + INTEGER_I8B_TO_STRING(tl.constants_count));
    return false;
  }
  // The count at list position k, when the count and the values it announces
  // lie in the list (extra values after them may be required too).
  bool counted_list(i8 k, i8& n, i8 extra = 0) {
    // The position of the count is checked before the count is read. With k = 4 and a count of 3,
    // positions 4 to 7 must exist, and extra = 1 would also require 8. A negative count is treated
    // as zero for the range but handed back unchanged in n.
    if (!list_ok(k, k)) return false;
    n = nearest(list(k));
    return list_ok(k, k + std::max<i8>(n, 0) + extra);
  }

  void impute_markers(i8 f, i8 k);
};

// Markers f ... f + n - 2 sit at the positions list(k + 1) ... of the list at
// k.  A missing score is predicted from the nearest observed markers on
// either side (scores imputed here are never used as flanks).  The right
// flank is found by a pointer that only moves forward, so the pass is linear.
void PASS::impute_markers(i8 f, i8 k) {
  i8 n = 0;
  if (!counted_list(k, n)) return;
  // The count is one more than the number of markers: a count of 4 means three markers in f to f +
  // 2, at positions list(k + 1) to list(k + 3).
  const i8 markers = n - 1;
  if (markers < 1 || !fields_ok(f, f + markers - 1)) return;
  const auto pos = [&](i8 i) { return list(k + i); };
  bool have_left = false;
  wp e = 0.0, q = 0.0;
  i8 right = 0;  // the next marker right of the current one that was observed
  for (i8 i = 1; i <= markers; ++i) {
    wp& score = field(f + i - 1);
    // e and q are taken from observed scores only, which is what keeps an imputed score from
    // serving as the left flank.
    if (!is_missing(score)) {
      have_left = true;
      e = score;
      q = pos(i);
      continue;
    }
    // A pointer still ahead of i stays valid, since every marker between was found missing. When
    // none is left it stops at markers + 1 and is not searched for again.
    if (right <= i) {
      right = i + 1;
      while (right <= markers && is_missing(field(f + right - 1))) ++right;
    }
    const bool have_right = right <= markers;
    if (have_left && have_right) {
      const wp g = field(f + right - 1), h = pos(right);
      // Haldane's map function turns each distance into a recombination fraction; r then combines
      // the two into the fraction between the flanks.
      const wp r1 = (1.0 - std::exp(-2.0 * (pos(i) - q))) / 2.0;
      const wp r2 = (1.0 - std::exp(-2.0 * (h - pos(i)))) / 2.0;
      const wp r = r1 + r2 - 2.0 * r1 * r2;
      // Each flank is weighted more the closer it lies. With r1 = r2 = 0.1 and both flanks 1, r is
      // 0.18 and the score 0.144 / 0.1476, about 0.976.
      score = (g * (1.0 - 2.0 * r2) * r1 * (1.0 - r1) + e * (1.0 - 2.0 * r1) * r2 * (1.0 - r2)) / (r * (1.0 - r));
    } else if (have_right) {
      // With one flank the score shrinks towards 0 with distance: 0.1 away, a score of 1 predicts
      // about 0.82. With no flank at all the score stays missing.
      score = field(f + right - 1) * std::exp(-2.0 * (pos(right) - pos(i)));
    } else if (have_left) {
      score = e * std::exp(-2.0 * (pos(i) - q));
    }
  }
}

}  // namespace

// Runs the entries in order on one record, each seeing the fields as earlier entries left them.
// Status is set to -1 at the start, so every bare return below reports a refusal; 0 means the
// record is to be dropped and 1 that the list was worked through. Changes made before an early
// return stay in the record. tl, levels and rs carry state from record to record, so records must
// be passed in data order.
void AIDTRN(ERROR_HANDLER& eh, std::span<wp> record, i8 record_number, i8& status, i8& made_missing,
            TRANSFORMATION_LIST& tl, fvector<i8>& levels, RANDOM_STATE& rs) {
  MIV_ROUTINE(eh, "AIDTRN");
  status = -1;
  if (tl.NTRAN <= 0) {
    status = 1;
    return;
  }
  PASS P{eh, record, record_number, made_missing, tl, levels, rs};
  // Set by code 63 and kept for all later entries until the next 63. A target of 30 gives 3
  // repeats; with step 2, an entry on field 5 with operand 1 then uses 1, 3 and 5 on fields 5, 6
  // and 7.
  i8 repeats = 1;
  wp step = 0.0;

  for (i8 d = 1; d <= tl.NTRAN; ++d) {
    P.d = d;
    const i8 code = tl.code(d);
    if (code < 0 || code > 71) return;
    if (code == 63) {
      repeats = tl.target(d) / 10;
      step = tl.operand(d);
      continue;
    }
    for (i8 j = 1; j <= repeats; ++j) {
      const i8 f = tl.target(d) + j - 1;
      if (!P.fields_ok(f, f)) return;
      wp& x = P.field(f);
      wp v = tl.operand(d) + static_cast<wp>(j - 1) * step;

      if (is_missing(x) && !applies_to_missing(code)) {
        // A missing operand makes code 15 drop records whose field is missing. Codes 16 and 17
        // give up their remaining repeats at a missing field, while other codes just move on to
        // the next one.
        if (code == 15 && is_missing(tl.operand(d))) {
          status = 0;
          return;
        }
        if (code == 16 || code == 17) break;
        continue;
      }

      // Field forms: the operand names the field whose value is used.
      i8 base = code;
      // Code 19 with operand 7 runs as code 3 with the value of field 7; an operand of 0 or less
      // supplies the record number instead. Since the operand advances by step, repeats can walk
      // through consecutive source fields. Code 29 is the exception and compares x with the
      // operand itself.
      if (code >= 17 && code <= 32) {
        if (code == 29) {
          if (x == v) x = M;
          continue;
        }
        if (code == 31 || code == 32) break;
        wp used = static_cast<wp>(record_number);
        if (v > 0.0) {
          const i8 k = nearest(v);
          if (!P.fields_ok(k, k)) return;
          used = P.field(k);
        }
        // A missing source value makes x missing without adding to made_missing, and ends the
        // repeats of this entry.
        if (is_missing(used)) {
          x = M;
          break;
        }
        v = used;
        base = code - 16;
      }

      switch (base) {
        case 0: case 15: case 16:
          if (x == v) {
            status = 0;
            return;
          }
          break;
        case 1: x += v; break;
        case 2: x -= v; break;
        case 3: x *= v; break;
        case 4:
          // Zero divided by zero leaves x at 0; only a nonzero x over zero becomes missing and is
          // counted.
          if (v != 0.0) {
            x /= v;
          } else if (x != 0.0) {
            x = M;
            ++made_missing;
          }
          break;
        case 5: {
          wp y = M;
          if (x > 0.0) {
            // Power 0 stands for the natural logarithm. Negative x has no result for any power,
            // and x = 0 only for positive ones, where it stays 0.
            y = v == 0.0 ? std::log(x) : std::pow(x, v);
          } else if (x == 0.0 && v > 0.0) {
            y = 0.0;  // 0 to a negative power has no value
          }
          if (is_missing(y)) ++made_missing;
          x = y;
          break;
        }
        case 6: x = v; break;
        case 7: x = x < v ? 1.0 : 0.0; break;
        case 8: x = x > v ? 1.0 : 0.0; break;
        case 9: x = x != v ? 1.0 : 0.0; break;
        case 10: x = x == v ? 1.0 : 0.0; break;
        case 11: x = x <= v ? 1.0 : 0.0; break;
        case 12: x = x >= v ? 1.0 : 0.0; break;
        case 13:
          if (x == v) x = M;
          break;
        // fmod keeps the sign of x, so -7 with operand 3 gives -1.
        case 14: x = v <= 0.0 ? std::fabs(x) : std::fmod(x, v); break;
        case 33: case 34: case 35: {
          const wp given = x;
          i8 fail = 0;
          // The operand, not the code, selects the digit layout.
          DATE_TO_DAYS(x, v, fail);
          if (fail != 0) {
            EHT_ADD_MESSAGE(eh, {.message = "invalid date: " + INTEGER_I8B_TO_STRING(nearest(given)),
                                 .ecode = ehc_invalid_syntax});
            return;
          }
          break;
        }
        case 36: {
          const i8 k = nearest(v);
          if (!P.list_ok(k, k)) return;
          // The small shift lets a value just under a whole number count as that number: 2.9995
          // picks entry 3. An index outside 1 to list(k) gives 0.
          const wp shifted = x + 0.001;
          const i8 i = std::fabs(shifted) < 1.0e15 ? static_cast<i8>(shifted) : 0;
          if (i >= 1 && static_cast<wp>(i) <= P.list(k)) {
            if (!P.list_ok(k + i, k + i)) return;
            x = P.list(k + i);
          } else {
            x = 0.0;
          }
          break;
        }
        case 37: {
          const i8 k = nearest(v);
          i8 n = 0;
          if (!P.counted_list(k, n)) return;
          // The match allows about one part in a million either way, so values that went through
          // single precision are still found. For negative constants the factors change places to
          // keep the bounds in order. With constants 10, 20, 30 a value of 20 becomes 2, and a
          // value not listed becomes 0.
          const wp low = 0.9999989867210388, high = 1.0000009536743164;
          wp found = 0.0;
          for (i8 p = 1; p <= n; ++p) {
            const wp c = P.list(k + p);
            const bool match = c >= 0.0 ? (low * c <= x && x <= high * c) : (high * c <= x && x <= low * c);
            if (match) {
              found = static_cast<wp>(p);
              break;
            }
          }
          x = found;
          break;
        }
        case 38: {
          // Takes the low 32 bits of the stored pattern as a signed integer rather than converting
          // the number; an ordinary 5.0 has zeros there and gives 0. memcpy reads the bits without
          // breaking the aliasing rules.
          std::uint64_t bits = 0;
          std::memcpy(&bits, &x, sizeof bits);
          x = static_cast<wp>(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits & 0xffffffffu)));
          break;
        }
        case 39: x = std::sin(v * x); break;
        case 40: x = std::cos(v * x); break;
        case 41: {
          // Numbers the runs of equal values across records: 7, 7, 9, 7 becomes 1, 1, 2, 3. Zeros
          // stay 0 and do not end a run, which leaves 0 free to mean that no run has started.
          if (x == 0.0) break;
          if (f > levels.size()) {
            P.refuse("refers to field " + INTEGER_I8B_TO_STRING(f) + ", which has no number of levels");
            return;
          }
          // The entry's own operand holds the last value seen and levels(f) the current run, so
          // both are changed for the caller and must survive until the next record.
          wp& previous = tl.operand(d);
          i8& run = levels(f);
          if (record_number == 1 || previous == 0.0) {
            run = 1;
            previous = x;
          } else if (x != previous) {
            previous = x;
            ++run;
          }
          x = static_cast<wp>(run);
          break;
        }
        case 42: x = std::min(x, v); break;
        case 43: x = std::max(x, v); break;
        case 44: x = angular(x, v); break;
        // Field forms of 44, 39, 40, 42 and 43, in that order; the operand names the field that
        // supplies the second value.
        case 45: case 46: case 47: case 48: case 49: {
          const i8 k = nearest(v);
          if (!P.fields_ok(k, k)) return;
          const wp w = P.field(k);
          if (base == 45) x = angular(x, w);
          if (base == 46) x = std::sin(w * x);
          if (base == 47) x = std::cos(w * x);
          if (base == 48) x = std::min(x, w);
          if (base == 49) x = std::max(x, w);
          break;
        }
        // Missing on both sides of the limit, so a large negative x does not become 0;
        // made_missing is not raised.
        case 50: x = std::fabs(x) > 35.0 ? M : std::exp(x); break;
        case 51:
          if (is_missing(x)) x = v;
          break;
        case 52:
          // The stream follows from the field number and lies in 1 to 10. The old x only matters
          // in that a missing one is skipped before this point and stays missing.
          rs.set_current_stream(f % 10 + 1);
          x = RANDOM_NORMAL(tl.operand(d), rs);
          break;
        case 53: {
          wp u = 0.0;
          RANDOM_UNIFORM({&u, 1}, 1, f % 5 + 1, rs);
          x = u * tl.operand(d);
          break;
        }
        case 54:
          if (x < v) x = M;
          break;
        case 55:
          if (std::fabs(x - v) > 1e-8) x = M;
          break;
        case 56:
          if (x > v) x = M;
          break;
        // Same tests as 54 to 56, but a failing value drops the whole record instead of the field.
        case 57: case 58: case 59: {
          const bool drop = base == 57 ? x < v : base == 58 ? std::fabs(x - v) > 1e-8 : x > v;
          if (drop) {
            status = 0;
            return;
          }
          break;
        }
        case 61: {
          const i8 k = nearest(v);
          // The old value is at k + 1 and its replacement at k + 2; the entry at k must exist but
          // is not read here.
          if (!P.list_ok(k, k + 2)) return;
          if (std::fabs(x - P.list(k + 1)) < 1e-8) x = P.list(k + 2);
          break;
        }
        case 62:
          if (is_missing(x)) {
            const i8 k = nearest(v);
            if (!P.fields_ok(k, k)) return;
            x = P.field(k);
          }
          break;
        case 68:
          P.impute_markers(f, nearest(v));
          // impute_markers returns nothing, so the handler's state is what tells this loop to
          // stop.
          if (eh.terminate) return;
          break;
        case 69: {
          const i8 k = nearest(v);
          if (!P.list_ok(k, k + 2)) return;
          const i8 n = nearest(P.list(k));
          if (n >= 1 && !P.fields_ok(f, f + n - 1)) return;
          for (i8 i = 0; i < n; ++i) {
            wp& y = P.field(f + i);
            // The shift is added before scaling: with -1 and 0.5 a score of 3 becomes 1. Missing
            // scores are left alone so that the marker value is not shifted into an ordinary
            // number.
            if (!is_missing(y)) y = (y + P.list(k + 1)) * P.list(k + 2);
          }
          break;
        }
        case 70: {
          const i8 k = nearest(v);
          if (!P.list_ok(k, k)) return;
          const i8 n = static_cast<i8>(P.list(k));
          if (n < 2) break;
          if (!P.list_ok(k, k + n + 1)) return;
          // The first source field is stored after the n values that follow the count. With n = 4
          // it is at k + 5, and n - 1 = 3 fields are computed.
          const i8 m = static_cast<i8>(P.list(k + n + 1));
          if (!P.fields_ok(f, f + n - 2) || !P.fields_ok(m, m + n - 2)) return;
          for (i8 i = 0; i <= n - 2; ++i) {
            const wp s = P.field(m + i);
            // Scores of -1 and 1 both become 1, and 0 becomes -1.
            P.field(f + i) = 2.0 * s * s - 1.0;
          }
          break;
        }
        case 71: {
          const i8 k = nearest(v);
          if (!P.list_ok(k, k + 1)) return;
          const i8 n = static_cast<i8>(P.list(k));
          const i8 m = static_cast<i8>(P.list(k + 1));
          if (n >= 1 && (!P.fields_ok(f, f + n - 1) || !P.fields_ok(m, m + n - 1))) return;
          for (i8 i = 0; i < n; ++i) {
            wp& y = P.field(m + i);
            if (is_missing(y)) {
              P.field(f + i) = M;
              continue;
            }
            // Splits a two-part code: 12 becomes 1 and 2, and 1204 becomes 12 and 4. The first
            // part replaces the source field and the second goes to the target, so the original
            // code is gone afterwards.
            const i8 t = static_cast<i8>(y);
            const i8 div = t < 100 ? 10 : 100;
            y = static_cast<wp>(t / div);
            P.field(f + i) = static_cast<wp>(t % div);
          }
          break;
        }
        default:  // 60, 64 to 67 and the field forms that do nothing
          break;
      }
      // Leaves the repeat loop only; the next entry still runs with the same repeats and step.
      if (acts_once(code)) break;
    }
  }
  status = 1;
}

}  // namespace miv
