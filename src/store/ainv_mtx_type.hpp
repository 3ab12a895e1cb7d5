// A known matrix: an entry of the known-matrix registry (ainv_mtxs_type.hpp).
//
// Known matrices are the matrices a model has before the fit or forms once and
// keeps: inverse relationship matrices from pedigrees, genomic and
// user-supplied relationship matrices, the blocks of spline and basis-function
// terms, family and value tables, and the data of spatial and user-defined
// residual sections.  An entry records its storage kind, its order, a value
// array AINV, an index array LAINV, two 2-row tables of integer pairs, the
// log-determinant of its values and some bookkeeping.
//
// Producers and consumers fill and read the fields directly; the operations
// here keep the arrays consistent with the storage kind.  Every array keeps
// its own bounds: arrays allocated here run from 1, arrays handed in by a
// producer keep the producer's bounds (the pedigree step hands in value arrays
// that start at index 0).  An unset array is distinct from one of length 0.
//
// Typical use:
//   AINV_MTX a;
//   AINV_MTX_TYPE_CREATE(a, eh, storage_dense, {.nrow = n, .values = &packed});
//   if (eh.terminate) return;
// or, for entries that grow step by step:
//   AMTX_DEFINE(a, eh, {.grow = 10, .storage = storage_pval});
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// ---------------------------------------------------------------------------
// Storage kinds
inline constexpr i8 storage_unused = 0;        // a registry slot not yet used
inline constexpr i8 storage_dense = 9;         // packed lower triangle, row by row
inline constexpr i8 storage_diagonal = 8;      // the diagonal
inline constexpr i8 storage_tridiagonal = 3;   // diagonal and one off-diagonal
inline constexpr i8 storage_sparse = 7;        // non-zero values; row starts then column indices
inline constexpr i8 storage_vector = -5;       // a vector
inline constexpr i8 storage_fam = -1;          // family values
inline constexpr i8 storage_pval = -2;         // predict value list
inline constexpr i8 storage_spline = -3;       // spline values
inline constexpr i8 storage_mbf = -4;          // basis-function values, nrow x (nnz + 1)
inline constexpr i8 storage_deferred = -6;     // data held by entry forward_id from forward_offset on
inline constexpr i8 storage_unknown = -999;    // a cleared entry
// Residual sections: 6001 + j a spatial section, 7001 + j a user-defined one
// (j the section's index counted from 0).
inline constexpr i8 storage_spatial_first = 6001;
inline constexpr i8 storage_spatial_last = 7000;
inline constexpr i8 storage_own_r_first = 7001;

// The kind's name: "storage_dense", ..., "NO IDEA" for -6 and the section codes.
std::string AMTX_STORAGE_NAME(i8 storage);
// True for the kinds that hold a matrix: any code other than -4 ... 0 and -999.
bool AMTX_IS_MATRIX_KIND(i8 storage) noexcept;
// True when the sizing rule knows the code (every kind but -6 and -999).
bool AMTX_KIND_IS_SIZED(i8 storage) noexcept;

// ---------------------------------------------------------------------------
// The entry.  Logical attributes aux_flag and aux_switch are 4-byte integers
// used as logicals (-1 true, 0 false; only the lowest bit counts).
struct AINV_MTX {
  std::optional<std::string> name;  // unset until named
  i8 storage = storage_unknown;
  fvector<i8> LAINV;                // index array (meaning depends on the kind)
  fvector<wp> AINV;                 // value array
  i8 nrow = 0;                      // order
  i8 aux_int = 0;                   // producer's attribute: kept, copied, merged, saved
  i8 LC4 = 0;                       // producer's attribute (1 from a relationship-matrix file)
  i8 nnz = 0;                       // non-zeros (sparse); extra columns (basis); values per row (spatial)
  wp logdet = 0.0;                  // log-determinant of the values
  i8 nesta_cols = 0;                // columns of NESTA
  i8 nestr_cols = 0;                // columns of NESTR
  fmatrix<i8> NESTA;                // 2 x nesta_cols
  fmatrix<i8> NESTR;                // 2 x nestr_cols
  bool from_weights = false;        // the values are made up of the data weights
  i8 wts_offset = 0;                // offset of the values in the data weights
  i8 forward_id = 0;                // storage -6: entry that holds the data
  i8 forward_offset = 0;            // storage -6: offset into that entry's values
  i8 min_values = -1;               // least value-array size, when positive
  i8 min_index = -1;                // least index-array size, when positive
  i4 aux_flag = 0;                  // logical attribute, copied and merged only
  i4 aux_switch = -1;               // logical attribute, copied and merged only
  i8 aux_count = 1;                 // attribute, copied and merged only
  // A relationship matrix of the job's files: how its rows are named, so that
  // they can be matched to the levels of the factor that uses it.  0: not
  // such a matrix; AMTX_ROWS_NUMBERED: row i belongs to the level whose
  // identifier is the number i; AMTX_ROWS_NAMED: row i belongs to the level
  // whose identifier is row_names[i - 1].
  i8 row_naming = 0;
  std::vector<std::string> row_names;
  // The rows that belong to levels, when the inverse holds further
  // (Lagrangian) rows after them; 0: every row.
  i8 named_rows = 0;
  // Levels that the matrix lacks may take identity rows (else an error).
  bool extend_with_identity = false;
};

