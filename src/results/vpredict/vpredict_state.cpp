// The working state of VPREDICT: L_GET_VARCOMP_COMPONENTS, L_GET_VARVAR_MATRIX, VPREDICT_KIND_CODES

#include "results/vpredict/vpredict_state.hpp"

#include <algorithm>
#include <string>

#include "core/base/ftext.hpp"
#include "core/containers/split_string.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/text/value_to_text.hpp"
#include "output/tables/column_info_type.hpp"

namespace miv {

namespace {

// The entry label of a LABEL text (see L_GET_VARCOMP_COMPONENTS).
std::string component_label(std::string_view text, STRING_ARRAY& words) {
  // The caller lends the word list, so one list serves all rows. "A B_V C" gives "A V C", whereas
  // "A IDV_V C" gives just "A".
  SPLIT_STRING(words, text, {.delimiters = " "});
  const i8 nwords = words.SAT_SIZE();
  if (nwords == 0) return fixed_length("", VPREDICT_LABEL_LENGTH);
  std::string label = fixed_length(words.text(1), VPREDICT_LABEL_LENGTH);
  if (nwords >= 2 && !text_eq(words.text(2), "IDV_V")) {
    if (words.text(2).find("_V") != std::string_view::npos) {
      // The label is already padded to full length; without the trim the addition would fall past
      // column 48 and be cut off.
      label = fixed_length(trim(label) + " V", VPREDICT_LABEL_LENGTH);
    }
    if (nwords >= 3) {
      label = fixed_length(trim(label) + " " + std::string(words.text(3)), VPREDICT_LABEL_LENGTH);
    }
  }
  return label;
}

// The unsigned integer of at most three digits ending text at `end`
// (exclusive), with the position of its first digit; false when none does.
bool trailing_integer(std::string_view text, std::size_t end, i8& value, std::size_t& first) {
  first = end;
  while (first > 0 && text[first - 1] >= '0' && text[first - 1] <= '9') --first;
  // The limit of three digits keeps the value within the 3-wide field made by field3, and the
  // conversion below within range.
  if (first == end || end - first > 3) return false;
  value = std::stoll(std::string(text.substr(first, end - first)));
  return true;
}

// Right-justifies in three columns, so 7 becomes two blanks and "7". The value must have at most
// three characters, or the padding length would go below zero; trailing_integer ensures this for
// its results.
std::string field3(i8 v) {
  const std::string d = INTEGER_I8B_TO_STRING(v);
  return std::string(3 - d.size(), ' ') + d;
}

// Splits the text at its last two "!" into a level and a kind. "G!a_0_1!XFA_V" has level "a_0_1"
// and kind "XFA_V", and yields "V  0  1 ".
std::string kind_code(std::string_view text) {
  const std::string blank(8, ' ');
  const std::size_t bang = text.rfind('!');
  // A "!" in first place is refused here, because the search below starts at bang - 1, which would
  // wrap round for an unsigned zero.
  if (bang == std::string_view::npos || bang == 0) return blank;
  const std::string_view kind = text.substr(bang + 1);
  const std::size_t before = text.rfind('!', bang - 1);
  const std::string_view level =
      before == std::string_view::npos ? std::string_view() : text.substr(before + 1, bang - before - 1);
  i8 j = 0;
  std::size_t at = 0;
  // On success, at is the index of the first digit. An index counts only after an underscore that
  // itself has something before it.
  const bool indexed = trailing_integer(level, level.size(), j, at) && at >= 2 && level[at - 1] == '_';
  if (kind == "XFA_V" || kind == "XFA_L") {
    // level = <name>_f_r
    i8 f = 0;
    std::size_t at2 = 0;
    // The second number must end just before the underscore found above. For "a_0_1", at is 4, so
    // the scan ends at index 3, reads 0 and finds the other underscore at index 1.
    if (!indexed || !trailing_integer(level, at - 1, f, at2) || at2 < 1 || level[at2 - 1] != '_') return blank;
    return std::string(1, kind.back()) + field3(f) + field3(j) + " ";
  }
  if (kind == "COR_R" || kind == "COR_V") {
    // The letter, then the level index right-justified in five columns.
    const std::string d = indexed ? INTEGER_I8B_TO_STRING(j) : "";
    return std::string(1, kind.back()) + std::string(5 - d.size(), ' ') + d + "  ";
  }
  return blank;
}

}  // namespace

std::vector<std::string> VPREDICT_KIND_CODES(const OUTPUT_TABLE& varcomp) {
  const i8 jlabel = CIT_FIND_COLUMN(varcomp.cinfo, "LABEL");
  const i8 n = std::max<i8>(varcomp.nrows, 0);
  // Every row has a code, blank until recognised, so code i - 1 belongs to entry i whatever the
  // labels hold.
  std::vector<std::string> codes(static_cast<std::size_t>(n), std::string(8, ' '));
  if (jlabel == 0) return codes;
  // A column's pos counts from 1 among the string columns, while the vector counts from 0.
  const STRING_ARRAY& cells =
      (*varcomp.string_col)[static_cast<std::size_t>(varcomp.cinfo.column(jlabel).pos - 1)];
  for (i8 i = 1; i <= n; ++i)
    if (i <= cells.SAT_SIZE() && cells.is_set(i)) codes[static_cast<std::size_t>(i - 1)] = kind_code(trim(cells.text(i)));
  return codes;
}

void L_GET_VARCOMP_COMPONENTS(ERROR_HANDLER& eh, const OUTPUT_TABLE& varcomp, i8& ncomp,
                              fvector<wp>& values, fixed_text_vector& labels) {
  // Old contents go first, so a missing column leaves both arrays empty rather than holding a
  // previous fit.
  values.release();
  labels.release();
  const i8 jlabel = CIT_FIND_COLUMN(varcomp.cinfo, "LABEL");
  const i8 jsigma = CIT_FIND_COLUMN(varcomp.cinfo, "SIGMA");
  if (jlabel == 0 || jsigma == 0) {
    EHT_ADD_MESSAGE(eh, {.message = "TABLE_VARCOMP does not contain all the expected columns",
                         .etype = ETYPE_INTERNAL});
    return;
  }
  const i8 n = std::max<i8>(varcomp.nrows, 0);
  REALLOCATE_REAL_WP_1D_OUT(eh, values, n);
  if (eh.terminate) return;
  REALLOCATE_CHARACTER_FIXED_1D_OUT(eh, labels, n);
  if (eh.terminate) return;
  // Set only once both arrays have their size, so a failed allocation leaves the caller's count
  // alone.
  ncomp = n;
  if (n == 0) return;

  const i8 label_pos = varcomp.cinfo.column(jlabel).pos;
  const i8 sigma_pos = varcomp.cinfo.column(jsigma).pos;
  const STRING_ARRAY& label_cells = (*varcomp.string_col)[static_cast<std::size_t>(label_pos - 1)];
  STRING_ARRAY words;
  for (i8 i = 1; i <= n; ++i) {
    // The cell list can be shorter than the table, so the index is checked before the cell is
    // asked about.
    const bool has_text = i <= label_cells.SAT_SIZE() && label_cells.is_set(i);
    labels(i) = has_text ? component_label(label_cells.text(i), words)
                         : fixed_length("", VPREDICT_LABEL_LENGTH);
    values(i) = varcomp.real_col(sigma_pos, i);
  }
}

// ncomp must already be that of the component step. The matrix takes its final size before the
// table is checked, so later code finds the expected shape even after a mismatch.
void L_GET_VARVAR_MATRIX(ERROR_HANDLER& eh, const OUTPUT_TABLE& varvar, i8 ncomp, fvector<wp>& varmat) {
  varmat.release();
  const i8 m = ncomp * (ncomp + 1) / 2;
  REALLOCATE_REAL_WP_1D_OUT(eh, varmat, m);
  if (eh.terminate) return;
  // Filling with zeros ahead of the checks is what leaves a defined matrix on the early returns.
  std::fill(varmat.span().begin(), varmat.span().end(), 0.0);
  const i8 r = varvar.nrows;
  if (r != m) {
    EHT_ADD_MESSAGE(eh, {.message = "TABLE_VARVAR had unexpected number of elements, expected = " +
                                    INTEGER_I8B_TO_STRING(m) + ", observed = " + INTEGER_I8B_TO_STRING(r),
                         .etype = ETYPE_INTERNAL});
    return;
  }
  // The first real column of the table; a table without one cannot be read.
  if (r > 0 && varvar.cinfo.nc_real < 1) {
    EHT_ADD_MESSAGE(eh, {.message = "TABLE_VARVAR has no real column", .etype = ETYPE_INTERNAL});
    return;
  }
  // The table is taken to be in packed order already: row 5 becomes element 5, which is (3,2), as
  // 3*2/2 + 2 = 5.
  for (i8 k = 1; k <= r; ++k) varmat(k) = varvar.real_col(1, k);
}

}  // namespace miv
