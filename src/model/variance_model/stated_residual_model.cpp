// Holds FORMAT_TERM_NAME, HAVE_RCOV (declared in model/variance_model/stated_residual_model.hpp).

#include "model/variance_model/stated_residual_model.hpp"

#include "core/base/ftext.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/value_to_text.hpp"
#include "job/options/format_option_name.hpp"
#include "model/variance_model/stated_residual_sections.hpp"
#include "model/variance_model/residual_record_order.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

namespace {
// Builds the residual model of a job and matches it to the data records. HAVE_RCOV allocates the
// section and structure tables, lets SETRCOV fill them, and then adapts them in place to the scale
// settings, working weights and multivariate check. After that it either sorts the records through
// SORTRCOV or requires the record counts to agree, and finally gives the sections of a weighted
// residual their own weights matrices. The steps share the nrsect, struc and gamma tables, and
// later steps read kinds that earlier ones may have rewritten. FORMAT_TERM_NAME words the terms in
// its messages.
constexpr wp SP_0_35 = static_cast<wp>(0.35f);  // 0.3499999940395355
}  // namespace

// The dots are replaced before "Trait", so a dot inside the trait variable's own name survives.
// Only the first character of the interaction symbol is used: with ":" and a trait variable called
// "y", "units.us(Trait)" becomes "units:us(y)". A blank term gives an empty string.
std::string FORMAT_TERM_NAME(const COMMUNICATION& comm, std::string_view term) {
  const std::size_t b = term.find_first_not_of(' ');
  std::string out = b == std::string_view::npos ? std::string() : trim(term.substr(b));
  if (!comm.SA_LIKE) {
    if (!comm.INTERACTION_SYMBOL.empty()) REPLACE_CHARACTERS(out, ".", comm.INTERACTION_SYMBOL[0]);
    out = REPLACE_SUBSTRING(out, "Trait", comm.VARIABLE_NAME_TRAIT);
  }
  return out;
}

