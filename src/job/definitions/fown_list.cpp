// Holds GETFOWN (declared in job/definitions/fown_list.hpp).

#include "job/definitions/fown_list.hpp"

#include <string>

#include "core/base/ftext.hpp"
#include "job/statements/qualifiers.hpp"
#include "job/definitions/model_statement.hpp"
#include "json/json_errors.hpp"

namespace miv {

// Parses one fown entry into term codes and appends them as a counted block to a list shared by
// successive calls. Element 1 of that list says where the next block starts, so it is moved only
// once the block is complete. The factor count taken before parsing shows afterwards whether the
// entry brought in new factors.
void GETFOWN(ERROR_HANDLER& eh, STATEMENT_MODEL& m, JSON_CORE& json, JPTR fown, FOWN_LIST& fown_list) {
  MIV_ROUTINE(eh, "GETFOWN");
  std::string text;
  json.get_string(fown, text);
  PARSE_ANY_JSON_ERRORS(eh, json);
  if (eh.terminate) return;
  PAD_WITH_20_BLANKS(text);

  fvector<i8>& list = fown_list.list;
  if (!list.allocated()) {
    REALLOCATE_INTEGER_I8B_1D(eh, list, {.new_size = 2, .fill = 0});
    if (eh.terminate) return;
  }
  // 1 means that only element 1 itself is in use, so the first block starts at element 2.
  if (list(1) < 1) list(1) = 1;
  const i8 factors_before = m.factors.NFACT;

  READMD_TERMS terms;
  i8 random = READMD_FIXED;
  i8 failed = 0;
  READMD(eh, m, text, terms, random, failed);
  if (failed != 0) {
    EHT_ADD_MESSAGE(eh, {.message = "failed to parse the fown directive: " + trim(text), .etype = ETYPE_ERROR,
                         .terminate = true});
    return;
  }
  if (eh.terminate) return;

  // The block follows the last element in use: its count at last + 1, its
  // codes after it.
  const i8 last = list(1);
  const i8 n = terms.count;
  // With last = 1 and n = 3 the size becomes 5: count in element 2, codes in 3 to 5.
  REALLOCATE_INTEGER_I8B_1D(eh, list, {.new_size = last + n + 1, .keep = true, .fill = 0});
  if (eh.terminate) return;
  for (i8 k = 1; k <= n; ++k) list(last + 1 + k) = terms.groups(k) > 0 ? -terms.codes(k) : terms.codes(k);
  list(last + 1) = n;
  list(1) = last + n + 1;
  fown_list.given = 1;

  if (m.factors.NFACT != factors_before) {
    EHT_ADD_MESSAGE(eh, {.message = "the fown model information refers to model terms not in the model",
                         .etype = ETYPE_NOTICE});
    // Read from the node again, since the reader may have changed `text`.
    std::string entry;
    json.get_string(fown, entry);
    EHT_ADD_MESSAGE(eh, {.message = "fown information: " + entry, .etype = ETYPE_CONTINUATION});
  }
}

}  // namespace miv
