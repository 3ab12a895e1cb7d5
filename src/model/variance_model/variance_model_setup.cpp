// Holds BIG_CHUNK_OF_AIDATA, L_GROW_PARAMETERS (declared in model/variance_model/variance_model_setup.hpp).

#include "model/variance_model/variance_model_setup.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/value_to_text.hpp"
#include "data/identifiers/factor_labels.hpp"
#include "job/vocabulary/term_uses_function.hpp"
#include "model/variance_model/residual_value_order.hpp"
#include "job/vocabulary/term_kinds.hpp"
#include "model/parameters/unset_parameters.hpp"
#include "model/parameters/variance_structures.hpp"
#include "model/parameters/variance_table.hpp"

namespace miv {

// Builds the variance model that the fit works on: residual sections, structure columns, parameter
// tables and the links from model terms to parameters. BIG_CHUNK_OF_AIDATA runs one
// StructureSetUp, whose run method prepares weights and start values, forms residual structures,
// then term structures, settles overlays, registers known matrices and finally applies held codes
// and initial values. The steps write straight into the caller's tables and share the next free
// column and NGAMMA, so their order matters. L_GROW_PARAMETERS lengthens the five parameter arrays
// together. A step stops the run through the error handler or the status.
void L_GROW_PARAMETERS(ERROR_HANDLER& eh, i8 n, fvector<wp>& GAMMAS, fvector<i8>& GCODE, fvector<i8>& GKEY,
                       fvector<i8>& GKIND, fvector<i8>& GSAME) {
  // A negative n counts as 0. GAMMAS and GSAME get one place more than the other three, and a
  // failed step returns at once, leaving the arrays after it unchanged.
  const i8 m = std::max<i8>(n, 0);
  REALLOCATE_REAL_WP_1D(eh, GAMMAS, {.new_size = m + 1, .keep = true, .exact = false, .fill = 0.0});
  if (eh.terminate) return;
  REALLOCATE_INTEGER_I8B_1D(eh, GSAME, {.new_size = m + 1, .keep = true, .exact = false, .fill = 0});
  if (eh.terminate) return;
  for (fvector<i8>* v : {&GCODE, &GKEY, &GKIND}) {
    REALLOCATE_INTEGER_I8B_1D(eh, *v, {.new_size = m, .keep = true, .exact = false, .fill = 0});
    if (eh.terminate) return;
  }
}

namespace {

// The code given to held parameters.
constexpr i8 HELD_PARAMETER_CODE = 14;
// The fractions handed to the start values.
constexpr wp START_FIRST_FRACTION = 0.7;
constexpr wp START_SECOND_FRACTION = 0.5;

// One run of the set-up; the steps share the caller's tables through `a`.
class StructureSetUp {
 public:
  // Binds references to the caller's tables, so those pointers must not be null. A table
  // reallocated by one step is seen in its new size by the next.
  StructureSetUp(ERROR_HANDLER& eh, BIG_CHUNK_OF_AIDATA_ARGS& a)
      : eh_(eh), a_(a), cd_(*a.cd), known_(a.cd->known_matrices), FACTOR_(*a.FACTOR), FLEVEL_(*a.FLEVEL),
        NLEV_(*a.NLEV), INTER_(*a.INTER), NEWORD_(*a.NEWORD), LEVELL_(*a.LEVELL), SUBMDS_(*a.SUBMDS),
        STRUC_(*a.STRUC), NRSECT_(*a.NRSECT), GAMMAS_(*a.GAMMAS), GCODE_(*a.GCODE), GKIND_(*a.GKIND),
        GKEY_(*a.GKEY), GSAME_(*a.GSAME), STRLNK_(*a.STRLNK) {}

  void run();
  void finish();

 private:
  std::string name(i8 f) const { return trim(FACTOR_(f)); }
  wp start1() const { return start_.empty() ? 0.0 : start_[0]; }
  bool grow(i8 n) {
    L_GROW_PARAMETERS(eh_, n, GAMMAS_, GCODE_, GKEY_, GKIND_, GSAME_);
    return !eh_.terminate;
  }
  // Makes sure STRUC has column c; false on failure.
  bool struc_column(i8 c) {
    // At least doubles the table when it grows: with 4 columns, a request for column 5 gives 8.
    // The allocated width can thus exceed the columns in use, which next_ tracks.
    if (STRUC_.allocated() && c <= STRUC_.columns()) return true;
    REALLOCATE_INTEGER_I8B_2D(eh_, STRUC_,
                              {.new_rows = STRUC_ROWS, .new_columns = std::max<i8>(c, 2 * STRUC_.columns()),
                               .keep = true, .fill = 0});
    return !eh_.terminate;
  }
  // Writes rows 1 ... 16 of column c from the template (all rows given).
  void write_column(i8 c, std::initializer_list<i8> rows) {
    i8 r = 1;
    for (i8 v : rows) STRUC_(r++, c) = v;
  }
  // The order of the known matrix of G-structure index k (0 when none).
  i8 known_order(i8 k) const {
    // Index k belongs to component id k + 1, the same shift as in the structure kind -(k + 1) that
    // default_choice writes.
    if (k < 0 || k + 1 > known_.NAINV || k + 1 > static_cast<i8>(known_.AINV_IDS.size())) return 0;
    i8 target = 0;
    if (AMTXS_RESOLVE_ID(known_, known_.ainv_id(k + 1), target) == 0) return 0;
    return known_.entry(target).nrow;
  }
  void rescale_default_values() {
    // Only plain parameters that still equal the default are scaled. run may call this twice; a
    // value scaled before no longer matches, unless the start value is 1, where scaling changes
    // nothing.
    for (i8 t = 1; t <= a_.NFACTP; ++t)
      if (GAMMAS_(t) == SP_0_1) GAMMAS_(t) = SP_0_1 * start1();
  }
  void link_equal_keys() {
    // GSAME receives the first position with the same positive key, which may be j itself: keys 0,
    // 5, 0, 5 give link 2 for both positions 2 and 4. Positions without a key keep their link.
    for (i8 j = 1; j <= a_.NGAMMA; ++j) {
      if (GKEY_(j) <= 0) continue;
      for (i8 k = 1; k <= a_.NGAMMA; ++k)
        if (GKEY_(k) == GKEY_(j)) {
          GSAME_(j) = k;
          break;
        }
    }
  }

  void weight_matrix();
  void residual_setup();
  void residual_order();
  void g_structures();
  bool us_by_identity(i8 t, i8 f);
  bool structure_term(i8 t, i8 f);
  bool function_term(i8 t, i8 f, i8& i, bool& done);
  void default_choice(i8 t, i8 f, i8 i);
  void overlays();
  void remove_term(i8 t);
  void register_structures();
  void check_known_matrices();
  void held_parameters();
  void initial_values();

  ERROR_HANDLER& eh_;
  BIG_CHUNK_OF_AIDATA_ARGS& a_;
  CORE_DATA& cd_;
  AINV_MTXS& known_;
  const fixed_text_vector& FACTOR_;
  fvector<i8>& FLEVEL_;
  fvector<i8>& NLEV_;
  fmatrix<i8>& INTER_;
  fvector<i8>& NEWORD_;
  fvector<i8>& LEVELL_;
  fvector<i8>& SUBMDS_;
  fmatrix<i8>& STRUC_;
  fmatrix<i8>& NRSECT_;
  fvector<wp>& GAMMAS_;
  fvector<i8>& GCODE_;
  fvector<i8>& GKIND_;
  fvector<i8>& GKEY_;
  fvector<i8>& GSAME_;
  fvector<i8>& STRLNK_;