inline constexpr i8 AMTX_ROWS_NUMBERED = 1;
inline constexpr i8 AMTX_ROWS_NAMED = 2;

// The order of one block of a block-diagonal diagonal or tridiagonal known
// matrix (0 or 1 for a plain one), kept in the word that counts values per
// row for other kinds.
inline i8 AMTX_BLOCK_ORDER(const AINV_MTX& a) noexcept { return a.nnz; }

// The number of genetic-group equations of a relationship-matrix inverse
// (the degrees of freedom its groups take), kept in aux_int.
inline i8& AMTX_GROUP_EQUATIONS(AINV_MTX& a) noexcept { return a.aux_int; }
inline i8 AMTX_GROUP_EQUATIONS(const AINV_MTX& a) noexcept { return a.aux_int; }

// ---------------------------------------------------------------------------
// Array sizes of the entry's kind.

struct AMTX_SIZE_ARGS {
  std::optional<i8> grow;         // room for this many more values
  std::optional<i8> extra_nnz;    // extra non-zeros (sparse)
  std::optional<i8> extra_order;  // extra order
  std::optional<bool> relative;   // [true] extras add to the current sizes
};

// The value size S and index size T that the entry's kind implies, raised to
// min_values / min_index when those are positive.  An unknown code (-999, -6,
// codes outside the kind table) records the internal message "Unknown TYPE"
// and gives 0 and 0.
void AINV_MTX_GET_ARRAY_SIZES(const AINV_MTX& a, ERROR_HANDLER& eh, i8& value_size, i8& index_size,
                              const AMTX_SIZE_ARGS& args = {});

// The same without a handler: false for a code the sizing rule does not know
// or for sizes that do not fit an 8-byte integer.
bool AMTX_TRY_ARRAY_SIZES(const AINV_MTX& a, i8& value_size, i8& index_size, const AMTX_SIZE_ARGS& args = {}) noexcept;

// ---------------------------------------------------------------------------
// Resizing and defining

struct AMTX_RESIZE_ARGS {
  std::optional<bool> exact;       // [false] sizes exactly as asked (may shrink)
  std::optional<bool> keep;        // [whether AINV is set] carry the old values over
  std::optional<i8> index_fill;    // value of new index places
  std::optional<wp> value_fill;    // value of new value places
};

// Resizes AINV to value_size and LAINV to index_size, carrying over at most
// what the kind held before, then finishes the entry (AMTX_FINISH_OFF).
void AMTX_RESIZE(AINV_MTX& a, ERROR_HANDLER& eh, i8 value_size, i8 index_size, const AMTX_RESIZE_ARGS& args = {});

struct AMTX_DEFINE_ARGS {
  std::optional<i8> grow;
  std::optional<i8> extra_nnz;
  std::optional<i8> extra_order;
  std::optional<bool> relative;    // [true]
  std::optional<i8> storage;       // sets the kind
  std::optional<i8> nnz;           // sets nnz
  std::optional<i8> index_fill;
  std::optional<wp> value_fill;
  std::optional<bool> exact;       // [false]
  std::optional<bool> keep;        // [true]
};

// Sets the kind and nnz when given, sizes the arrays for the kind and resizes
// them; an unnamed entry is named "<UNKNOWN>".
void AMTX_DEFINE(AINV_MTX& a, ERROR_HANDLER& eh, const AMTX_DEFINE_ARGS& args = {});

// nrow becomes 0; unless release is false, AINV and LAINV become unset.
void AMTX_RESET_STORAGE(AINV_MTX& a, std::optional<bool> release = std::nullopt);

// ---------------------------------------------------------------------------
// Arrays handed in by a producer

