// Holds PROCESS_PREDICT_ASSOCIATE, PROCESS_PREDICT_PARALLEL (declared in job/predict/predict_associate.hpp).

#include "job/predict/predict_associate.hpp"

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "job/predict/predict_factors.hpp"
#include "job/predict/predict_terms.hpp"
#include "json/json_errors.hpp"

namespace miv {

namespace {}  // namespace

// Turns the associate and parallel lists of a predict statement into prediction-factor columns and
// marks in the prediction tables. Both functions resolve a list to term entries first and then
// look these up in block 0 of PRDFAC, so FIND_BASE_FACTORS must have filled that block before. The
// associate block in IVALS is shared by the whole job through PRDCTL(9, 1), while the parallel
// marks go to the columns of the statement itself.
void PROCESS_PREDICT_ASSOCIATE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR member, PREDICTION_TABLES& p, i8 s,
                               const PREDICT_MODEL& model, i8& first_list_size, i8 crossass) {
  MIV_ROUTINE(eh, "PROCESS_PREDICT_ASSOCIATE");
  // c is a reference, so the assignment below records the block's place in PRDCTL(9, 1) at once,
  // where later calls find it.
  i8& c = p.PRDCTL(9, 1);
  const bool first = c < 1;
  if (first) {
    EHT_ADD_MESSAGE(eh, {.message = "this predict associate list applies to all predictions",
                         .etype = ETYPE_NOTICE,
                         .ecode = ehc_invalid_syntax});
    c = p.LIVALS + 1;
  } else if (first_list_size == 0 && s == 1) {
    // Only one list is stored at this point, so the count code still equals the plain size of that
    // list.
    first_list_size = p.IVALS(c);
  } else {
    return;
  }
  // With LIVALS = 20 a first list of 3 has its code at 21 and its members at 22 to 24; a second
  // list then starts at 21 + 3 + 1 = 25.
  const i8 from = first ? c + 1 : c + first_list_size + 1;

  std::vector<i8> ids;
  GET_TERM_IDS_FROM_FORMULA_JPTR(eh, model.ct, json, member, ids, model.NFACT, model.FACTOR,
                                 "in predict associate statement");
  if (eh.terminate) return;
  const i8 n = static_cast<i8>(ids.size());
  if (n < 2) {
    PREDICT_SYNTAX_ERROR(eh, "the predict associate statement requires more than one member");
    return;
  }
  // The members of both lists must fit the places after the count code;
  // a longer list would overwrite whatever follows the block.
  if ((first ? 0 : first_list_size) + n > PREDICT_ASSOCIATE_PLACES) {
    PREDICT_SYNTAX_ERROR(
        eh, "the predict associate statement allows at most " + std::to_string(PREDICT_ASSOCIATE_PLACES) + " members");
    return;
  }
  for (const i8 t : ids) {
    if (model.NLEV(t) < 2 || model.FLEVEL(t) != 1) {
      PREDICT_SYNTAX_ERROR(eh, "invalid term " + trim(model.name(t)) + " in associate statement");
      return;
    }
  }

  // Order by level count.
  const auto levels = [&](std::size_t u) { return model.NLEV(ids[u]); };
  if (crossass == 0) {
    // The strict comparison keeps members of equal level count in the order given; counts 6, 2, 4
    // become 2, 6, 4 and then 2, 4, 6.
    for (std::size_t u = 1; u < ids.size(); ++u) {
      for (std::size_t v = u; v > 0 && levels(v - 1) > levels(v); --v) std::swap(ids[v - 1], ids[v]);
    }
  } else {
    for (std::size_t u = 1; u < ids.size(); ++u) {
      // The last member can never count as nested, because the notice needs a following member
      // whose levels are nested in the pair. The order given is kept.
      const bool nested = (crossass == -1 || crossass == ids[u]) && u + 1 < ids.size();
      if (levels(u - 1) <= levels(u)) continue;
      if (nested) {
        EHT_ADD_MESSAGE(eh, {.message = "levels of " + trim(model.name(ids[u + 1])) +
                                        " are assumed nested within combinations of " + trim(model.name(ids[u - 1])) +
                                        " and " + trim(model.name(ids[u])),
                             .etype = ETYPE_NOTICE,
                             .ecode = ehc_invalid_syntax});
        continue;
      }
      PREDICT_SYNTAX_ERROR(eh,
                           "unable to process cross association, maybe the associate factors are not in order of "
                           "increasing size");
      return;
    }
  }

  // Their prediction-factor columns.
  std::vector<i8> columns;
  // All columns are looked up before IVALS is written, so an unknown term leaves no half-stored
  // list.
  for (const i8 t : ids) {
    const i8 j = PREDICT_FACTOR_WITH_KEY(p, model.INTER(3, t) + 1);
    if (j == 0) {
      PREDICT_SYNTAX_ERROR(
          eh, "the term " + trim(model.name(t)) + " in the predict associate statement, is not in the model");
      return;
    }
    columns.push_back(j);
  }

  p.LIVALS = first ? c + PREDICT_ASSOCIATE_PLACES : p.LIVALS + PREDICT_ASSOCIATE_PLACES;
  PST_GROW_IVALS(eh, p, std::max(p.LIVALS, from + n - 1));
  if (eh.terminate) return;
  for (i8 k = 0; k < n; ++k) p.IVALS(from + k) = columns[static_cast<std::size_t>(k)];
  // Both sizes fit one decimal digit because the lists together hold at most 9: a second list of 2
  // after a first of 3 gives 32.
  p.IVALS(c) = n + 10 * first_list_size;
  p.PRDCTL(PRDCTL_ASSOCIATE_SOURCE, s) = 1;
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void PROCESS_PREDICT_PARALLEL(ERROR_HANDLER& eh, JSON_CORE& json, JPTR member, PREDICTION_TABLES& p, i8 s,
                              const PREDICT_MODEL& model) {
  MIV_ROUTINE(eh, "PROCESS_PREDICT_PARALLEL");
  std::vector<i8> ids;
  GET_TERM_IDS_FROM_FORMULA_JPTR(eh, model.ct, json, member, ids, model.NFACT, model.FACTOR,
                                 "in predict parallel statement");
  if (eh.terminate) return;
  if (ids.empty()) {
    p.PRDCTL(4, s) = -1;
    PARSE_ANY_JSON_ERRORS(eh, json);
    return;
  }
  const i8 off = s * p.NPFAC;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    i8 j = 0;
    // The search compares base entries (row 1), not data keys as the associate list does.
    for (i8 i = 1; i <= p.NPFAC && j == 0; ++i)
      if (p.PRDFAC(1, i) == ids[k]) j = i;
    if (j == 0) continue;
    p.PRDFAC(7, off + j) = k == 0 ? 1 : -1;
    if (k == 0) p.PRDCTL(4, s) = j;
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