  // Set from the link, family and weight settings; it decides whether step 6 builds the weight
  // matrix and whether residual_order has one to reorder.
  bool weighted_ = false;
  bool xfa_present_ = false;
  i8 next_ = 1;  // the next free STRUC column
  // NSECT as the caller gave it, kept because run turns a 0 into 1 before residual_setup needs to
  // know whether sections were stated.
  i8 sections_given_ = 0;
  // Start values for the traits, NTRT * (NTRT + 1) / 2 + 1 of them. Empty until step 8, and start1
  // yields 0 while it is.
  std::vector<wp> start_;
  // Takes the place of the row index when the caller passes none.
  fvector<i8> row_index_;
};

// The steps depend on one another: start values precede the structures that scale them, residual
// structures are formed before the term structures, and structures are registered only once
// overlays have settled the links. A return before structures_ready is set to true leaves it
// false.
void StructureSetUp::run() {
  BIG_CHUNK_OF_AIDATA_ARGS& a = a_;
  // 1.
  NRSECT_.release();
  // These tables are built anew. GAMMAS, GCODE and GKEY are not released, since the values, codes
  // and keys the caller put in them steer the steps below.
  STRUC_.release();
  GKIND_.release();
  STRLNK_.release();
  GSAME_.release();
  a.status = BIG_CHUNK_OK;
  a.NEQX = 0;
  a.structures_ready = false;
  if (a.ncovar != nullptr) *a.ncovar = 0;

  // 2. The switches.
  weighted_ = a.link2 > 1 || a.weight1 > 0 || a.family2 > 1 || a.weight2 > 0 || a.link > 1 || a.family > 1;

  // 3. An extended factor-analytic term, or a term that behaves like one.
  for (i8 f = a.NFACT; f >= 1; --f) {
    const i8 kind = INTER_(1, f);
    if (kind == TERM_KIND_STRUCTURE || TERM_USES_FUNCTION(*a.comm, FACTOR_(f), "xfa") ||
        (kind == TERM_KIND_IDE && INTER_(4, f) > 1)) {
      xfa_present_ = true;
      break;
    }
  }

  // 4., 5.
  if (a.family <= 1 && a.deviance != nullptr) *a.deviance = 0.0;
  fvector<i8>& rows = a.row_index != nullptr ? *a.row_index : row_index_;
  REALLOCATE_INTEGER_I8B_1D(eh_, rows, {.new_size = 0});
  if (eh_.terminate) return;

  // 6.
  if (weighted_) {
    weight_matrix();
    if (eh_.terminate) return;
  }

  // 7. Traits of the variance model.
  a.NSTRUC = 0;
  // At least 1, so that the division below is defined when no trait count is given. 300 data rows
  // and 3 traits give 100 per trait.
  const i8 ntrt = std::max<i8>(a.NTRT, 1);
  i8 per_trait = a.data_rows / ntrt;
  a.NVTRT = a.NTRT;
  if (a.ASMV == 1) {
    a.NVTRT = 1;
    if (per_trait != a.used_records && a.missing_values == -2)
      EHT_ADD_MESSAGE(eh_, {.message = "you may need to explicitly fit missing values", .etype = ETYPE_WARNING,
                            .iv = 1});
  } else if (a.ASMV > 1) {
    // An ASMV above 1 replaces the trait count of the variance model, and the rows per trait
    // follow it: 300 rows with ASMV 2 give 150.
    a.NVTRT = a.ASMV;
    per_trait = a.data_rows / a.ASMV;
    if (a.used_records != a.design_rows && a.NSPAT > 1)
      EHT_ADD_MESSAGE(eh_, {.message = "you may need to explicitly fit missing values", .etype = ETYPE_WARNING,
                            .iv = 2});
    if (a.weight1 > 0)
      EHT_ADD_MESSAGE(eh_, {.message = "model may not converge correctly when ASMV " + INTEGER_I8B_TO_STRING(a.ASMV) +
                                       " is used with weights that vary across traits, use a univariate form instead",
                            .etype = ETYPE_WARNING});
  }

  // 8. Start values.
  sections_given_ = a.NSECT;
  // The distinct elements of a symmetric trait matrix plus one: 3 traits give 6 + 1 = 7.
  const i8 nstart = a.NTRT * (a.NTRT + 1) / 2 + 1;
  if (!allocation_permitted(static_cast<std::size_t>(std::max<i8>(nstart, 1)) * sizeof(wp))) {
    EHT_ADD_MESSAGE(eh_, {.etype = ETYPE_ERROR, .ecode = ehc_alloc_fail, .terminate = true, .iv = a.NTRT});
    return;
  }
  start_.assign(static_cast<std::size_t>(std::max<i8>(nstart, 1)), 0.0);
  // An entry of routines, when set, is called in place of the usual routine with the same
  // arguments; the later steps follow the same pattern.
  if (a.routines.starte)
    a.routines.starte(eh_, *a.comm, a.response, start_, a.NTRT, per_trait, START_FIRST_FRACTION,
                      START_SECOND_FRACTION, a.family);
  else
    STARTE(eh_, *a.comm, a.response, start_, a.NTRT, per_trait, START_FIRST_FRACTION, START_SECOND_FRACTION,
           a.family);
  if (eh_.terminate) return;

  // 9.-13.
  if (a.NSECT == 0) {
    // Without stated sections the data form one section, with one structure for a single trait and
    // two for several.
    a.NSECT = 1;
    a.NSPAT = std::min<i8>(a.NVTRT, 2);
  }
  if (a.NSPAT == 0) a.NSPAT = 2;
  if (a.NSECT > 1 || a.varscale > 0.0) rescale_default_values();
  // Until step 16 this is only a column allowance for the residual routines: 2 sections of 2
  // structures and 4 random terms give 4 + 12 + 5 = 21. Afterwards it is the real count, next_ -
  // 1.
  a.NSTRUC = a.NSECT * a.NSPAT + 3 * a.RANDOM_TERM_COUNT + 5;
  for (i8 t = 1; t <= a.NFACTP; ++t)
    if (SUBMDS_(t) > 0 && SUBMDS_(t) != a.submodel) a.NEQX += LEVELL_(t);
  // The first NFACTP positions are the terms' own parameters, position t for term t; parameters of
  // structures are appended after them.
  a.NGAMMA = a.NFACTP;
  if (!grow(a.NGAMMA)) return;
  // A 0 in STRLNK means that no step has decided on the term yet, and g_structures works on those.
  REALLOCATE_INTEGER_I8B_1D(eh_, STRLNK_, {.new_size = a.NFACTP, .fill = 0});
  if (eh_.terminate) return;

  // 14.
  residual_setup();
  if (eh_.terminate || a.status != BIG_CHUNK_OK) return;

  // 15.
  g_structures();
  if (eh_.terminate || a.status != BIG_CHUNK_OK) return;
  overlays();
  if (eh_.terminate) return;

  // 16.
  a.NSTRUC = next_ - 1;
  register_structures();
  if (eh_.terminate) return;

  // 17., 18.
  if (!grow(a.NGAMMA + 1)) return;
  GKEY_(a.NGAMMA + 1) = 0;
  // The sum is 2 for one section and one trait, which gives PTYPE_GAMMA; more sections or traits
  // give PTYPE_VARIANCE.
  const i8 kind = a.NSECT + a.NVTRT == 2 ? PTYPE_GAMMA : PTYPE_VARIANCE;
  for (i8 j = 1; j <= std::max<i8>(a.NGAMMA, 1); ++j) {
    // A plain position with value 0 and no link belongs to a term without a variance parameter, so
    // its kind stays as it is.
    const bool plain_set = j > a.NFACTP || GAMMAS_(j) != 0.0 || STRLNK_(j) != 0;
    if ((GKIND_(j) == 0 || GKIND_(j) > 7) && plain_set) GKIND_(j) = kind;
  }
  link_equal_keys();

  // 19.
  const i8 nsections = std::min(a.NSECT, NRSECT_.allocated() ? NRSECT_.columns() : 0);
  i8 last = 0;
  for (i8 i = 1; i <= nsections; ++i) last = std::max(last, NRSECT_(2, i));
  // A scale position may lie beyond the present table end, hence the growth. The kind is set after
  // the general pass above, which could have given these positions PTYPE_GAMMA.
  if (!grow(last)) return;
  for (i8 i = 1; i <= nsections; ++i)
    if (NRSECT_(2, i) >= 1) GKIND_(NRSECT_(2, i)) = PTYPE_VARIANCE;

  // 20.
  check_known_matrices();
  if (eh_.terminate || a.status != BIG_CHUNK_OK) return;

  // 21., 22.
  EHT_ADD_MESSAGE(eh_, {.message = "forming " + INTEGER_I8B_TO_STRING(a.NEQR - a.NEQX - 1) + " equations: " +
                                   INTEGER_I8B_TO_STRING(a.NEQD - 1) + " dense",
                        .etype = ETYPE_NOTE});
  const wp step = a.step_size;
  if (step < STEP_NOTE_BELOW)
    EHT_ADD_MESSAGE(eh_, {.message = "initial updates will be shrunk by factor " + format_text("(F8.3)", {step}),
                          .etype = ETYPE_NOTE});
  else if (step > STEP_NOTE_ABOVE)
    EHT_ADD_MESSAGE(eh_, {.message = "initial updates will be shrunk by factor " + format_text("(F8.3)", {1.0 / step}) +
                                     " SC",
                          .etype = ETYPE_NOTE});

  // 23.-25.
  if (cd_.AIOPT(51) > 0) {
    cd_.AIOPT(50) = 4;
    cd_.AIOPT(51) = 3;
  } else {
    cd_.AIOPT(50) = 1;
    cd_.AIOPT(51) = 1;
  }
  if (a.varscale > 0.0) rescale_default_values();
  a.structures_ready = true;

  // 26., 27.
  held_parameters();
  // Taken before initial_values, which can change NGAMMA, so the trim below covers the positions
  // that existed before the job's values were applied.
  const i8 before = a.NGAMMA;
  initial_values();
  if (eh_.terminate) return;

  // 28.
  if ((a.residual != nullptr && a.residual->RESIDUAL_GIVEN) || xfa_present_) {
    for (i8 j = a.NFACTP + 1; j <= before; ++j)
      if (j <= GAMMAS_.ubound() && GAMMAS_(j) == GAMMA_UNSET)
        TRIM_UNSET_PARAMETERS(j, a.NGAMMA, a.NSTRUC, GAMMAS_, GCODE_, GKEY_, GKIND_, STRUC_, GSAME_);
    // GSAME holds positions, so the keys are linked afresh after the trim may have moved them.
    link_equal_keys();
  }
}

// 6. The residual weight matrix: the entry of the first component id.
void StructureSetUp::weight_matrix() {
  BIG_CHUNK_OF_AIDATA_ARGS& a = a_;
  const i8 id = AMTXS_REGISTER_TO_AINV(known_, eh_, 1);
  if (eh_.terminate) return;
  AINV_MTX& e = known_.entry(id);
  const fvector<wp>* w = a.row_weights;
  const i8 n = w != nullptr && w->allocated() ? w->size() : 0;
  // The order is the number of weights while the entry is defined and filled; it becomes the
  // number of design rows further down.
  e.nrow = n;
  AMTX_DEFINE(e, eh_, {.storage = storage_diagonal, .exact = true, .keep = false});
  if (eh_.terminate) return;
  if (a.family != 9 && a.quadrature_factor == 0) {
    fvector<i8>& rows = a.row_index != nullptr ? *a.row_index : row_index_;
    REALLOCATE_INTEGER_I8B_1D(eh_, rows, {.new_size = a.design_rows});
    if (eh_.terminate) return;
    for (i8 r = 1; r <= a.design_rows; ++r) rows(r) = r;
  }
  if (n > 0) {
    REALLOCATE_REAL_WP_1D(eh_, e.AINV, {.new_size = n, .keep = false});
    if (eh_.terminate) return;
    for (i8 r = 0; r < n; ++r) e.AINV(e.AINV.lbound() + r) = (*w)(w->lbound() + r);
  }
  e.aux_int = -1;
  e.nrow = a.design_rows;
  if (a.thresholds < 2) {
    e.storage = storage_diagonal;
    e.nnz = a.thresholds == 1 ? 0 : a.thresholds;
  } else {
    // Two or more thresholds are accepted only with one section and at most two structures per
    // section.
    if (a.NSECT > 1 || a.NSPAT > 2) {
      EHT_ADD_MESSAGE(eh_, {.message = "Sorry. Multiple threshold model not allowed in this R structure",
                            .etype = ETYPE_ERROR, .terminate = true});
      return;
    }
    e.storage = storage_tridiagonal;
    e.nnz = a.thresholds;
    // Each data value of a cumulative response keeps two weights, its
    // diagonal and the off-diagonal to the next threshold: the row weights
    // become the diagonal ones.
    std::vector<wp> pairs(static_cast<std::size_t>(2 * std::max<i8>(a.design_rows, n)), 0.0);
    // Weights 2 and 5 become 2, 0, 5, 0: the even zero-based places hold the diagonal weights, and
    // the off-diagonal ones stay 0 here.
    for (i8 r = 0; r < n; ++r) pairs[static_cast<std::size_t>(2 * r)] = (*w)(w->lbound() + r);
    REALLOCATE_REAL_WP_1D(eh_, e.AINV, {.new_size = static_cast<i8>(pairs.size()), .keep = false});
    if (eh_.terminate) return;
    for (std::size_t r = 0; r < pairs.size(); ++r) e.AINV(e.AINV.lbound() + static_cast<i8>(r)) = pairs[r];
  }
  cd_.AIOPT(8) = 1;
}

// 14. Residual sections and R structures.
void StructureSetUp::residual_setup() {
  BIG_CHUNK_OF_AIDATA_ARGS& a = a_;
  BIG_CHUNK_RESIDUAL_INPUTS& r = a.residual_inputs;
  DATA_VARIABLE_TABLE& dv = cd_.data_variables;
  static const fvector<i8> no_list;
  const bool given = a.residual != nullptr && a.residual->RESIDUAL_GIVEN;
  if (given) {
    i8 stop = 0;
    HAVE_RCOV_ARGS h{.comm = *a.comm, .nsect = a.NSECT, .nrsect = NRSECT_, .columns = a.NSTRUC, .struc = STRUC_,
                     .rterms = a.residual->list, .start = start_, .ngamma = a.NGAMMA, .types = GKIND_,
                     .n = a.NFACT, .lbin = a.lbin, .nlev = NLEV_, .inter = INTER_,
                     .flevel = FLEVEL_, .codes = GCODE_, .gammas = GAMMAS_,
                     .faconst = *a.FACONST, .factor = FACTOR_, .ntrt = a.NVTRT, .ntraits = a.NTRT,
                     .nrecords = a.used_records, .ncells = a.data_rows, .nspat = a.NSPAT, .varscale = a.varscale,
                     .scale_state = r.scale_state, .asmv = a.ASMV, .rowfac = r.rowfac, .colfac = r.colfac,
                     .secfac = r.secfac, .cell_index = r.cell_index, .store = cd_.record_store,
                     .level_map = r.level_map, .record_order = r.record_order, .nfields = r.nfields,
                     .factor_table = r.factor_table, .recode = r.recode, .idlimit = r.idlimit, .known = known_,
                     .next_column = next_, .weights = a.weight1, .family = a.family,
                     .override_count = r.override_count, .weights_kind = weighted_,
                     .residual_scale = r.residual_scale, .kind_names = cd_.structure_names,
                     .label_codes = dv.FLLCODE, .negative_kinds = cd_.known_matrix_count(),
                     .given_start = r.given_start, .stop = stop};
    if (a.routines.have_rcov)
      a.routines.have_rcov(eh_, h);
    else
      HAVE_RCOV(eh_, h);
    if (eh_.terminate) return;
    // The routine can stop without terminating the handler; the status then carries the reason,
    // and run tests both.
    if (stop != 0) {
      a.status = BIG_CHUNK_RESIDUAL_PROBLEM;
      return;
    }
    residual_order();
    if (eh_.terminate) return;
  } else {
    i8 label_set = 0, label_key = 1;
    const i8 f = a.residual_factor;
    if (f > 0 && f <= NLEV_.ubound() && NLEV_(f) == 1 && dv.FLLCODE.allocated() && f <= dv.FLLCODE.ubound() &&
        dv.FLLCODE(f) > 0) {
      label_set = dv.FLLCODE(f);
      // The listing reads the label of section i at key + i - 1: a text table
      // holds its labels from the slot after its offset.
      if (dv.FLLKEY.allocated() && label_set <= dv.FLLKEY.columns()) {
        // For an offset of 20 in a text table the key becomes 21, so the label of section 3 is
        // read at 21 + 3 - 1 = 23.
        label_key = dv.FLLKEY(FLLKEY_OFFSET, label_set);
        if (dv.FLLKEY(FLLKEY_KIND, label_set) == 1) label_key += 1;
      }
    }
    // Tests the count saved on entry, because NSECT has been raised from 0 to 1 by now. Sections
    // without a residual model are an internal contradiction and terminate.
    if (sections_given_ != 0) {
      EHT_ADD_MESSAGE(eh_, {.message = "was expected LL2 to be zero, LL2 = " + INTEGER_I8B_TO_STRING(sections_given_),
                            .etype = ETYPE_INTERNAL, .terminate = true});
      return;
    }
    i4 flag = 0;
    wp work = 0.0;
    NOT_AUTOAR_ARGS n{.ncells = a.data_rows, .nsect = a.NSECT, .nrsect = NRSECT_, .ngamma = a.NGAMMA,
                      .columns = a.NSTRUC, .struc = STRUC_, .numeric_labels = dv.level_values,
                      .text_labels = dv.FCTRLL, .start = start_, .nstruc = next_, .label_key = label_key,
                      .label_set = label_set, .residual_scale = r.residual_scale, .flag = flag,
                      .response = a.response, .gammas = GAMMAS_, .codes = GCODE_, .varscale = a.varscale,
                      .offset = r.offset, .work = work, .scale_state = r.scale_state, .nspat = a.NSPAT,
                      .distribution = a.family2, .trait_count = r.fixed_traits, .weights = a.weight1,
                      .family = a.family, .ntrt = a.NVTRT, .ntext = dv.NFCTRLL, .text_length = dv.MAXLABLEN,
                      .link = a.link, .link2 = a.link2};
    if (a.routines.not_autoar)
      a.routines.not_autoar(eh_, n);
    else
      NOT_AUTOAR(eh_, n);
    if (eh_.terminate) return;
  }
  // The residual routines may have added parameters, so the arrays that they do not receive, such
  // as GKEY and GSAME, are brought up to the new count.
  grow(a.NGAMMA);
}

// The data values as the residual structures need them: the design row of
// each value, and the weights of the rows (the weights vector, the residual
// weight matrix and the design-row index map) in that order.
void StructureSetUp::residual_order() {
  // Row weights, the row index and the weight matrix are permuted by the same value_rows; leaving
  // one out would pair a value with another row's weight.
  BIG_CHUNK_RESIDUAL_INPUTS& r = a_.residual_inputs;
  RESIDUAL_VALUE_ROWS(eh_, r.cell_index, a_.data_rows, r.value_rows);
  if (eh_.terminate || !r.value_rows.allocated()) return;
  if (a_.row_weights != nullptr && a_.row_weights->allocated())
    ORDER_BY_VALUE_ROWS(eh_, r.value_rows, a_.row_weights->span());
  if (eh_.terminate) return;
  fvector<i8>& rows = a_.row_index != nullptr ? *a_.row_index : row_index_;
  if (rows.allocated()) ORDER_BY_VALUE_ROWS(eh_, r.value_rows, rows.span());
  if (eh_.terminate || !weighted_ || known_.NAINV < 1) return;
  i8 target = 0;
  if (AMTXS_RESOLVE_ID(known_, known_.ainv_id(1), target) == 0) return;
  AINV_MTX& e = known_.entry(target);
  if (e.AINV.allocated()) ORDER_BY_VALUE_ROWS(eh_, r.value_rows, e.AINV.span());
}

// 15, first half: a G structure for every random term in order.
void StructureSetUp::g_structures() {
  BIG_CHUNK_OF_AIDATA_ARGS& a = a_;
  for (i8 t = 1; t <= a.NFACTP; ++t) {
    // A nonzero link is already decided, and a plain value of 0 marks a term that gets no
    // structure. i collects the G-structure index for default_choice, where 0 means none.
    if (STRLNK_(t) != 0 || GAMMAS_(t) == 0.0) continue;
    const i8 f = NEWORD_(t);
    i8 i = 0;
    if (INTER_(1, f) == -1) {
      i = INTER_(4, f);
    } else if (FACTOR_(f).find('(') != std::string::npos) {
      const i8 c = INTER_(1, f);
      if (c == TERM_KIND_BIS || c == TERM_KIND_GROUP_OF_FIELDS || c == TERM_KIND_QTL || c == TERM_KIND_SAT) {
        i = 0;
      } else if (c == TERM_KIND_STRUCTURE) {
        if (!structure_term(t, f)) return;
      } else if (NLEV_(f) < 1 || c == TERM_KIND_POL) {
        if (c > 0) {
          bool done = false;
          if (!function_term(t, f, i, done)) return;
          // Structures that took over the term's parameters have set its link, so the default
          // choice must not touch it.
          if (done) continue;
        }
      } else {
        i = INTER_(4, f);
      }
    } else if (NLEV_(f) != 0) {
      STRLNK_(t) = t;
      continue;
    } else if (INTER_(1, f) > 0) {
      const i8 f1 = INTER_(1, f), f2 = INTER_(2, f);
      // An interaction counts as a pedigree term when the kind of either part is -1. The
      // lower-bound tests keep a zero or negative part from being used as an index.
      const bool pedigree = (f1 >= 1 && INTER_(1, f1) == -1) || (f2 >= 1 && INTER_(1, f2) == -1);
      if (pedigree) {
        i = 1;
      } else {
        // Levels that fit the pedigree: the term keeps its own parameter,
        // with a notice; otherwise the defaults decide.
        const i8 P = a.pedigree_size;
        // Integer division tests for a multiple: with a pedigree of 50, 200 levels pass and 210 do
        // not, as 210 / 50 * 50 is 200. The maximum with 1 avoids a division by 0.
        if (FLEVEL_(f) == (FLEVEL_(f) / std::max<i8>(P, 1)) * P) {
          EHT_ADD_MESSAGE(eh_, {.message = "Give explicit variance structure for " + name(f), .etype = ETYPE_NOTICE});
          EHT_ADD_MESSAGE(eh_, {.message = "if it includes a pedigree component.", .etype = ETYPE_CONTINUATION});
          STRLNK_(t) = t;
          continue;
        }
      }
    }
    default_choice(t, f, i);
    if (eh_.terminate || a.status != BIG_CHUNK_OK) return;
  }
}

// The default choice of step 4 of the walk, with G-structure index i.
void StructureSetUp::default_choice(i8 t, i8 f, i8 i) {
  BIG_CHUNK_OF_AIDATA_ARGS& a = a_;
  const i8 k = i, kind = INTER_(1, f);
  if (k < 1 || kind == TERM_KIND_UNI) {
    if (GAMMAS_(t) < -1000.0) {
      STRLNK_(t) = LINK_NO_STRUCTURE;
    } else if (a.NTRT == INTER_(3, f) && kind > 0 && a.NVTRT > 1) {
      // The own parameter is the fallback; us_by_identity overwrites the link when the interaction
      // has no data columns and the tables could grow.
      STRLNK_(t) = t;
      if (NLEV_(f) < 1) us_by_identity(t, f);
    } else if (STRLNK_(t) == 0) {
      STRLNK_(t) = t;
      if (GCODE_(t) < 1) GCODE_(t) = 1;
    }
    return;
  }
  const i8 m = known_order(k);
  const i8 known_code = -(k + 1);
  if (m != 0 && LEVELL_(t) / m == 1) {
    // The term's own parameter scales the matrix; rows not listed stay 0.
    if (!struc_column(next_)) return;
    const i8 c = next_;
    STRUC_(1, c) = LEVELL_(t);
    STRUC_(2, c) = 1;
    STRUC_(3, c) = known_code;
    // Row 4 points at the term's own parameter t, so no parameter is added and NGAMMA stays.
    STRUC_(4, c) = t;
    STRUC_(5, c) = 0;
    STRUC_(6, c) = 1;
    STRUC_(14, c) = f;
    STRUC_(16, c) = f;
    STRLNK_(t) = LINK_STRUCTURE_BASE + c;
    next_ += 1;
    return;
  }
  const bool data = NLEV_(f) != 0;
  const i8 first = INTER_(3, f), second = INTER_(4, f);
  if (m == first && !data) {
    if (m == 0 || first == 0 || second == 0) {
      EHT_ADD_MESSAGE(eh_, {.message = "check structure for " + name(f), .etype = ETYPE_ERROR, .iv = m == 0 ? 1 : 2});
      a.status = m == 0 ? BIG_CHUNK_CHECK_STRUCTURE_FIRST : BIG_CHUNK_CHECK_STRUCTURE_SECOND;
      return;
    }
    // Asks for both columns at once, before either is written. For 300 levels and a matrix of
    // order 100, the chain is a column of dimension 100 without parameters and an identity of 300
    // / 100 = 3 that uses parameter t.
    if (!struc_column(next_ + 1)) return;
    const i8 c = next_;
    write_column(c, {m, 0, known_code, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, f, 1, INTER_(2, f)});
    write_column(c + 1, {LEVELL_(t) / m, 1, 0, t, 0, 1, 0, 0, 0, 0, 0, 0, 0, f, 1, INTER_(1, f)});
    STRLNK_(t) = 2 * LINK_STRUCTURE_BASE + c;
    next_ += 2;
  } else if (m == second && !data) {
    if (m == 0) {
      a.status = BIG_CHUNK_EMPTY_KNOWN_MATRIX;
      return;
    }
    // The same pair with the identity first, since here the matrix order matches the second part
    // of the interaction.
    if (!struc_column(next_ + 1)) return;
    const i8 c = next_;
    write_column(c, {LEVELL_(t) / m, 1, 0, t, 0, 1, 0, 0, 0, 0, 0, 0, 0, f, 1, INTER_(1, f)});
    write_column(c + 1, {m, 0, known_code, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, f, 1, INTER_(2, f)});
    STRLNK_(t) = 2 * LINK_STRUCTURE_BASE + c;
    next_ += 2;
  } else {
    // The matrix order matches neither part, or the factor has data columns, so the term falls
    // back on its own parameter.
    STRLNK_(t) = t;
    if (k >= 2)
      EHT_ADD_MESSAGE(eh_, {.message = "Check IDV structure is correct for " + name(f), .etype = ETYPE_NOTICE});
  }
}

// The trait interaction of a multivariate model without a structure of its
// own: unstructured across the traits times an identity.
bool StructureSetUp::us_by_identity(i8 t, i8 f) {
  BIG_CHUNK_OF_AIDATA_ARGS& a = a_;
  // p is 6 for 3 traits. The tables grow first, so a failure leaves NGAMMA, next_ and the link
  // unchanged.
  const i8 n = a.NTRT, p = n * (n + 1) / 2;
  if (!grow(a.NGAMMA + p) || !struc_column(next_ + 1)) return false;
  const i8 c = next_;
  write_column(c, {n, p, KIND_US, a.NGAMMA + 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, f, 1, INTER_(1, f)});
  for (i8 j = 1; j <= p; ++j) {
    const wp s = j <= static_cast<i8>(start_.size()) ? start_[static_cast<std::size_t>(j - 1)] : 0.0;
    GAMMAS_(a.NGAMMA + j) = SP_0_033 * s;
    GCODE_(a.NGAMMA + j) = CONSTRAINT_P;
  }
  EHT_ADD_MESSAGE(eh_, {.message = "Assuming US x I variance structure for " + name(f), .etype = ETYPE_NOTE});
  a.NGAMMA += p;
  STRLNK_(t) = 2 * LINK_STRUCTURE_BASE + c;
  // The term's own parameter gives way to the block; GAMMA_UNSET marks the position as unused.
  GAMMAS_(t) = GAMMA_UNSET;
  const i8 f2 = INTER_(2, f);
  const i8 code = f2 >= 1 && INTER_(1, f2) == -1 ? KIND_NRM : KIND_ID;
  write_column(c + 1, {INTER_(4, f), 0, code, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, f, 1, f2});
  next_ += 2;
  return true;
}

// A structure-defining term (kind -40): its structure from NEWSTR.
bool StructureSetUp::structure_term(i8 t, i8 f) {
  BIG_CHUNK_OF_AIDATA_ARGS& a = a_;
  if (!struc_column(next_)) return false;
  const i8 c = next_, g0 = a.NGAMMA;
  i8 correlations = 0;
  const NEWSTR_ARGS n{.comm = *a.comm, .column = std::span<i8>(STRUC_.column(c), STRUC_ROWS), .f = f,
                      .start = start_, .m = t, .correlation_count = correlations, .term = f, .ngamma = a.NGAMMA,
                      .types = GKIND_, .residual = false, .nsect = a.NSECT, .lbin = a.lbin, .inter = INTER_,
                      .flevel = FLEVEL_, .codes = GCODE_, .gammas = GAMMAS_, .faconst = *a.FACONST,
                      .factor = FACTOR_, .ntrt = a.NVTRT, .ntraits = a.NTRT, .family = a.family, .asmv = a.ASMV,
                      .scale_state = a.residual_inputs.scale_state};
  if (a.routines.newstr)
    a.routines.newstr(eh_, n);
  else
    NEWSTR(eh_, n);
  if (eh_.terminate || !grow(a.NGAMMA)) return false;
  // An identity over all levels of the term adds nothing to its own parameter. The column is
  // cleared and next_ not raised, so the next term reuses it.
  if (STRUC_(STRUC_KIND, c) == KIND_ID && STRUC_(STRUC_DIMENSION, c) == LEVELL_(t) && INTER_(3, f) != 0) {
    // Not kept: the term keeps its own parameter.
    if (STRUC_(STRUC_NPARAM, c) > 0 && a.NGAMMA > g0) a.NGAMMA -= 1;
    for (i8 r = 1; r <= STRUC_ROWS; ++r) STRUC_(r, c) = 0;
  } else {
    GAMMAS_(t) = GAMMA_UNSET;
    STRLNK_(t) = LINK_STRUCTURE_BASE + c;
    next_ += 1;
  }
  // A negative level count tells overlays that the term adds no levels of its own but is laid over
  // neighbouring terms.
  if (INTER_(3, f) == 0) LEVELL_(t) = -LEVELL_(t);
  return true;
}

// A model-function term of positive kind without data columns: its
// structures from SETSTR.  `done` when they took the term's parameters;
// otherwise the walk goes on with the count returned in i.
bool StructureSetUp::function_term(i8 t, i8 f, i8& i, bool& done) {
  BIG_CHUNK_OF_AIDATA_ARGS& a = a_;
  const i8 g0 = a.NGAMMA, c = next_;
  // Set to 0 because SETSTR can return without writing the number of structures.
  i8 made = 0, w = 0;
  const SETSTR_ARGS s{.comm = *a.comm, .struc = STRUC_, .s0 = c, .made = made, .ngamma = a.NGAMMA, .types = GKIND_,
                      .start = start_, .t = f, .m = t, .scratch = 0, .level_counts = LEVELL_, .w = w,
                      .scale_state = a.residual_inputs.scale_state, .nsect = a.NSECT, .lbin = a.lbin,
                      .sort_keys = nullptr, .nlev = NLEV_, .inter = INTER_, .flevel = FLEVEL_, .codes = GCODE_,
                      .gammas = GAMMAS_, .faconst = *a.FACONST, .factor = FACTOR_, .ntrt = a.NVTRT,
                      .ntraits = a.NTRT, .family = a.family, .asmv = a.ASMV};
  if (a.routines.setstr)
    a.routines.setstr(eh_, s);
  else
    SETSTR(eh_, s);
  if (eh_.terminate || !grow(a.NGAMMA)) return false;
  i = made;
  // One structure with a kind but no parameter takes the term's value and code into a new position
  // of its own, so that it passes the NGAMMA test below.
  if (i == 1 && STRUC_.allocated() && c <= STRUC_.columns() && STRUC_(STRUC_KIND, c) != 0 && a.NGAMMA == g0) {
    a.NGAMMA = g0 + 1;
    if (!grow(a.NGAMMA)) return false;
    GAMMAS_(a.NGAMMA) = GAMMAS_(t);
    STRUC_(STRUC_FIRST, c) = a.NGAMMA;
    STRUC_(STRUC_NPARAM, c) = 1;
    GKIND_(a.NGAMMA) = PTYPE_GAMMA;
    GCODE_(a.NGAMMA) = GCODE_(t);
  }
  // No new parameter means the term is not done: next_ is not raised, so columns written by SETSTR
  // are used again, and g_structures passes i to default_choice.
  if (a.NGAMMA == g0) return true;
  // Two structures from column 7 give 2 * LINK_STRUCTURE_BASE + 7, the form STRUCTURECHECK takes
  // apart.
  STRLNK_(t) = i * LINK_STRUCTURE_BASE + c;
  next_ += i;
  GAMMAS_(t) = GAMMA_UNSET;
  if (a.comm->OUTPUT_TO_FILE)
    UNIT_WRITE_FORMATTED(UNIT_LISTING, "(1X,A,' variance parameters',I6,' to',I6)",
                         {std::string_view(name(f)), g0 + 1, a.NGAMMA});
  done = true;
  return true;
}

// 15, second half: overlaid terms, and structure terms without equations.
void StructureSetUp::overlays() {
  BIG_CHUNK_OF_AIDATA_ARGS& a = a_;
  const fvector<i8>& link = *a.link_groups;
  auto note = [&](i8 over, i8 under) {
    EHT_ADD_MESSAGE(eh_, {.message = "structure " + name(over) + " overlays " + name(under), .etype = ETYPE_NOTE});
  };
  const i8 first = std::max<i8>(a.FIRST_RANDOM_TERM, 1);
  // u is the lowest position already dealt with as part of a run; terms at or above it are passed
  // over. The walk goes downwards, so removing a term shifts only positions that have been
  // visited.
  i8 u = a.NFACTP + 1;
  bool removed = false;
  for (i8 t = a.NFACTP; t >= first; --t) {
    if (t >= u) continue;
    const i8 f = NEWORD_(t);
    if (LEVELL_(t) < 0 && t > 1 && LEVELL_(t - 1) < 0) {
      // A run of overlaying terms k ... t covers one neighbour.
      i8 k = t, S = LEVELL_(t);
      while (k > 1 && LEVELL_(k - 1) < 0) S += LEVELL_(--k);
      // For counts 12, -5, -7 the run sums to -12 and term 1 with 12 levels matches. The neighbour
      // before the run is tried first, then the one after it.
      i8 target = 0;
      if (k > 1 && LEVELL_(k - 1) == -S)
        target = k - 1;
      else if (t < a.NFACTP && LEVELL_(t + 1) == -S)
        target = t + 1;
      if (target == 0) {
        EHT_ADD_MESSAGE(eh_, {.message = "failed overlaying " + name(f), .etype = ETYPE_ERROR});
        u = k;
        continue;
      }
      for (i8 j = k; j <= t; ++j) {
        note(NEWORD_(j), NEWORD_(target));
        LEVELL_(j) = -LEVELL_(j);
      }
      // The run now supplies the equations, so those of the covered term leave the total and its
      // own parameter is marked unused.
      a.NEQR -= LEVELL_(target);
      LEVELL_(target) = 0;
      STRLNK_(target) = -target;
      GAMMAS_(target) = GAMMA_UNSET;
      u = std::min(target, k);
    } else if (LEVELL_(t) < 0) {
      // A single overlaying term covers the neighbours whose equations it matches.
      const bool upward = t < 2 || link(t) != link(t - 1) || (t < a.NFACTP && link(t) == link(t + 1));
      // Filled by the first search that succeeds. Terms after t are tried only if the link groups
      // allow it; otherwise, or without a match, those before t are.
      i8 lo = 0, hi = 0;
      bool up = false;
      if (upward) {
        // Adds counts until the sum reaches 0: -12 followed by 5 and 7 gives -7, then 0, so both
        // are covered. A positive sum has overshot and ends the search.
        i8 s = LEVELL_(t);
        for (i8 j = t + 1; j <= a.NFACTP; ++j) {
          s += LEVELL_(j);
          if (s == 0) {
            lo = t + 1;
            hi = j;
            up = true;
            break;
          }
          if (s > 0) break;
        }
      }
      if (lo == 0) {
        i8 s = LEVELL_(t);
        for (i8 j = t - 1; j >= first; --j) {
          s += LEVELL_(j);
          if (s == 0) {
            lo = j;
            hi = t - 1;
            break;
          }
          if (s > 0) break;
        }
      }
      if (lo == 0) {
        EHT_ADD_MESSAGE(eh_, {.message = "Failed overlaying " + name(f), .etype = ETYPE_ERROR});
        continue;
      }
      for (i8 j = lo; j <= hi; ++j) {
        note(f, NEWORD_(j));
        if (STRLNK_(j) > LINK_STRUCTURE_BASE) RESET_STRUCTURE_VALUES(GAMMAS_, GCODE_, STRLNK_(j), STRUC_);
        STRLNK_(j) = -t;
        GAMMAS_(j) = GAMMA_UNSET;
      }
      // The first covered term inherits the overlay's link, overriding the -t just written. This
      // must precede remove_term, which closes the gap at t.
      STRLNK_(up ? t + 1 : lo) = STRLNK_(t);
      remove_term(t);
      removed = true;
    } else if (INTER_(1, f) == TERM_KIND_STRUCTURE && INTER_(3, f) < 1) {
      if (SUBMDS_(t) == 1) a.NEQX -= LEVELL_(t);
      remove_term(t);
      removed = true;
    }
  }
  if (!removed) return;
  for (i8 j = first; j <= a.NFACTP; ++j) {
    // A plain link above j shows that the term moved down. After term 4 goes, old term 5 sits at 4
    // with link 5 and fetches its value and code from 5. Ascending order keeps a value intact
    // until it is fetched.
    const i8 home = STRLNK_(j);
    if (j < home && home <= LINK_STRUCTURE_BASE) {
      GAMMAS_(j) = GAMMAS_(home);
      GAMMAS_(home) = GAMMA_UNSET;
      GCODE_(j) = GCODE_(home);
      STRLNK_(j) = j;
    }
  }
  fmatrix<i8> no_sections;
  // The plain parameters (one per term) are never touched: the squeeze
  // looks from position NFACTP + 1 on, where a removed term leaves its own.
  SQUEEZE_UNSET_PARAMETERS(a.NFACTP - 1, NRSECT_.allocated() ? a.NSECT : 0, next_ - 1, a.NGAMMA, GAMMAS_, GCODE_,
                           STRUC_, NRSECT_.allocated() ? NRSECT_ : no_sections, {&GKIND_, &GKEY_, &GSAME_});
}

// Removes term t from the term lists, its link group with it, so that every
// later term keeps its own; GAMMAS stays where it is.
void StructureSetUp::remove_term(i8 t) {
  BIG_CHUNK_OF_AIDATA_ARGS& a = a_;
  fvector<i8>* link = a.link_groups != nullptr && a.link_groups->size() >= a.NFACTP ? a.link_groups : nullptr;
  // Reads the level count before the loop replaces NEWORD(t).
  a.NEQR -= FLEVEL_(NEWORD_(t));
  for (i8 j = t; j < a.NFACTP; ++j) {
    NEWORD_(j) = NEWORD_(j + 1);
    LEVELL_(j) = LEVELL_(j + 1);
    STRLNK_(j) = STRLNK_(j + 1);
    SUBMDS_(j) = SUBMDS_(j + 1);
    if (link != nullptr) (*link)(j) = (*link)(j + 1);
  }
  if (link != nullptr) (*link)(a.NFACTP) = 0;
  LEVELL_(a.NFACTP) = 0;
  STRLNK_(a.NFACTP) = 0;
  // GAMMAS is not shifted, so a 0 at the freed last position is turned into GAMMA_UNSET for the
  // squeeze in overlays to find.
  if (GAMMAS_(a.NFACTP) == 0.0) GAMMAS_(a.NFACTP) = GAMMA_UNSET;
  a.NFACTP -= 1;
}

// 16. Power and user-defined structures get an entry of the known-matrix
// store named like the structure.
void StructureSetUp::register_structures() {
  BIG_CHUNK_OF_AIDATA_ARGS& a = a_;
  for (i8 s = 1; s <= a.NSTRUC; ++s) {
    const i8 code = STRUC_(STRUC_KIND, s);
    if (code != KIND_METRIC && code != KIND_OWN) continue;
    const i8 owner = STRUC_(STRUC_COMPONENT, s);
    const std::string label = owner != 0 ? name(owner) : code == KIND_METRIC ? "Spatial" : "OWN R";
    CDT_ADD_KNOWN_MATRIX_NAME(cd_, eh_, label);
    if (eh_.terminate) return;
    const i8 id = AMTXS_REGISTER_TO_AINV(known_, eh_);
    if (eh_.terminate) return;
    AINV_MTX& e = known_.entry(id);
    e.nrow = STRUC_(STRUC_DIMENSION, s);
    // The storage number carries the column: column 3 gives 6003 for a metric structure and 7003
    // for an own one. check_known_matrices tells the two ranges apart, which works for metric
    // columns up to 999.
    e.storage = (code == KIND_METRIC ? 6000 : 7000) + s;
    e.name = label;
  }
}

// 20. The kinds of the known matrices of the component ids.
void StructureSetUp::check_known_matrices() {
  BIG_CHUNK_OF_AIDATA_ARGS& a = a_;
  for (i8 k = 1; k <= known_.NAINV; ++k) {
    i8 target = 0;
    if (AMTXS_RESOLVE_ID(known_, known_.ainv_id(k), target) == 0) continue;
    AINV_MTX& e = known_.entry(target);
    const i8 kind = e.storage;
    if (kind > 9 && kind < 6000) {
      EHT_ADD_MESSAGE(eh_, {.message = "NESTR IS NOT WORKING AFTER REFACTOR", .etype = ETYPE_INTERNAL,
                            .terminate = true, .iv = 1, .routine = "BIG_CHUNK_OF_AIDATA"});
      return;
    }
    if (kind >= 6000 && kind <= 6999) {
      // One data value per record: every record is a data value (those
      // with a missing response too, which the residual keeps), and the
      // values run in the residual order.
      const bool record_per_value = a.NTRT <= 1 && a.data_rows == a.used_records;
      SETUP_POWER_STRUCTURES_ARGS p{.component = k, .known = &known_, .nsect = a.NSECT, .struc = &STRUC_,
                                    .nrsect = &NRSECT_, .inter = &INTER_, .ncells = a.data_rows, .lbin = a.lbin,
                                    .nfact = a.NFACT, .positions = a.positions,
                                    .response_field = a.response_field,
                                    .missing_mode = record_per_value ? 1 : a.missing_values,
                                    .cell_records = record_per_value ? &a.residual_inputs.value_rows : nullptr,
                                    .store = &cd_.record_store,
                                    .factor_table = a.residual_inputs.factor_table,
                                    .level_map = a.residual_inputs.level_map, .nentries = a.residual_inputs.nfields,
                                    .recode = a.residual_inputs.recode};
      if (a.routines.setup_power_structures)
        a.routines.setup_power_structures(eh_, p);
      else
        SETUP_POWER_STRUCTURES(eh_, p);
      if (eh_.terminate) return;
    } else if (kind >= 7000) {
      if (kind - 7000 > (STRUC_.allocated() ? STRUC_.columns() : 0)) {
        EHT_ADD_MESSAGE(eh_, {.message = "unable to setup spatial structures", .etype = ETYPE_ERROR});
        a.status = BIG_CHUNK_USER_STRUCTURE_OUTSIDE;
        return;
      }
      if (e.LAINV.allocated() && e.LAINV.size() >= 2) {
        e.LAINV(e.LAINV.lbound()) = 1;
        e.LAINV(e.LAINV.lbound() + 1) = 1;
      }
    }
  }
}

// 26. Held parameters get code 14.
void StructureSetUp::held_parameters() {
  BIG_CHUNK_OF_AIDATA_ARGS& a = a_;
  if (a.held == nullptr || !a.held->allocated()) return;
  const fvector<i8>& h = *a.held;
  // The scale of a single residual section is exempt from being held; with several sections no
  // position is exempt.
  const i8 residual = a.NSECT == 1 && NRSECT_.allocated() && NRSECT_.columns() >= 1 ? NRSECT_(2, 1) : 0;
  for (i8 j = std::max<i8>(a.FIRST_RANDOM_TERM, 1); j <= a.NGAMMA; ++j) {
    if (GCODE_(j) > CONSTRAINT_U || j == residual) continue;
    // An allocated but empty list selects all parameters that reach this test.
    bool selected = h.size() == 0;
    if (!selected) {
      // A positive entry names one position, a negative one closes a range from the position after
      // the previous entry, and 0 ends the list. The list 3, -6, 9 holds 3 to 6 and 9. Entries
      // must ascend, since the walk stops at the first one that reaches j.
      i8 previous = 0;
      bool end = true;
      for (i8 q = h.lbound(); q <= h.ubound(); ++q) {
        const i8 e = h(q);
        if (e == 0) break;
        if (e > 0) {
          if (e == j) selected = true;
          if (e >= j) {
            end = false;
            break;
          }
          previous = e;
        } else {
          if (j > previous && j <= -e) {
            selected = true;
            end = false;
            break;
          }
          previous = -e;
        }
      }
      // The list ran out below j, so no later parameter can be selected either.
      if (end) return;
    }
    if (selected) GCODE_(j) = HELD_PARAMETER_CODE;
  }
}

// 27. The job's initial values and constraints.
void StructureSetUp::initial_values() {
  BIG_CHUNK_OF_AIDATA_ARGS& a = a_;
  JSON_CORE no_json;
  INITIAL_VALUES no_values;
  STRING_ARRAY no_labels;
  static const fvector<i8> no_groups;
  const fvector<i8> listed = EVERY_PLAIN_PARAMETER_LISTED(SUBMDS_.size());
  const FORCE_GAMMA_ARGS g{.comm = *a.comm, .json = a.json != nullptr ? *a.json : no_json, .job = a.job,
                           .nstruc = a.NSTRUC, .struc = STRUC_, .ngamma = a.NGAMMA, .gammas = GAMMAS_,
                           .nplain = a.NFACTP, .factor = FACTOR_, .known = known_, .codes = GCODE_,
                           .link = STRLNK_, .groups = GKEY_, .flevel = FLEVEL_, .plain_terms = NEWORD_,
                           .further = GSAME_,
                           .table = a.initial_values != nullptr ? *a.initial_values : no_values,
                           .names = a.labels != nullptr ? *a.labels : no_labels, .nsect = a.NSECT,
                           .nspat = a.NSPAT, .nrecords = a.used_records, .ntrt = a.NVTRT,
                           .position_counts = LEVELL_,
                           .plain_counts = a.link_groups != nullptr ? *a.link_groups : no_groups,
                           .nrsect = NRSECT_, .types = GKIND_, .kind_names = cd_.structure_names, .inter = INTER_,
                           .excluded = listed, .weight_indicator = a.weight1};
  if (a.routines.force_gamma_initial_values)
    a.routines.force_gamma_initial_values(eh_, g);
  else
    FORCE_GAMMA_INITIAL_VALUES(eh_, g);
  if (eh_.terminate) return;
  grow(a.NGAMMA);
}

// 29. The tables the fit reads are allocated on every way out.
void StructureSetUp::finish() {
  // A separate handler takes any allocation error, so that the caller's handler keeps the state in
  // which run left it.
  ERROR_HANDLER local;
  if (!NRSECT_.allocated()) REALLOCATE_INTEGER_I8B_2D(local, NRSECT_, {.new_rows = 3, .new_columns = 0});
  if (!STRUC_.allocated()) REALLOCATE_INTEGER_I8B_2D(local, STRUC_, {.new_rows = STRUC_ROWS, .new_columns = 0});
  for (fvector<i8>* v : {&GKIND_, &STRLNK_, &GSAME_})
    if (!v->allocated()) REALLOCATE_INTEGER_I8B_1D(local, *v, {.new_size = 0});
}

}  // namespace

// finish is called however run ended, so that the tables run released are given empty shapes again
// even after an error; the outcome is read from the handler and the status.
void BIG_CHUNK_OF_AIDATA(ERROR_HANDLER& eh, BIG_CHUNK_OF_AIDATA_ARGS& a) {
  MIV_ROUTINE(eh, "BIG_CHUNK_OF_AIDATA");
  StructureSetUp s(eh, a);
  s.run();
  s.finish();
}

}  // namespace miv
