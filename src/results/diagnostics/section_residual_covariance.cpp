// Residual covariance matrix of a section: VARRES

#include "results/diagnostics/section_residual_covariance.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "engine/fit/fit_state.hpp"
#include "model/parameters/variance_structures.hpp"
#include "run/core_data_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

namespace {

// The code in record row 7 is compared with these: vector and diagonal both mean m stored values,
// dense means the packed triangle of m (m + 1) / 2.
constexpr i8 STORAGE_VECTOR = 2, STORAGE_DIAGONAL = 8, STORAGE_DENSE = 9;

// Entries count from 1; an entry outside the column reads as 0, so an empty column gives a zero
// dimension that VARRES rejects.
i8 entry_of(std::span<const i8> column, std::size_t e) { return e >= 1 && e <= column.size() ? column[e - 1] : 0; }
// The span starts at row 7, so row 9 is record[2]. An empty record reads as 0, which VARRES takes
// as no fitted matrix.
i8 record_row(std::span<const i8> record, std::size_t row) {
  return row >= 7 && row - 7 < record.size() ? record[row - 7] : 0;
}

// One matrix row: two blanks and eight values of F9.3 a line.
void matrix_row(i4 unit, std::span<const wp> values) {
  static const EDIT_FORMAT format("(2X,8F9.3)");
  std::vector<FORMAT_VALUE> v(values.begin(), values.end());
  // A row of more than eight values reuses the format and runs on to further lines: m = 10 gives
  // lines of 8 and 2.
  UNIT_WRITE_FORMATTED(unit, format, v);
}

// The 12-character label of a model code as stored (blank-padded).
std::string model_label(const STRUCTURE_NAME_TABLE* labels, i8 code) {
  // Starts as all blanks, so a null table or an unknown code still yields a label of full width.
  std::string label(STRUCTURE_NAME_LENGTH, ' ');
  if (labels != nullptr && STRUCTURE_NAME_TABLE::has_code(code)) {
    const std::string_view e = labels->entry(code);
    for (std::size_t k = 0; k < label.size(); ++k) label[k] = e[k] == '\0' ? ' ' : e[k];
  }
  return label;
}

}  // namespace

