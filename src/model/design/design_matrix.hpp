// Forming the design matrix: one sparse row for every analysis record (a
// data record crossed with a trait), holding the response in column 1 and the
// columns of every model term after it, and one weight per row.  The job's
// missing-value policy is applied here: analysis records with a missing
// response are dropped, kept or given a level of the mv term; missing design
// values fail the job, are taken as zeros, or remove (or annul) the analysis
// record.  On request the finished matrix goes to the output store or to the
// ".des" file.
//
// Row layout: column 1 the response; the columns of term j follow those of
// terms 1 ... j-1, from column 2.  Field 0 of the record buffer holds the trait
// number while a row is formed, so that terms can read the trait as a field.
//
// A term is a tree of factors of the factor list: an interaction node (kind
// code >= 1, no fields of its own) holds its first component in INTER(1) and
// the rest in INTER(2); the components of a chain are combined by a Kronecker
// product with the component named last varying fastest.
// Holds AIDSGN.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "run/communication_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "model/design/basis_columns.hpp"
#include "data/bases/bisquare.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "store/ainv_mtxs_type.hpp"
#include "store/data_store_type.hpp"
#include "store/design_mtx_type.hpp"
#include "store/marker_data_type.hpp"

namespace miv {

// How DST_READ_ROW reads the records (its level-translation arguments).
struct AIDSGN_READING {
  DST_TABLE level_table;
  i8 n_entries = 0;
  DST_TABLE factor_table;
  i8 translation_mode = 0;
};

// Everything AIDSGN reads and fills.  Pointers and references belong to the
// caller.  Per-trait and per-term lists are indexed from 0 (trait n and term
// t at n - 1 and t - 1).
struct AIDSGN_ARGS {
  const COMMUNICATION* comm = nullptr;  // SA_LIKE and VARIABLE_NAME_MU
  OUTPUT_TABLE_STORE* store = nullptr;  // receives TABLE_DESIGN_MTX
  DESIGN_MTX* dm = nullptr;             // out: set up afresh
  DATA_STORE* data = nullptr;
  AIDSGN_READING reading;
  const AINV_MTXS* amtxs = nullptr;
  const MARKER_DATA* markers = nullptr;

  i8 nrecords = 0;  // data records
  i8 ntraits = 1;
  i8 nfields = 0;   // record length
  std::span<const i8> terms;            // head factor of each term, in equation order
  std::span<const i8> response_factor;  // per trait
  std::span<const i8> response_field;   // per trait

  // Missing-response option: > 0 the factor number of the mv term; -1 keep
  // the row with its response missing; anything else drop the row (-2 also
  // selects the second trait's weight field).
  i8 missing_response = 0;
  // Missing-design option: 0 fail, > 0 take as zero, < 0 remove (or annul).
  i8 missing_design = 0;
  std::span<const i8> tolerated;  // per term: 1 marks a term whose missing values are tolerated
  bool tolerance_switch = true;   // off: missing values of tolerated terms are ignored
  bool strict = false;            // missing design values with a missing response also fail
  bool glm = false;               // the model is not normal with identity link

  i8 weight_field = 0;   // 0: no weights
  i8 weight_field2 = 0;  // weight field of the second trait
  i8 weights_per_row = 1;               // u
  fvector<wp>* weights = nullptr;       // out: u per row, entry u the row's weight
  i8 dense_block[2] = {0, 0};           // first > 0: explicit zeros in n(n+1)/2 columns, n the second
  i8 max_pedigree = 0;                  // largest recoded pedigree identifier

  const BASIS_LINK_TABLE* links = nullptr;
  const fmatrix<wp>* summaries = nullptr;  // (minimum, mean, maximum) x data field
  const fmatrix<wp>* qtl_weights = nullptr;  // weights(2 and 4, factor) of qtl terms
  const BISQUARE_GRID* bisquare = nullptr;   // the grid of the bis term

  // The factor list.  NLEV of a term's head is -1 while the term is switched
  // off for the first row; INTER(2) of units factors counts the levels met.
  i8 NFACT = 0;
  fvector<i8>* NLEV = nullptr;
  fmatrix<i8>* INTER = nullptr;
  const fvector<i8>* FLEVEL = nullptr;
  const fvector<wp>* FACONST = nullptr;
  const fixed_text_vector* FACTOR = nullptr;

  bool design_output = false;  // hand the matrix to the output store or the .des file
  std::string des_root;        // file root of the .des file

  // Out, when given: the analysis record of each row kept, (record - 1) x
  // traits + trait, so that reports can name the data record of a row.
  fvector<i8>* row_records = nullptr;
};

// Forms the design matrix; `nrows` receives the number of rows kept.
void AIDSGN(ERROR_HANDLER& eh, AIDSGN_ARGS& a, i8& nrows);

}  // namespace miv