struct AMTX_SET_ARRAYS_ARGS {
  std::optional<wp> logdet;
  fvector<wp>* values = nullptr;  // given when not null; may be unset
  fvector<i8>* index = nullptr;   // given when not null; may be unset
  std::optional<bool> move;       // [true] take the arrays over, leaving the caller's unset
  std::optional<bool> fit;        // [true] store no more than the kind needs
};

// Stores the given arrays.  An array of exactly the needed length (or any
// length without fit) is taken over with its bounds (move) or copied with its
// bounds; a longer one gives a new array from 1 holding its first values.
// min_values / min_index become the stored lengths.
void AMTX_SET_ARRAYS(AINV_MTX& a, ERROR_HANDLER& eh, const AMTX_SET_ARRAYS_ARGS& args);

struct AMTX_CREATE_ARGS {
  std::optional<i8> nrow;
  std::optional<i8> nnz;          // sparse only
  std::optional<i8> aux_int;
  std::optional<wp> logdet;
  fvector<wp>* values = nullptr;
  fvector<i8>* index = nullptr;
  std::optional<bool> move;
  std::optional<bool> allocate;   // [false] size the arrays for the kind when none are given
  std::optional<bool> fit;
  std::optional<std::string> name;
};

// Makes the entry anew as a sparse (7), diagonal (8), dense (9) or vector (-5)
// matrix.  Any other code records the internal message "unknow handled" and
// leaves the entry reset with that storage code.
void AINV_MTX_TYPE_CREATE(AINV_MTX& a, ERROR_HANDLER& eh, i8 storage, const AMTX_CREATE_ARGS& args = {});

// ---------------------------------------------------------------------------
// Copying, merging, matching, clearing

// The entry becomes a copy of the source (after AMTX_CLEAR).  With move the
// source's name and arrays are taken over (keeping their bounds) and left
// unset in the source; without, arrays are copied into new arrays from 1.
void AMTX_COPY_FROM(AINV_MTX& a, ERROR_HANDLER& eh, AINV_MTX& source, std::optional<bool> move = std::nullopt);

// Fills the entry from `other`, taking over its name (unless blank) and every
// array it holds; logdet and the forwarding fields are not merged.
void AMTX_MERGE(AINV_MTX& a, AINV_MTX& other);

// True when the two entries may be merged.
bool AMTX_MATCHES(const AINV_MTX& a, const AINV_MTX& other) noexcept;

// Back to storage -999 with every array and the name unset.  min_values,
// min_index, aux_flag, aux_switch and aux_count keep their values.
void AMTX_CLEAR(AINV_MTX& a) noexcept;

// Every unset array becomes an empty one (tables 2 x 0).
void AMTX_FINISH_OFF(AINV_MTX& a, ERROR_HANDLER& eh);

// ---------------------------------------------------------------------------
// Binary form (ainv_mtx_binary.cpp): the entry as seven array records on an
// open sequential unit: name, the header (storage, nrow, aux_int, nnz,
// nesta_cols, nestr_cols, LC4), logdet, AINV up to the kind's value size,
// LAINV up to its index size, NESTA and NESTR.  Both do nothing when status
// is not 0 on entry; a failing transfer sets it.  Reading rejects (status
// IOERR_CORRUPT_RECORD and a warning that does not terminate) an entry whose
// header, bounds and counts disagree with the data present, so that a caller
// rebuilds what a stale or damaged cache should have held; a rejected or
// failed read leaves a new, default entry.  The log-determinant travels with
// the values; from_weights, wts_offset, the forwarding fields, min_values,
// min_index and the aux_flag / aux_switch / aux_count attributes read back at
// their defaults.
void AMTX_WRITE(const AINV_MTX& a, ERROR_HANDLER& eh, i8& status, i4 unit, bool unformatted);
void AMTX_READ(AINV_MTX& a, ERROR_HANDLER& eh, i8& status, i4 unit, bool unformatted);

// ---------------------------------------------------------------------------
// Diagnostic dump

struct AMTX_DUMP_ARGS {
  std::optional<i8> id;
  std::optional<std::string> title;
  std::optional<std::string> real_format;  // ["F12.5"]: Fw.d, Ew.d, ESw.d or Gw.d
  std::optional<std::string> int_format;   // ["I5"]: Iw
  std::optional<i8> indent;                // [0] blanks before every line
  std::optional<i8> per_line;              // [10] values per line
  std::ostream* out = nullptr;             // [standard output]
};

void AMTX_DUMP(const AINV_MTX& a, const AMTX_DUMP_ARGS& args = {});

}  // namespace miv