void VARRES(ERROR_HANDLER& eh, const VARRES_ARGS& a) {
  MIV_ROUTINE(eh, "VARRES");
  if (!a.print) return;
  const i8 c = entry_of(a.first, 1), b = entry_of(a.second, 1);
  const i8 m = std::min(b, c);
  // The accessor x below does not check its index, so the whole b x c layout must be covered here.
  // X may be longer; only its first b c values are read.
  if (m < 1 || static_cast<i8>(a.X.size()) < b * c) {
    EHT_ADD_MESSAGE(eh, {.message = "the residuals do not fill the section's " + std::to_string(b) + " x " +
                                    std::to_string(c) + " layout",
                         .etype = ETYPE_INTERNAL});
    return;
  }
  UNIT_WRITE(a.unit, "");
  UNIT_WRITE_FORMATTED(a.unit, "(A,I3)",
                       {"  Covariance/Variance/Correlation matrix of " + std::string(a.name) + " Section", a.section});

  // Lower triangle packed by rows, the same layout as a stored dense matrix.
  std::vector<wp> P;
  if (!try_allocate_elements(P, m * (m + 1) / 2)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = m, .id = 1});
    return;
  }
  std::fill(P.begin(), P.end(), 0.0);
  auto x = [&](i8 i, i8 t) { return a.X[static_cast<std::size_t>(i - 1 + b * (t - 1))]; };
  // Needs i >= j: p(3, 2) is P[3 + 2 - 1] = P[4]. A later variable must come first, as in p(j, i)
  // below.
  auto p = [&](i8 i, i8 j) -> wp& { return P[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)]; };
  // The variables are the rows of X when b < c, else its columns.
  const bool rows = b < c;
  // N is the larger dimension, the number of vectors summed over. For b = 4 and c = 10 the 4 rows
  // are the variables and the 10 columns are summed; with b = c the columns are the variables.
  const i8 N = rows ? c : b;
  for (i8 t = 1; t <= N; ++t)
    for (i8 i = 1; i <= m; ++i) {
      const wp xi = rows ? x(i, t) : x(t, i);
      for (i8 j = 1; j <= i; ++j) p(i, j) += xi * (rows ? x(j, t) : x(t, j));
    }
  const wp divisor = a.df >= 2 ? static_cast<wp>(a.df) : 1.0;
  // Multiplying by m / df divides by the degrees of freedom per variable: m = 4 and df = 36 turn a
  // sum of 18 into 2.
  for (wp& v : P) v = v * static_cast<wp>(m) / divisor;

  std::vector<wp> D;
  if (!try_allocate_elements(D, m)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = m, .id = 2});
    return;
  }
  // Taken after the scaling, so that D and P agree when the correlations are formed.
  for (i8 i = 1; i <= m; ++i) D[static_cast<std::size_t>(i - 1)] = std::sqrt(p(i, i));
  std::vector<wp> row(static_cast<std::size_t>(m));
  for (i8 i = 1; i <= m; ++i) {
    for (i8 j = 1; j <= i; ++j) row[static_cast<std::size_t>(j - 1)] = p(i, j);
    // Only the lower triangle is stored, so the element is read as p(j, i). With variances 4 and 9
    // and covariance 3, row 1 prints 4 and 3 / 2 / 3 = 0.5, row 2 prints 3 and 9.
    for (i8 j = i + 1; j <= m; ++j)
      row[static_cast<std::size_t>(j - 1)] =
          p(j, i) / D[static_cast<std::size_t>(i - 1)] / D[static_cast<std::size_t>(j - 1)];
    matrix_row(a.unit, row);
  }

  // The fitted matrix of the second structure, as stored.
  const i8 id = record_row(a.record, 9);
  if (id <= 0) return;
  UNIT_WRITE(a.unit, "");
  UNIT_WRITE(a.unit, "  Fitted Covariance/Variance matrix of " + std::string(a.name) + " is " +
                         model_label(a.labels, entry_of(a.second, 3)));
  const i8 code = record_row(a.record, 7);
  // Number of values the rows below will read: for m = 4, 10 when dense and 4 for a vector or
  // diagonal. Another code gives 0 and ends the block after its heading.
  const i8 needed = code == STORAGE_DENSE ? m * (m + 1) / 2
                    : (code == STORAGE_VECTOR || code == STORAGE_DIAGONAL) ? m
                                                                            : 0;
  if (needed == 0 || a.registry == nullptr) return;
  i8 target = 0, offset = 0;
  // The values wanted begin at offset inside the entry's AINV, so the size test below counts only
  // what lies past it.
  if (AMTXS_RESOLVE_ID(*a.registry, id, target, &offset) == 0) return;
  const fvector<wp>& values = a.registry->entry(target).AINV;
  // An entry that holds fewer values than the rows read shows nothing.
  if (!values.allocated() || offset < 0 || values.size() - offset < needed) return;
  const std::span<const wp> K = values.span().subspan(static_cast<std::size_t>(offset));
  if (code == STORAGE_DENSE) {
    // Row i starts after the i (i - 1) / 2 values of the earlier rows: row 3 takes K[3] to K[5].
    for (i8 i = 1; i <= m; ++i) matrix_row(a.unit, K.subspan(static_cast<std::size_t>(i * (i - 1) / 2),
                                                             static_cast<std::size_t>(i)));
  } else {
    matrix_row(a.unit, K.first(static_cast<std::size_t>(m)));
  }
}

void VARRES(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  const AIWORK_FIT& f = st.fit;
  const AIWORK_STATE::SECTION& sec = st.section;
  // Each section owns two neighbouring STRUC columns: section 2 has columns 3 and 4. The same s2
  // picks the known-matrix record.
  const i8 s1 = 2 * sec.s - 1, s2 = 2 * sec.s;
  // A column number outside STRUC gives an empty span, which reaches VARRES as dimension 0 and
  // ends in its layout message.
  auto column = [&](i8 k) {
    return k >= 1 && k <= f.STRUC.columns() ? std::span<const i8>(&f.STRUC(1, k), static_cast<std::size_t>(f.STRUC.rows()))
                                            : std::span<const i8>();
  };
  const fmatrix<i8>& records = f.REPORT.KNOWN_RECORDS;
  const std::span<const i8> record = records.allocated() && s2 <= records.columns()
                                         ? std::span<const i8>(&records(7, s2), 6)
                                         : std::span<const i8>();
  // Residuals from the section's offset to the end of the column, possibly beyond this section; 0
  // when the offset is at or past the end, so that no element is addressed there.
  const i8 available = f.RESIDUALS.allocated() ? std::max<i8>(f.RESIDUALS.rows() - sec.offset, 0) : 0;
  const std::span<const wp> X =
      available > 0 ? std::span<const wp>(&f.RESIDUALS(sec.offset + 1, 1), static_cast<std::size_t>(available))
                    : std::span<const wp>();
  VARRES(eh, {.print = true, .section = sec.s, .X = X, .first = column(s1), .second = column(s2), .record = record,
              .unit = UNIT_RESIDUAL_LISTING, .df = f.DF, .name = sec.label, .labels = f.REPORT.MODEL_LABELS,
              .registry = &st.cx.known});
}

}  // namespace miv
