// The binary form of a known matrix: the entry as a run of array records on a
// sequential unit (core/records/array_records.hpp), so that inverse
// relationship matrices can be cached between jobs.
//
// An entry is seven items, in this order:
//   1  text            name (trailing blanks dropped)
//   2  integer vector  1..7: storage, nrow, aux_int, nnz, nesta_cols,
//                      nestr_cols, LC4
//   3  real vector     1..1: logdet
//   4  real vector     AINV up to the value size S of the kind (its own lower
//                      bound kept, so a value array from 0 comes back from 0)
//   5  integer vector  LAINV up to the index size T of the kind
//   6  integer table   NESTA, 2 x nesta_cols
//   7  integer table   NESTR, 2 x nestr_cols
// The log-determinant travels with the values so that a matrix read back
// from a cache gives the same likelihood as one built afresh.  from_weights,
// wts_offset, the forwarding fields, min_values, min_index, aux_flag,
// aux_switch and aux_count are not carried; they read back at their defaults.
//
// A reader trusts nothing in the file: after the records themselves have been
// checked by the record layer, the header must describe the arrays present
// (a known kind, no negative counts, every array at least as long as the kind
// needs and fully present, the tables exactly 2 x their column counts), or the
// entry is refused.  A cache written with another layout fails these checks.
#include <string>

#include "core/fileio/units.hpp"
#include "core/records/array_records.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {
namespace {

constexpr i8 HEADER_LENGTH = 7;

// Refuses the entry read so far: a warning that does not stop the run (the
// caller rebuilds what the file should have held) and a non-zero status.
void refuse(AINV_MTX& a, ERROR_HANDLER& eh, i8& status, i4 unit, const std::string& what) {
  status = IOERR_CORRUPT_RECORD;
  EHT_ADD_MESSAGE(eh, {.message = "known matrix on unit " + std::to_string(unit) + " is damaged: " + what,
                       .etype = ETYPE_WARNING,
                       .ecode = ehc_io_error,
                       .terminate = false});
  a = AINV_MTX{};
}

// A vector read back that holds exactly n values from 1.
template <class T>
bool exactly(const fvector<T>& v, i8 last_read, i8 n) {
  return v.allocated() && v.size() == n && v.lbound() == 1 && last_read == n;
}

// An array read back must run from 0 or 1, hold every element up to its upper
// bound, and reach at least `needed`.
template <class T>
bool array_fits(const fvector<T>& v, i8 last_read, i8 needed, std::string& why, const char* name) {
  if (!v.allocated()) return true;
  const i8 lb = v.size() == 0 ? 1 : v.lbound();
  const i8 ub = v.size() == 0 ? 0 : v.ubound();
  if (lb != 0 && lb != 1) {
    why = std::string(name) + " starts at " + std::to_string(lb);
  } else if (v.size() > 0 && last_read != ub) {
    why = std::string(name) + " holds values up to " + std::to_string(last_read) + " of " + std::to_string(ub);
  } else if (ub < needed) {
    why = std::string(name) + " ends at " + std::to_string(ub) + ", its kind needs " + std::to_string(needed);
  } else {
    return true;
  }
  return false;
}

bool table_fits(const fmatrix<i8>& t, i8 rows_read, i8 cols_read, i8 cols, std::string& why, const char* name) {
  if (!t.allocated()) {
    if (cols == 0) return true;
    why = std::string(name) + " is missing, " + std::to_string(cols) + " columns expected";
    return false;
  }
  const bool shape = t.rows() == 2 && t.columns() == cols && t.rlbound() == 1 && (cols == 0 || t.clbound() == 1);
  const bool full = cols == 0 || (rows_read == 2 && cols_read == cols);
  if (shape && full) return true;
  why = std::string(name) + " is " + std::to_string(t.rows()) + " x " + std::to_string(t.columns()) +
        ", expected 2 x " + std::to_string(cols);
  return false;
}

// Every check of an entry read back; empty when it is sound.
std::string check_entry(const AINV_MTX& a, i8 values_read, i8 index_read, i8 nesta_rows, i8 nesta_read,
                        i8 nestr_rows, i8 nestr_read) {
  if (!AMTX_KIND_IS_SIZED(a.storage)) return "storage code " + std::to_string(a.storage) + " cannot be read back";
  if (a.nrow < 0 || a.nnz < 0 || a.nesta_cols < 0 || a.nestr_cols < 0)
    return "negative count in the header (nrow " + std::to_string(a.nrow) + ", nnz " + std::to_string(a.nnz) +
           ", " + std::to_string(a.nesta_cols) + " and " + std::to_string(a.nestr_cols) + " table columns)";
  i8 S = 0, T = 0;
  if (!AMTX_TRY_ARRAY_SIZES(a, S, T)) return "array sizes of the header are out of range";
  std::string why;
  if (!array_fits(a.AINV, values_read, S, why, "AINV")) return why;
  if (!array_fits(a.LAINV, index_read, T, why, "LAINV")) return why;
  if (!table_fits(a.NESTA, nesta_rows, nesta_read, a.nesta_cols, why, "NESTA")) return why;
  if (!table_fits(a.NESTR, nestr_rows, nestr_read, a.nestr_cols, why, "NESTR")) return why;
  return {};
}

}  // namespace

