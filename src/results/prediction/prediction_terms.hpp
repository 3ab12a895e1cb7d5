// The averaging set-up of a predict statement and the evaluation of the
// model terms at one prediction point.
//
// For statement s the set-up fixes how each prediction factor enters the
// prediction (classified, averaged with given weights, with data-based
// weights, equally, or through a present table), checks the associated
// factors and the parallel lists.  A prediction point is then a pseudo record
// (fields 0 ... NFIELD, -1e-37 where a factor is averaged): every model term
// is evaluated on it the way a data record's design row is formed, an
// averaged entry contributing the mean over its levels, and the result is one
// design row over the equations of the mixed-model equations (in the design
// work's current row).
//
// The factor table is read with these names: NLEV the number of levels
// (equations) of an entry, FLEVEL the number of data fields it reads (0 for an
// interaction or conditioning entry), INTER(1) its kind (positive: an
// interaction or conditioning entry whose first component is that entry),
// INTER(2) the linked entry or a parameter, INTER(3) = P1 (an entry that
// reads one field reads field P1 + 1), INTER(4) = P2.
// Averaging set-up and model terms at a prediction point: L_AVERAGING_SETUP, L_EVALUATE_TERMS
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "data/bases/bisquare.hpp"
#include "results/prediction/prediction_design_work.hpp"
#include "run/prediction_tables_type.hpp"
#include "store/marker_data_type.hpp"

namespace miv {

// The function data of one factor entry (what its kind reads; empty when it
// has none).
struct PREDICTION_ENTRY_DATA {
  std::vector<wp> points;    // sorted stored points (spl, pol, leg, mdz, fac; -27 with one field)
  std::vector<wp> points_y;  // second coordinate of each point (two-field fac)
  fmatrix<wp> rows;          // basis row of each point: rows(point, level)
  std::vector<wp> stored;    // zzz values; -27 stored indices; -37 level list; -35 equations per level
  std::vector<wp> second;    // -33: equations per level
  wp s1 = 0.0, s2 = 0.0;     // qtl coefficients
  bool coefficients = false; // qtl: s1 and s2 were given
  // mdz: basis rows in sparse form, row i at row_start[i - 1] ... row_start[i] - 1.
  std::vector<i8> row_start;
  std::vector<i8> column;
  std::vector<wp> value;
};

// The model as the prediction design reads it.
struct PREDICTION_TERM_MODEL {
  const fixed_text_vector* FACTOR = nullptr;
  const fvector<i8>* NLEV = nullptr;    // levels of each entry
  const fvector<i8>* FLEVEL = nullptr;  // data fields of each entry
  const fmatrix<i8>* INTER = nullptr;   // 4 x entries
  const fvector<wp>* FACONST = nullptr;
  i8 NFACT = 0;
  const fvector<i8>* NEWORD = nullptr;  // factor entry of each term
  const fvector<i8>* SUBMDS = nullptr;  // section of each term (may be null: all 0)
  const fvector<i8>* TYFACT = nullptr;  // 0 for a fixed term
  i8 NFACTP = 0;
  i8 section = 0;
  i8 NFIELD = 0;
  std::span<const wp> means;                         // covariate mean of field d at [d]
  std::span<const PREDICTION_ENTRY_DATA> functions;  // entry e at [e - 1]
  const MARKER_DATA* markers = nullptr;
  const BISQUARE_GRID* bisquare = nullptr;
  std::string mu_name;  // VARIABLE_NAME_MU

  i8 kind(i8 e) const { return (*INTER)(1, e); }
  i8 link(i8 e) const { return (*INTER)(2, e); }
  i8 P1(i8 e) const { return (*INTER)(3, e); }
  i8 P2(i8 e) const { return (*INTER)(4, e); }
  i8 levels(i8 e) const { return (*NLEV)(e); }
  i8 fields(i8 e) const { return (*FLEVEL)(e); }
  wp constant(i8 e) const { return FACONST != nullptr && e <= FACONST->size() ? (*FACONST)(e) : 0.0; }
  std::string name(i8 e) const;
  bool valid(i8 e) const { return e >= 1 && e <= NFACT; }
  const PREDICTION_ENTRY_DATA* data(i8 e) const {
    return e >= 1 && e <= static_cast<i8>(functions.size()) ? &functions[static_cast<std::size_t>(e - 1)] : nullptr;
  }
  wp mean(i8 d) const { return d >= 0 && d < static_cast<i8>(means.size()) ? means[static_cast<std::size_t>(d)] : 0.0; }
  i8 section_of(i8 t) const { return SUBMDS != nullptr && t <= SUBMDS->size() ? (*SUBMDS)(t) : 0; }
  i8 tyfact(i8 t) const { return TYFACT != nullptr && t <= TYFACT->size() ? (*TYFACT)(t) : 0; }
};

// Fields of the pseudo record a replayed term may read.
inline constexpr int TERM_REPLAY_FIELDS = 4;

// Replaying terms.  A term built only of ordinary factors, covariates and
// interaction or conditioning entries over them gives, within one
// statement without associated factors or rescaling, a row that depends on
// nothing but the values of the pseudo-record fields it reads.  The walk
// keeps what such a term added to the design row under those values (its
// key) and, at a later point where the fields hold the same values, makes
// the same additions again instead of evaluating the term: each term is
// evaluated once per distinct combination of the levels it reads.
struct TERM_REPLAY {
  bool replayable = false;  // in the statement in hand: held under the values of `fields`
  int n_fields = 0;
  std::array<i8, TERM_REPLAY_FIELDS> fields{};
  std::size_t last = 0;  // the held row last made by the term, + 1 (0 none)
};

// One held evaluation: a slot of the table of held rows.
struct HELD_TERM_ROW {
  std::uint64_t generation = 0;  // not the table's current one: the slot is free
  std::uint64_t hash = 0;
  i8 term = 0;
  std::array<std::uint64_t, TERM_REPLAY_FIELDS> key{};  // the fields' values, bit for bit
  std::size_t start = 0, length = 0;  // the additions in the point work's store
  i8 row_offset = 0;    // the design work's row offset the evaluation left,
  bool placed = false;  // when it set one
  bool increasing = false;  // the held equations strictly increase
  i8 notice_entry = 0;  // the entry the evaluation named for the notice (0 none)
};

// The state of one statement's prediction points, and what the design keeps
// across statements (the PVALS end of data-based weights, the out-of-range
// count).
struct PREDICTION_POINT_WORK {
  // Across statements.
  i8 pvals_end = 0;      // last position of PVALS in use (work entries and data-based weights)
  i8 pvals_ceiling = 0;  // PVALS may not grow past it
  i8 field0_levels = 0;  // level count of the field-0 factor
  i8 out_of_range = 0;   // invalid arguments of sqrt, exp, inv, log

