/*
 * Forwards each call of the handlers to the reader that does the work, adapting only the
 * arguments. The covariate and family readers get a factor's INTER column as a four-element span
 * into the table itself, so what they store through it lands in the model at once. Errors travel
 * in the handler, which no member here inspects.
 */
#include "job/definitions/statement_readers.hpp"

#include "job/definitions/family_files.hpp"
#include "job/definitions/covariate_files.hpp"
#include "job/statements/qualifiers.hpp"
#include "job/statements/statement_term_parser.hpp"
#include "job/definitions/prediction_points.hpp"
#include "job/statements/value_lists.hpp"

namespace miv {

namespace {

// INTER(1 ... 4, factor).
std::span<i8> inter_column(FACTOR_TABLES& f, i8 factor) { return {&f.INTER(1, factor), 4}; }

}  // namespace

i8 STATEMENT_READERS::option_full(ERROR_HANDLER& eh, STATEMENT_MODEL& m, std::string& line, std::string_view names,
                                  i8 n, i8 default_value) {
  return MI_OPTION_FULL(eh, m, line, names, n, default_value);
}

void STATEMENT_READERS::pick_term(ERROR_HANDLER& eh, STATEMENT_MODEL& m, std::string& line, i8& result,
                                  i8& position, i8 mode, i8& not_a_term) {
  // The fixed false is the argument that callers of this interface cannot choose; the mode is
  // passed on as given.
  MI_PICKDS(eh, m, line, result, position, mode, false, not_a_term);
}

void STATEMENT_READERS::value_list(ERROR_HANDLER& eh, std::string& text, i8& position, std::span<wp> values, i8& n,
                                   bool step_flag, bool& error) {
  W7KPVCLIT(eh, text, position, values, n, step_flag, error);
}

void STATEMENT_READERS::read_mbf(ERROR_HANDLER& eh, STATEMENT_MODEL& m, fvector<wp>& values, fvector<i8>& index,
                                 i8 factor, std::string& text, i8& nval, i8& nrec, i8 brief, i8& failed) {
  // The factor must be an existing entry, since its name and INTER column are looked up before the
  // reader runs.
  GETMBF(eh, m, values, index, m.factors.FACTOR(factor), inter_column(m.factors, factor), text, nval, nrec, brief,
         failed);
}

void STATEMENT_READERS::read_fam(ERROR_HANDLER& eh, STATEMENT_MODEL& m, fvector<i8>& codes, i8 factor,
                                 std::string& text, i8& largest, i8& count, i8& failed) {
  // The model serves only to find the INTER column; GETFAM itself does not receive it.
  GETFAM(eh, codes, inter_column(m.factors, factor), text, largest, count, failed);
}

void STATEMENT_READERS::read_pval(ERROR_HANDLER& eh, STATEMENT_MODEL& m, std::string& text, bool& error) {
  RDPVAL(eh, m, text, error);
}

}  // namespace miv
