// k-fold cross-validation of the effects of one factor (the job option kcv):
// the levels mapped to the folds of the filter field, the effects the
// solutions report records per cycle, and the table of cross-validated
// against standard effects with their correlation.
// k-fold cross-validation of effects, TABLE_KCV: CROSSVALA, CROSSVALC, RECORD_KCV_EFFECTS, REPORT_KCV_TABLE
#pragma once

#include <span>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/tables/output_table_type.hpp"
#include "run/communication_type.hpp"
#include "store/data_store_type.hpp"

namespace miv {

struct OUTPUT_TABLE_STORE;

// What the mapping pass reads: the records (through DST_READ_ROW with the
// given level translation) and the factor table.
struct CROSSVALA_ARGS {
  DATA_STORE& store;
  DST_TABLE level_table;             // handed to DST_READ_ROW
  i8 n_entries = 0;
  DST_TABLE factor_table;
  i8 translation_mode = 0;
  i8 record_length = 0;
  const fmatrix<i8>& INTER;          // the value of entry f is field INTER(3, f) + 1
  const fvector<i8>& NLEV;           // levels of each entry
  const fixed_text_vector& FACTOR;
  i8 filter = 0;                     // the entry whose field holds each record's fold; 0 none
  i8 exclude = 0;                    // non-zero: records are excluded by the cycle value
  i8 records = 0;
};

// The set-up at cycle 0 or 1 (KCV the k-fold factor, 0: off).  KCVR and
// KCVMAP are released first and made empty when KCV is 0 or not mapped.
// Cycle 0 without a filter or an exclude setting, or cycle 1 without a
// filter: the warning "kcv directive ignored because filter, exclude and
// cycle are not set" and KCV = 0.  Cycle 1: KCVR becomes 2 x L of -1e-37
// and KCVMAP L folds (L the levels of KCV); each record in the level range
// gives its level the record's fold when the level is first met; a later
// record with another fold is the error (not terminating) "invalid KCV
// mapping of <KCV> to <filter> at data record <i>" with the continuation
// "level <l> was previously associated with fold <a> and now fold <f>", and
// the level keeps its first fold.  The tenth such pair sets KCV = 0 and
// ends the pass.  A level never met keeps fold 1.  Another cycle: internal
// "unexpected value for ICYCLE" (the cycle as its integer value).
void CROSSVALA(ERROR_HANDLER& eh, i8 cycle, const CROSSVALA_ARGS& a, fvector<i8>& KCVMAP, fmatrix<wp>& KCVR,
               i8& KCV);

// A step of the solutions report at cycle c, given the solutions of the
// levels of the k-fold factor: when the filter has fewer than c levels (the
// run after the folds) every solution goes to row 2 of KCVR (the standard
// effects); otherwise the solution of each level whose fold is c goes to
// row 1 (the cross-validated effects).  Counts are bounded by KCVR, KCVMAP
// and the solutions given.  `folds`, when above 0, is the number of folds
// that the mapping cycle found and stands for the filter's levels: a cycle
// that leaves out the last fold may see fewer levels of the filter.
void RECORD_KCV_EFFECTS(fmatrix<wp>& KCVR, std::span<const i8> KCVMAP, std::span<const wp> solutions,
                        const fvector<i8>& NLEV, i8 filter, i8 kfold, i8 cycle, i8 folds = 0);

// TABLE_KCV (in `table`, registered by the caller): a row per level with a
// cross-validated effect (FACTOR1 the level, FACTOR2 its fold, CVEFFECT and
// STNDEFFECT), and, over more than 10 levels with both effects and some
// spread, the notice "k-fold Cross Validation for <KCV>, correlation: <r>
// based on <n> predicted values" (r in f7.4).  Sets KCV = 0.
void CROSSVALC(ERROR_HANDLER& eh, OUTPUT_TABLE& table, const fmatrix<wp>& KCVR, const fvector<i8>& KCVMAP,
               const fvector<i8>& NLEV, const fixed_text_vector& FACTOR, i8 filter, i8& KCV);

// The close of the run: when KCV > 0 and the cycle is the final cycle, a new
// table of the store is filled by CROSSVALC and, with OUTPUT_TO_FILE, printed
// to the .kcv file of the file root (the form of slnform, 0 when it is
// negative; an existing file is replaced).
struct KCV_REPORT_ARGS {
  const COMMUNICATION& ct;
  OUTPUT_TABLE_STORE& store;
  const fmatrix<wp>& KCVR;
  const fvector<i8>& KCVMAP;
  const fvector<i8>& NLEV;
  const fixed_text_vector& FACTOR;
  i8 filter = 0;
  i8 cycle = 0;
  i8 final_cycle = 0;
  std::string_view file_root;
  i8 slnform = 0;
};
void REPORT_KCV_TABLE(ERROR_HANDLER& eh, const KCV_REPORT_ARGS& a, i8& KCV);

}  // namespace miv