void AMTX_WRITE(const AINV_MTX& a, ERROR_HANDLER& eh, i8& status, i4 unit, bool unformatted) {
  MIV_ROUTINE(eh, "AMTX_WRITE");
  if (status != 0) return;
  // An unknown kind records "Unknown TYPE" and writes its arrays empty.
  i8 S = 0, T = 0;
  AINV_MTX_GET_ARRAY_SIZES(a, eh, S, T);

  WRITE_CHARACTER_SCALAR(status, unit, unformatted, std::nullopt,
                         a.name ? std::optional<std::string_view>(*a.name) : std::nullopt);
  const fvector<i8> header(std::vector<i8>{a.storage, a.nrow, a.aux_int, a.nnz, a.nesta_cols, a.nestr_cols, a.LC4},
                           1);
  WRITE_INTEGER_VECTOR(status, unit, unformatted, header);
  WRITE_REAL_WP_VECTOR(status, unit, unformatted, fvector<wp>(std::vector<wp>{a.logdet}, 1));
  WRITE_REAL_WP_VECTOR(status, unit, unformatted, a.AINV, S);
  WRITE_INTEGER_VECTOR(status, unit, unformatted, a.LAINV, T);
  WRITE_INTEGER_2D_ARRAY(status, unit, unformatted, a.NESTA, 2, a.nesta_cols);
  WRITE_INTEGER_2D_ARRAY(status, unit, unformatted, a.NESTR, 2, a.nestr_cols);
}

void AMTX_READ(AINV_MTX& a, ERROR_HANDLER& eh, i8& status, i4 unit, bool unformatted) {
  MIV_ROUTINE(eh, "AMTX_READ");
  a = AINV_MTX{};
  if (status != 0) return;
  const i8 messages_before = eh.n_messages;
  // A failed transfer leaves nothing half-filled behind, and says why unless
  // the record layer has done so already.
  auto failed = [&] {
    a = AINV_MTX{};
    if (!eh.terminate && eh.n_messages == messages_before)
      EHT_ADD_MESSAGE(eh, {.message = "known matrix on unit " + std::to_string(unit) +
                                      " could not be read: " + UNIT_IOSTAT_TEXT(status),
                           .etype = ETYPE_WARNING,
                           .ecode = ehc_io_error,
                           .terminate = false});
  };

  READ_CHARACTER_SCALAR(eh, status, unit, unformatted, nullptr, &a.name);
  fvector<i8> header;
  i8 header_read = 0;
  READ_INTEGER_VECTOR(eh, status, unit, unformatted, header, &header_read);
  if (status != 0 || eh.terminate) {
    failed();
    return;
  }
  if (!exactly(header, header_read, HEADER_LENGTH)) {
    refuse(a, eh, status, unit, "the header is not 7 values from 1");
    return;
  }
  a.storage = header(1);
  a.nrow = header(2);
  a.aux_int = header(3);
  a.nnz = header(4);
  a.nesta_cols = header(5);
  a.nestr_cols = header(6);
  a.LC4 = header(7);

  fvector<wp> logdet;
  i8 logdet_read = 0;
  READ_REAL_WP_VECTOR(eh, status, unit, unformatted, logdet, &logdet_read);
  i8 values_read = 0, index_read = 0;
  READ_REAL_WP_VECTOR(eh, status, unit, unformatted, a.AINV, &values_read);
  READ_INTEGER_VECTOR(eh, status, unit, unformatted, a.LAINV, &index_read);
  i8 nesta_rows = 0, nesta_read = 0, nestr_rows = 0, nestr_read = 0;
  READ_INTEGER_2D_ARRAY(eh, status, unit, unformatted, a.NESTA, &nesta_rows, &nesta_read);
  READ_INTEGER_2D_ARRAY(eh, status, unit, unformatted, a.NESTR, &nestr_rows, &nestr_read);
  if (status != 0 || eh.terminate) {
    failed();
    return;
  }
  if (!exactly(logdet, logdet_read, 1)) {
    refuse(a, eh, status, unit, "the log-determinant is not 1 value from 1");
    return;
  }
  a.logdet = logdet(1);
  const std::string why = check_entry(a, values_read, index_read, nesta_rows, nesta_read, nestr_rows, nestr_read);
  if (!why.empty()) refuse(a, eh, status, unit, why);
}

}  // namespace miv
