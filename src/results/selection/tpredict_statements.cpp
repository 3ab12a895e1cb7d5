// Tpredict statements and the selection-index check: HANDLE_TPREDICT, W7KPRI, CHECK_SELINDEX

#include "results/selection/tpredict_statements.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "job/statements/qualifier_reader.hpp"
#include "job/statements/qualifiers.hpp"
#include "job/statements/value_lists.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"

namespace miv {
namespace {

constexpr std::string_view SELINDEX_FAULT =
    "there looks to be something wrong with the way that selindex is implemented";

bool holds_entries(const fvector<wp>& v) { return v.allocated() && v.size() > 0; }

// The nearest whole number (halves away from zero) of a coefficient-list
// entry; 0 for a value no 8-byte integer holds.
i8 whole(wp x) { return std::abs(x) < 9.0e18 ? static_cast<i8>(std::llround(x)) : 0; }

}  // namespace

void HANDLE_TPREDICT(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, fvector<wp>& GINCOEF, const GINDEX_FACTORS& f) {
  MIV_ROUTINE(eh, "HANDLE_TPREDICT");
  const i8 count = job != nullptr ? json.count(job) : 0;
  JPTR node = count > 0 ? json.child_at(job, 1) : nullptr;
  for (i8 i = 1; i <= count && node != nullptr; ++i, node = json.next(node)) {
    if (json.name(node) != "tpredict") continue;
    std::string line;
    GET_VALUE_FROM_JPTR_STRING(eh, json, node, line);
    if (eh.terminate) return;
    PAD_WITH_20_BLANKS(line);
    if (holds_entries(GINCOEF)) {
      EHT_ADD_MESSAGE(eh, {.message = std::string(SELINDEX_FAULT), .etype = ETYPE_INTERNAL});
      break;
    }
    W7KPRI(eh, line, GINCOEF, f);
    if (eh.terminate) break;
  }
  if (eh.terminate) return;
  if (!holds_entries(GINCOEF)) REALLOCATE_REAL_WP_1D_OUT(eh, GINCOEF, 0);
  if (eh.terminate) return;
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void W7KPRI(ERROR_HANDLER& eh, std::string& line, fvector<wp>& GINCOEF, const GINDEX_FACTORS& f) {
  MIV_ROUTINE(eh, "W7KPRI");
  const auto fault = [&] {
    GINCOEF(0) = 0.0;
    const std::string shown = line.substr(0, std::min<std::size_t>(30, line.size()));
    EHT_ADD_MESSAGE(eh, {.message = "Max is 20: Failed to parse " + shown, .etype = ETYPE_WARNING});
  };
  const auto entry = [&](i8 k) { return k >= 1 && k <= f.NFACT; };

  const i8 e = MI_OPTION(eh, line, "!ONL!USE", 4, 1);
  if (eh.terminate) return;
  // The list runs from -1 to e; an entry outside the table sizes it from -1
  // to 0 only, as nothing past (0) is then written.
  REALLOCATE_REAL_WP_1D(eh, GINCOEF, {.new_size = entry(e) ? e : 0, .fill = 0.0, .lower_bound = -1});
  if (eh.terminate) return;
  GINCOEF(0) = static_cast<wp>(e);
  if (!entry(e) || f.FLEVEL(e) != 0 || line.find("!AV") == std::string::npos) {
    fault();
    return;
  }
  const i8 l = MI_OPTION(eh, line, "!AV!AV", 3, 1);
  if (eh.terminate) return;
  if (!entry(l)) {
    fault();
    return;
  }
  const i8 m = f.NLEV(l);
  if (m != f.INTER(3, e) && m != f.INTER(4, e)) {
    fault();
    return;
  }
  // Room for the m values when m exceeds e.
  if (m > e) {
    REALLOCATE_REAL_WP_1D(eh, GINCOEF, {.new_size = m, .keep = true, .fill = 0.0, .lower_bound = -1});
    if (eh.terminate) return;
  }
  i8 position = 0, n = 0;
  bool problem = false;
  const std::span<wp> values = m > 0 ? std::span<wp>(&GINCOEF(1), static_cast<std::size_t>(m)) : std::span<wp>();
  W7KPVCLIT(eh, line, position, values, n, false, problem);
  if (eh.terminate) return;
  if (!problem && n == m) {
    GINCOEF(-1) = static_cast<wp>(m);
  } else {
    fault();
  }
}

void CHECK_SELINDEX(ERROR_HANDLER& eh, const fvector<wp>& GINCOEF, const GINDEX_FACTORS& f, i8 NFACTP,
                    const fvector<i8>& NEWORD) {
  MIV_ROUTINE(eh, "CHECK_SELINDEX");
  if (!holds_entries(GINCOEF) || GINCOEF.lbound() > -1 || GINCOEF.ubound() < 0) return;
  const i8 e = whole(GINCOEF(0));
  if (e < 1 || e > f.NFACT) return;
  const i8 g = whole(GINCOEF(-1));
  const std::string name = trim(f.FACTOR(e));
  bool in_model = false;
  for (i8 i = 1; i <= NFACTP && i <= NEWORD.size() && !in_model; ++i) in_model = NEWORD(i) == e;
  if (!in_model) {
    EHT_ADD_MESSAGE(eh, {.message = "gindex ignored as " + name + " is not in the model.", .etype = ETYPE_NOTICE});
    return;
  }
  // The index combines the effects of each level over a block (traits by
  // levels): a term that reads a data field of its own has no such block.
  if (f.FLEVEL(e) != 0) {
    EHT_ADD_MESSAGE(eh, {.message = "gindex ignored as " + name + " is not an interaction in the model.",
                         .etype = ETYPE_NOTICE});
    return;
  }
  // A term without a block size gives no divisor: there is nothing to test.
  const i8 m = std::min(f.INTER(3, e), f.INTER(4, e));
  if (m != 0 && g % m != 0) {
    EHT_ADD_MESSAGE(eh, {.message = "the gindex coefficients (" + INTEGER_I8B_TO_STRING(g) + ") for " + name +
                                    " must be a multiple of " + INTEGER_I8B_TO_STRING(m),
                         .etype = ETYPE_ERROR,
                         .terminate = true});
  }
}

}  // namespace miv
