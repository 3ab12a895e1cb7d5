// The rows of a relationship matrix read from the job's files matched to the
// levels of the factor that uses it, once the data are read: a level takes
// the row of its identifier, so that a fit never depends on the order of the
// records.
//
// A G file (or dataset) numbers its rows: row i belongs to the level whose
// identifier is the number i (the value of an integer factor, the level of a
// 1-to-n factor, a label that is a whole number).  A text factor whose labels
// are not whole numbers matches by position only when the job lists its
// labels (their order is then the job's, not the records'); otherwise the
// match is an error.  A matrix formed from a marker file names its rows by
// the genotype identifiers of the file (or numbers them when it has none).
//
// The matrix (and the marker codes it is formed from) is put in the order of
// the levels; rows that no level names follow the levels, and the Lagrangian
// rows of a singular inverse follow those.  A level without a row is an
// error, unless the G-file entry asked for "extend", which gives such levels
// identity rows.  A matrix with genetic-group rows is left as it is.
// Holds MATCH_G_ROWS_TO_LEVELS.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "run/core_data_type.hpp"

namespace miv {

// Every term of kind -2 (ide, giv, grm) on a matrix of the job's files, in
// the variable table of cd.  The term's level count grows when the matrix
// does.  Errors terminate.
void MATCH_G_ROWS_TO_LEVELS(ERROR_HANDLER& eh, CORE_DATA& cd);

}  // namespace miv