// Returns early whenever the error handler asks to terminate, so the tables may then be only
// partly filled, and next_column is still 1 if that happens before step 7.
void HAVE_RCOV(ERROR_HANDLER& eh, HAVE_RCOV_ARGS& a) {
  MIV_ROUTINE(eh, "HAVE_RCOV");
  a.stop = 0;
  a.next_column = 1;

  // 2. Fresh tables.
  a.nrsect.release();
  a.struc.release();
  a.types.release();
  // For each section, row 1 holds its number of values, row 2 the index of its scale parameter and
  // row 3 its first STRUC column.
  REALLOCATE_INTEGER_I8B_2D(eh, a.nrsect, {.new_rows = 3, .new_columns = a.nsect, .fill = 0});
  if (eh.terminate) return;
  REALLOCATE_INTEGER_I8B_2D(eh, a.struc, {.new_rows = STRUC_ROWS, .new_columns = a.columns, .fill = 0});
  if (eh.terminate) return;
  REALLOCATE_INTEGER_I8B_1D(eh, a.types, {.new_size = a.ngamma + 1, .fill = 0});
  if (eh.terminate) return;

  // 3. Sections and their structures.
  i8 records = 0;
  SETRCOV(eh, {.comm = a.comm, .nsect = a.nsect, .nrsect = a.nrsect, .struc = a.struc, .rterms = a.rterms,
               .start = a.start, .records = records, .ngamma = a.ngamma, .types = a.types, .n = a.n,
               .lbin = a.lbin, .nlev = a.nlev, .inter = a.inter, .flevel = a.flevel, .codes = a.codes,
               .gammas = a.gammas, .faconst = a.faconst, .factor = a.factor, .ntrt = a.ntrt,
               .ntraits = a.ntraits, .family = a.family, .nrecords = a.nrecords, .ncells = a.ncells,
               .nspat = a.nspat, .varscale = a.varscale, .scale_state = a.scale_state, .asmv = a.asmv,
               .rowfac = a.rowfac, .colfac = a.colfac, .secfac = a.secfac, .given_start = a.given_start});
  if (eh.terminate) return;
  fmatrix<i8>& S = a.struc;
  // Gives 0 for a column outside the table, so kind(2) can be asked even when there is only one
  // column.
  auto kind = [&](i8 c) { return c >= 1 && c <= S.columns() ? S(STRUC_KIND, c) : 0; };

  // 4. The variance-scale form of a single plain residual.
  if (a.nsect == 1 && a.nspat == 1 && a.scale_state > 0 && a.residual_scale && a.nrsect(2, 1) == a.ngamma &&
      a.codes(a.ngamma) == CONSTRAINT_F && a.gammas(a.ngamma) == 1.0 && S(STRUC_NPARAM, 1) == 0) {
    // Reached only when the section's scale is the last parameter, fixed at 1.0, and the structure
    // has no parameter of its own. The arrays must grow before ngamma is raised and the new last
    // element is written.
    GROW_GAMMA_ARRAYS(eh, 1, a.ngamma, a.gammas, a.codes, &a.types);
    if (eh.terminate) return;
    a.ngamma += 1;
    S(STRUC_NPARAM, 1) = 1;
    // The structure now owns the new parameter, while the section's scale stays fixed at 1.0; the
    // variance is therefore carried by the structure alone.
    S(STRUC_FIRST, 1) = a.ngamma;
    a.codes(a.ngamma) = CONSTRAINT_P;
    // A first start value of 20 gives about 7; without start values the parameter starts at 0.
    a.gammas(a.ngamma) = SP_0_35 * (a.start.empty() ? 0.0 : a.start[0]);
  }

  // 5. Working weights.
  if (a.nspat == 1 && a.weights_kind)
    for (i8 k = 1; k <= a.nsect; ++k)
      if (kind(a.nrsect(3, k)) == KIND_ID) S(STRUC_KIND, a.nrsect(3, k)) = KIND_WEIGHTS;

  // 6. A multivariate residual must be units.us(Trait).
  if (a.ntrt > 1 && !(a.nspat == 2 && kind(2) == KIND_US)) {
    if (a.asmv > 1) {
      std::string option = FORMAT_OPTION_NAME(a.comm, "ASMV", "qualifier");
      if (a.comm.SA_LIKE) option = "the " + option;
      EHT_ADD_MESSAGE(eh, {.message = option + " may only be used with a " + FORMAT_TERM_NAME(a.comm, "units.us()") +
                                      " residual",
                           .etype = ETYPE_NOTICE});
    }
    // From here on the job counts as univariate. This matters when an override count lets the run
    // go on, since SORTRCOV receives this ntrt.
    a.asmv = 1;
    a.ntrt = 1;
    const std::string text = FORMAT_OPTION_NAME(a.comm, "ASUV") + " must be set since the multivariate residual is not " +
                             FORMAT_TERM_NAME(a.comm, "units.us(Trait)");
    // Without an override the message terminates; with one it is only a notice. The lines added
    // below continue whichever was issued.
    if (a.override_count < 1)
      EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_ERROR, .terminate = true});
    else
      EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_NOTICE});
    EHT_ADD_MESSAGE(eh, {.message = "include mv in the model if there are any missing values in the data",
                         .etype = ETYPE_CONTINUATION});
    // The structures are the right pair in the wrong order, so the message explains that order
    // matters.
    if (kind(2) == KIND_ID && kind(1) == KIND_US)
      EHT_ADD_MESSAGE(eh, {.message = "note when specifying the residual the interaction operator is not commutative "
                                      "if one or more of the terms includes the " +
                                      a.comm.VARIABLE_NAME_TRAIT + " keyword",
                           .etype = ETYPE_CONTINUATION});
    // Tested only after the continuation lines, so that they are reported with the error.
    if (eh.terminate) return;
  }

  // 7.
  a.next_column = a.nspat * a.nsect + 1;

  // 8. Layout factors whose levels are labels are not sorted by value.
  for (i8 f : {a.colfac, a.rowfac}) {
    // A factor number of 0 means no such layout factor and is skipped, as is one beyond the label
    // table.
    if (f > 0 && f <= a.label_codes.size() && a.label_codes(f) > 0)
      EHT_ADD_MESSAGE(eh, {.message = (f <= a.factor.size() ? trim(a.factor(f)) : std::string()) +
                                      " is defined as a labelled factor, it may not sort the data correctly as "
                                      "labels are not sorted",
                           .etype = ETYPE_NOTE});
  }

  // 9. The records.  A one-way residual structure with parameters of its own
  // (ar1(x), exp(x), ...) runs along its factor: its records are sorted by
  // that factor as those of a two-way layout are by row and column.
  const bool one_way = a.ntraits == 1 && a.nsect == 1 && a.nspat == 1 && a.secfac == 0 && a.rowfac > 0 &&
                       kind(1) > 0 && a.ncells == records;
  // Sorting needs a section factor, or a layout that gives the records an order. one_way also
  // demands equal record counts, so a mismatch there falls through to the count error below.
  if (a.secfac > 0 || (a.ntraits == 1 && a.nspat == 2 && a.rowfac > 0 && a.colfac > 0) || one_way) {
    SORTRCOV(eh, {.comm = a.comm, .cell_index = a.cell_index, .nsect = a.nsect, .nrsect = a.nrsect, .struc = S,
                  .store = a.store, .level_map = a.level_map, .record_order = a.record_order, .nfields = a.nfields,
                  .factor_table = a.factor_table, .recode = a.recode, .lbin = a.lbin, .ncells = a.ncells,
                  .nrecords = a.nrecords, .nspat = a.nspat, .rowfac = a.rowfac, .colfac = a.colfac,
                  .idlimit = a.idlimit, .secfac = a.secfac, .ntrt = a.ntrt, .ntraits = a.ntraits,
                  .ngamma = a.ngamma, .gammas = a.gammas, .codes = a.codes});
    if (eh.terminate) return;
  } else {
    // records is the sum of the sections' level counts: sections of 120 and 80 values need exactly
    // 200 cells.
    if (a.ncells != records) {
      EHT_ADD_MESSAGE(eh, {.message = "there are " + INTEGER_I8B_TO_STRING(a.ncells) +
                                      " data records but the residual model implies " + INTEGER_I8B_TO_STRING(records) +
                                      " data records",
                           .etype = ETYPE_ERROR, .terminate = true});
      return;
    }
    if (a.nsect == 1 && a.nspat == 1 && a.weights > 0 && kind(1) == KIND_ID) S(STRUC_KIND, 1) = KIND_WEIGHTS;
  }

  // 10. A weights matrix for each section of a weighted residual.
  if (a.nsect > 1 && a.nspat == 1 && a.weights_kind && (kind(1) == KIND_ID || kind(1) == KIND_WEIGHTS)) {
    // With one structure per section, column k belongs to section k. A positive kind in any later
    // section ends the step before anything is changed.
    for (i8 k = 2; k <= a.nsect; ++k)
      if (kind(k) > 0) return;
    // Touches only a structure with exactly one parameter whose code lies below CONSTRAINT_F;
    // others keep their values.
    auto fix_scale = [&](i8 c) {
      if (S(STRUC_NPARAM, c) == 1 && a.codes(S(STRUC_FIRST, c)) < CONSTRAINT_F) a.gammas(S(STRUC_FIRST, c)) = a.varscale;
    };
    fix_scale(1);
    if (a.known.allocated && a.known.size() >= 1) {
      // Section 1 creates no matrix here; the first registered one, if its entry number is valid,
      // is cut to that section's dimension.
      const i8 id = a.known.ainv_id(1);
      if (id >= 1 && id <= a.known.size()) a.known.entry(id).nrow = S(STRUC_DIMENSION, 1);
    }
    const std::string weights_name = a.kind_names.name(KIND_WEIGHTS);
    i8 before = a.nrsect(1, 1);  // the values of the sections before section k
    for (i8 k = 2; k <= a.nsect; ++k) {
      fix_scale(k);
      // Each further section takes the next negative kind code. With 3 in use, section 2 gets -4
      // and section 3 gets -5.
      a.negative_kinds += 1;
      const i8 id = AMTXS_REGISTER_TO_AINV(a.known, eh);
      if (eh.terminate) return;
      AINV_MTX& e = a.known.entry(id);
      e.nrow = S(STRUC_DIMENSION, k);
      e.storage = storage_diagonal;
      e.from_weights = true;
      // The section's weights follow those of the sections before it.
      e.wts_offset = before;
      // Added only after the offset is stored. Sections of 120, 80 and 50 values give offset 120
      // for section 2 and 200 for section 3.
      before += a.nrsect(1, k);
      S(STRUC_KIND, k) = -a.negative_kinds;
      // Registers the new code under the same name as the weights kind, so a lookup by code finds
      // it.
      a.kind_names.set(-a.negative_kinds, weights_name);
    }
  }
}

}  // namespace miv