  // The statement in hand.
  i8 s = 0;
  bool compact = false;
  bool has_present = false;
  bool rescale = false;
  i8 field0_passes = 1;
  i8 field0_start = 0, field0_count = 0;  // field-0 values in PVALS
  i8 field0_weights = 0;                  // prediction factor carrying the field-0 weights (0 none)
  i8 field0_pass = 0;                     // the field-0 pass in hand, from 0
  i8 classified[2] = {0, 0};              // classified member of the first / second associate list
  i8 lambda[2] = {0, 0};                  // its level at the cell in hand
  i8 notice_entry = 0;                    // an averaged entry whose weight count differs from its levels
  i8 value = 0;                           // number of the predicted value in hand
  bool ended = false;                     // the association check ended the statement's walk

  std::vector<wp> record;      // pseudo record, fields 0 ... NFIELD
  std::vector<i8> field_factor;  // prediction factor reading each field (0 none)

  // Scratch of the term evaluation, sized once.
  std::vector<std::pair<i8, wp>> product, entry, kron;
  std::vector<i8> stack;
  BISQUARE_VALUES bis;
  // (statement, entry, value, second coordinate) of covariate values already
  // reported as no design point of their basis term.
  std::vector<std::tuple<i8, i8, wp, wp>> off_points;

  // Terms replayed in the walk of the statement in hand (see TERM_REPLAY):
  // off until L_PREPARE_TERM_REPLAY arms them; one record per term, the
  // table of held rows (open addressing, a power of two of slots, at most
  // half of them in use) and their additions (absolute equations and
  // values) one after another, within the room reserved once.
  bool replay = false;
  std::vector<TERM_REPLAY> replays;
  std::vector<HELD_TERM_ROW> held;
  std::uint64_t held_generation = 0;
  std::size_t n_held = 0;
  std::vector<i8> replay_equation;
  std::vector<wp> replay_value;
};

// The inputs of the averaging set-up besides the design work.
struct PREDICTION_SETUP_ARGS {
  PREDICTION_TABLES* tables = nullptr;
  const PREDICTION_TERM_MODEL* model = nullptr;
};

// Sizes the pseudo record and the field map (fields 0 ... NFIELD, from row 2
// of the prediction factors' template columns) and the statement scratch.
void PPW_ALLOCATE(ERROR_HANDLER& eh, PREDICTION_POINT_WORK& p, const PREDICTION_TERM_MODEL& model,
                  const PREDICTION_TABLES& tables, i8 NEQ);

// The opening of statement s and the role of every prediction factor: the
// association counts rebuilt, the 2 NPFAC work entries of PVALS (weight totals
// and marks) set to 1, row 6 of every factor, weight totals and the rescale
// flag, data-based weights, the associated-factor check and the association
// weights of both lists, the parallel check.  Leaves PRDCTL(16, s) -1
// (aborted) or -2 (dropped) when the statement cannot be formed.
void L_AVERAGING_SETUP(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, PREDICTION_POINT_WORK& p,
                       const PREDICTION_SETUP_ARGS& a, i8 s);

// Arms the replay of terms for the walk of statement p.s, whose set-up has
// run: every held row is dropped and each term found replayable or not (a
// term that reads every field the walk changes is not: it meets a new key
// at every point); the table of held rows is sized from the number of
// values of the fields each term reads.  Nothing is armed when the
// statement has associated factors or is rescaled, or when no room could be
// had.  The set-up of the next statement disarms it.
void L_PREPARE_TERM_REPLAY(PREDICTION_DESIGN_WORK& w, PREDICTION_POINT_WORK& p, const PREDICTION_SETUP_ARGS& a);

// The design row of the point in the pseudo record: every model term in
// equation order evaluated on it, into w's current row (cleared first).
// Statement aborts set PRDCTL(16, s) = -1 and abort codes; an association
// check failure sets p.ended.  An equation above NEQ gives "invalid predict
// design" and invalid_design.
void L_EVALUATE_TERMS(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, PREDICTION_POINT_WORK& p,
                      const PREDICTION_SETUP_ARGS& a);

// The contribution of one factor entry (term t, entry e) at its own levels
// 1 ... NLEV into p.entry as (level, value) pairs, for its field given or
// averaged, with term weight wt.  Returns false when the statement was
// aborted (messages, abort codes and status set) or the handler terminated.
bool L_ENTRY_CONTRIBUTION(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, PREDICTION_POINT_WORK& p,
                          const PREDICTION_SETUP_ARGS& a, i8 t, i8 e, wp wt);

}  // namespace miv
