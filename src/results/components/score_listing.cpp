// The .sco and .aim listings: scores and AI matrix of the variance parameters: PRSCORE

#include "results/components/score_listing.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "engine/fit/fit_state.hpp"
#include "engine/pass/reml_iteration.hpp"

namespace miv {

namespace {

// Opens a listing file on a new unit; false (with the error recorded) when
// it cannot be opened.
bool open_listing(ERROR_HANDLER& eh, const std::string& file, std::string_view position, i4& unit) {
  if (UNIT_OPEN_NEW(unit, {.file = file, .action = "write", .status = "unknown", .position = position}) == 0) return true;
  EHT_ADD_MESSAGE(eh, {.message = "unable to open file " + file, .etype = ETYPE_ERROR, .terminate = true});
  return false;
}

}  // namespace

void PRSCORE(ERROR_HANDLER& eh, const PRSCORE_ARGS& a) {
  MIV_ROUTINE(eh, "PRSCORE");
  const auto at = [](i8 i) { return static_cast<std::size_t>(i - 1); };
  fvector<i8> listed;  // score position of each listed parameter
  REALLOCATE_INTEGER_I8B_1D(eh, listed, {.new_size = std::max<i8>(a.m, 1), .fill = 0});
  if (eh.terminate) return;

  const std::string root(trim_view(a.file_root));
  i4 unit = 0;
  if (!open_listing(eh, root + ".sco", a.position, unit)) return;
  UNIT_WRITE(unit, "       Gamma    TypeC   ConC    Score    VCcode");
  const EDIT_FORMAT line("(I4,G14.6,I4,I4,G16.8,I6)");
  i8 s = 0, count = 0, negatives = 0;
  for (i8 i = 1; i <= a.m; ++i) {
    if (a.type_codes[at(i)] == 0 || a.present[at(i)] == MISSING_VALUE) continue;
    s += s + 1 == a.skipped ? 2 : 1;
    const i8 vc = a.vc_codes[at(i)];
    // A position beyond the scores given (a skip past the last) reads as 0.
    const wp score = at(s) < a.scores.size() ? a.scores[at(s)] : 0.0;
    if (!(vc <= 0 || vc == i) || (vc < 0 && score == 0.0)) continue;
    listed(++count) = s;
    const i8 last = vc < 0 ? ++negatives : vc;
    UNIT_WRITE_FORMATTED(unit, line, {i, a.gammas[at(i)], a.type_codes[at(i)], a.constraint_codes[at(i)], score, last});
  }
  UNIT_CLOSE(unit);

  if (!open_listing(eh, root + ".aim", a.position, unit)) return;
  const EDIT_FORMAT row("(5G16.8)");
  std::vector<FORMAT_VALUE> values;
  values.reserve(static_cast<std::size_t>(count));
  for (i8 j = 1; j <= count; ++j) {
    const i8 aj = listed(j);
    values.clear();
    for (i8 k = 1; k <= j; ++k) {
      const std::size_t e = at(aj * (aj - 1) / 2 + listed(k));
      values.emplace_back(e < a.ai.size() ? a.ai[e] : 0.0);
    }
    UNIT_WRITE_FORMATTED(unit, row, values);
  }
  UNIT_CLOSE(unit);
}

void PRSCORE(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  MIV_ROUTINE(eh, "PRSCORE");
  AIWORK_FIT& f = st.fit;
  // The update of the last pass keeps, when the score option asks for it,
  // the AI matrix and the scores by position and the parameters it started
  // from (KEPT_AI, KEPT_STEP); the links of the parameters are their VC codes.
  const W7KITR_ARGS* q = f.EQUATIONS;
  const W7KITR_UPDATE* u = q != nullptr ? q->update : nullptr;
  if (u == nullptr || !u->KEPT_STEP.allocated() || u->KEPT_STEP.columns() < 2) {
    EHT_ADD_MESSAGE(eh, {.message = "the scores of the last iteration were not kept: no score listing is written",
                         .etype = ETYPE_WARNING});
    return;
  }
  const i8 m = std::min(f.NGAMMA, u->KEPT_STEP.rows());
  const std::size_t size = static_cast<std::size_t>(std::max<i8>(m, 0));
  std::vector<wp> gammas(size), scores(size, 0.0);
  std::vector<i8> types(size, 0), codes(size, 0), links(size, 0);
  const auto entry = [](const fvector<i8>& v, i8 i) { return v.allocated() && i <= v.size() ? v(v.lbound() + i - 1) : 0; };
  for (i8 i = 1; i <= m; ++i) {
    const std::size_t k = static_cast<std::size_t>(i - 1);
    gammas[k] = u->KEPT_STEP(i, 2);
    scores[k] = u->KEPT_STEP(i, 1);
    types[k] = entry(f.TYPE_CODES, i);
    codes[k] = entry(f.CONSTRAINT_CODES, i);
    links[k] = entry(u->CONSTRAINT_LINKS, i);
  }
  std::vector<wp> ai;
  if (u->KEPT_AI.allocated()) ai.assign(u->KEPT_AI.data(), u->KEPT_AI.data() + u->KEPT_AI.size());
  PRSCORE(eh, {.m = m,
               .gammas = gammas,
               .type_codes = types,
               .constraint_codes = codes,
               .vc_codes = links,
               .present = gammas,
               .scores = scores,
               .ai = ai,
               .skipped = f.AIOPT(48),
               .file_root = f.FILE_ROOT,
               .position = f.OPEN_MODE});
}

}  // namespace miv
