// Working matrices of the variance structures: the matrices a structure forms
// at the current parameters (matrix, inverse, derivatives, scalars), held as
// named entries of a working-matrix store (an AINV_MTXS of its own) and found
// by id.
// Holds ADD_WORKING_MATRIX, ADD_WORKING_MATRIX_BLOCK, ADD_WORKING_MATRIX_VIEW,
//   WORKING_MATRIX_VALUES, W7KVA0.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// Where a working matrix's values lie: its id, the position of the entry that
// holds its data, the offset of its first value there and that offset + 1.
struct WORKING_MATRIX_PLACE {
  i8 id = 0;
  i8 holder = 0;
  i8 offset = 0;
  i8 first = 0;
};

struct ADD_WORKING_MATRIX_ARGS {
  std::optional<i8> diagonal_length;  // a diagonal of this order
  std::optional<i8> storage;          // replaces the kind chosen by the lengths
  std::optional<i8> vector_length;    // a vector of this length (wins over the diagonal)
  WORKING_MATRIX_PLACE* out = nullptr;  // nothing is done without it
  std::string name;
};

// Adds one working matrix as an entry of its own with a deferred id: a vector
// when a vector length is given, else a diagonal when a diagonal length is
// given, else storage_unknown of order 0 (which the store refuses).
void ADD_WORKING_MATRIX(ERROR_HANDLER& eh, AINV_MTXS& store, const ADD_WORKING_MATRIX_ARGS& args);

// One working matrix of a block; a tuple without a size or without `out` is
// skipped.
struct WORKING_MATRIX_TUPLE {
  std::optional<i8> size;
  std::string name;
  WORKING_MATRIX_PLACE* out = nullptr;
};

inline constexpr std::size_t WORKING_MATRIX_BLOCK_MAX = 8;

// Adds up to eight working matrices as views into one vector entry named
// "storage" (plus " (" heading ")"), laid out in argument order, each view
// named by its name plus the same suffix.  With a fill value every element of
// the storage is set to it.  Returns the storage's length, 0 (nothing
// created) when no present tuple has a size.
i8 ADD_WORKING_MATRIX_BLOCK(ERROR_HANDLER& eh, AINV_MTXS& store, std::span<const WORKING_MATRIX_TUPLE> tuples,
                            std::optional<std::string> heading = std::nullopt,
                            std::optional<wp> fill = std::nullopt);

// Registers a view of `count` values into the entry at position `holder`
// from `offset` on, with a deferred id.  Its name is the name ("unknown" when
// absent or blank) followed by the suffix.
void ADD_WORKING_MATRIX_VIEW(ERROR_HANDLER& eh, AINV_MTXS& store, i8 holder, i8 offset, i8 count,
                             WORKING_MATRIX_PLACE* out, std::optional<std::string> name = std::nullopt,
                             std::optional<std::string> suffix = std::nullopt);

// The values of a working matrix by id (empty when the id resolves to nothing).
std::span<wp> WORKING_MATRIX_VALUES(AINV_MTXS& store, i8 id, i8 count);

// A description column of two triples (form, scale reference, id).
using DESCRIPTION_COLUMN = std::span<i8, 6>;

// The two one-value working matrices "VAL2" then "VAL" under "LDL on
// information scale", holding value2 and value; writes (0, 0, id of VAL, 0,
// 0, id of VAL2) into the column.  Nothing is written on failure.
void W7KVA0(ERROR_HANDLER& eh, DESCRIPTION_COLUMN column, AINV_MTXS& store, wp value, wp value2);

}  // namespace miv
