// Holds DTSLSH (declared in job/definitions/slash_terms.hpp).

#include "job/definitions/slash_terms.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/base/ftext.hpp"
#include "core/text/string_utilities.hpp"
#include "job/vocabulary/factor_information.hpp"

namespace miv {
namespace {

// The name of the nested-form entry for level v of a within b.
std::string nested_name(std::string_view a_name, i8 v, std::string_view b_name) {
  const std::string level = v < 10 ? "_" + std::to_string(v) : std::to_string(v);
  return COLUMNS_OF(a_name, 1, 2) + level + "." + COLUMNS_OF(b_name, 1, 15);
}

}  // namespace

void DTSLSH(ERROR_HANDLER& eh, std::string_view line, DTSLSH_TERM& term, i8 position, i8& NFACT, fvector<i8>& NLEV,
            fmatrix<i8>& INTER, fvector<i8>& FLEVEL, fvector<i8>& FACTOR_FLAG, fixed_text_vector& FACTOR) {
  MIV_ROUTINE(eh, "DTSLSH");
  struct RESET {
    DTSLSH_TERM& t;
    ~RESET() {
      t.interaction = false;
      t.nesting = false;
      t.dots = 0;
    }
  } reset{term};

  i8& n = term.n;
  if (n < 2) return;
  const bool nested = term.dots <= 0;

  // The term: its end e (before a comma), its start s (after the blank or
  // the unmatched "(" before it), r the column before its name or on its sign.
  const i8 e = COLUMN_OF(line, position) == ',' ? position - 1 : position;
  i8 s = 1;
  i8 depth = COLUMN_OF(line, e) == ')' ? -1 : 0;
  for (i8 c = e - 1; c >= 1; --c) {
    const char x = COLUMN_OF(line, c);
    if (x == ')') {
      --depth;
    } else if (x == '(') {
      if (depth >= 0) {
        s = c + 1;
        break;
      }
      ++depth;
    } else if (x == ' ') {
      s = c + 1;
      break;
    }
  }
  const i8 r = COLUMN_OF(line, s) == '-' ? s : s - 1;

  // The cut: the d-th "." after r (past the term when it has fewer).
  i8 q = r;
  if (!nested) {
    q = e + 1;
    i8 seen = 0;
    for (i8 c = r + 1; c <= e; ++c) {
      if (COLUMN_OF(line, c) == '.' && ++seen == term.dots) {
        q = c;
        break;
      }
    }
  }

  auto code_at = [&](i8 i) { return i >= 1 && i <= term.codes.size() ? term.codes(i) : i8{0}; };
  while (n >= 2) {
    const i8 first = term.codes(n - 1);
    const i8 a = std::abs(first);
    const i8 sign = first < 0 ? -1 : 1;
    const i8 b = term.codes(n);
    const i8 chosen = nested ? code_at(n + 4) : 0;
    i8 v = std::max<i8>(1, chosen);
    REALLOCATE_REAL_WP_1D(eh, term.values, {.new_size = n, .keep = true, .exact = false});
    if (eh.terminate) return;
    n -= 2;

    for (bool first_entry = true;; first_entry = false) {
      const i8 F = NFACT + 1;
      REALLOCATE_FACTOR_INFORMTAION(eh, F, FLEVEL, FACTOR, NLEV, INTER, nullptr, &FACTOR_FLAG);
      if (eh.terminate) return;
      NFACT = F;
      const i8 b_levels = FLEVEL(std::abs(b));
      NLEV(F) = 0;
      INTER(1, F) = a;
      INTER(2, F) = b;
      INTER(4, F) = std::max<i8>(1, b_levels);
      FACTOR_FLAG(F) = 1;

      if (nested) {
        FACTOR(F) = fixed_length(nested_name(FACTOR(a), v, FACTOR(std::abs(b))), static_cast<std::size_t>(FACTOR.length()));
        INTER(3, F) = -v;
        FLEVEL(F) = b_levels;
        ++n;
        REALLOCATE_REAL_WP_1D(eh, term.values, {.new_size = n, .keep = true, .exact = false});
        if (eh.terminate) return;
        REALLOCATE_INTEGER_I8B_1D(eh, term.codes, {.new_size = n, .keep = true, .exact = false});
        if (eh.terminate) return;
        REALLOCATE_INTEGER_I8B_1D(eh, term.attributes, {.new_size = n, .keep = true, .exact = false});
        if (eh.terminate) return;
        term.codes(n) = sign * F;
        if (!first_entry) term.attributes(n) = term.attributes(n - 1);
        if (FLEVEL(a) <= v || chosen != 0) return;
        ++v;
        continue;
      }

      // The name segment: back from the cut to a ".", "/", blank or a "-"
      // that is not a sign after "," or "(".
      i8 g = s;
      for (i8 c = std::max<i8>(q, 1) - 1; c >= s; --c) {
        const char x = COLUMN_OF(line, c);
        const bool ends = x == '.' || x == '/' || x == ' ' ||
                          (x == '-' && (c == 1 || (COLUMN_OF(line, c - 1) != ',' && COLUMN_OF(line, c - 1) != '(')));
        if (ends) {
          g = c + 1;
          break;
        }
      }
      FACTOR(F) = fixed_length(COLUMNS_OF(line, g, e), static_cast<std::size_t>(FACTOR.length()));
      INTER(3, F) = std::max<i8>(1, FLEVEL(a));
      FLEVEL(F) = FLEVEL(a) * b_levels;
      ++n;
      term.codes(n) = sign * F;
      --term.dots;
      const char before = COLUMN_OF(line, g - 1);
      if (g <= s || before == '-' || before == ' ') return;
      q = g - 1;
      break;
    }
  }
}

}  // namespace miv
