// The default residual model of a job that names no residual structure:
// per section a scale parameter, an identity over the records and, with
// several traits, an unstructured matrix over the traits.
// Holds NOT_AUTOAR, NOT_AUTOAR_MODEL_CHECKS.
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "model/variance_model/multivariate_start_values.hpp"
#include "store/ragged_column_type.hpp"

namespace miv {

// The arguments of NOT_AUTOAR, in its order.  The variance-code table and
// its element length, which the default model does not read, are left out.
struct NOT_AUTOAR_ARGS {
  i8 ncells;                                 // 2  D, records x traits
  i8 nsect;                                  // 3
  fmatrix<i8>& nrsect;                       // 4  out: 3 x NSECT
  i8& ngamma;                                // 5
  i8 columns;                                // 6  columns STRUC is allocated with
  fmatrix<i8>& struc;                        // 7  out
  std::span<const RAGGED_COLUMN> numeric_labels;  // 8  level values of each label table
  const variable_text_vector& text_labels;   // 9  FCTRLL
  std::span<wp> start;                       // 10 start values
  i8& nstruc;                                // 11 out: the next free column
  i8 label_key;                              // 12 position of the section factor's first text label
                                             //    (1 with no label table: sections not by a factor)
  i8 label_set;                              // 13 the section factor's label table, 0 for none
  bool residual_scale;                       // 14 residual-scale switch
  i4& flag;                                  // 15 cleared
  const RESPONSE_TABLE& response;            // 16
  fvector<wp>& gammas;                       // 17
  fvector<i8>& codes;                        // 18
  wp varscale;                               // 19 -1e-37 when not given
  wp offset;                                 // 20 subtracted from data values
  wp& work;                                  // 21 work space
  i8 scale_state;                            // 22 variance-scale state
  i8 nspat;                                  // 23 structures per section
  i8 distribution;                           // 24 second distribution code
  i8 trait_count;                            // 25 equal to T: the traits matrix is a fixed identity
  i8 weights;                                // 26 weights column, 0 for none
  i8 family;                                 // 27
  i8 ntrt;                                   // 28 T
  i8 ntext;                                  // 29 text labels (label keys up to it are text)
  i8 text_length;                            // 30 length of a text label
  // GLM link codes of the two families: a response with another link than
  // the identity carries working weights, whatever its family.
  i8 link = 1, link2 = 1;
};

// Forms the sections' structures in columns 1, 2, ... and checks that the
// sections account for exactly the D data cells.  Terminating Errors:
//   "Error structures are the wrong size, they imply <n> data cells, but the data has <D>"
//   "when checking the R structures, expected the second dimension of error to have <T> not <n> levels"
//   "issue when running model checks on R structures"
//   "Error structures need at least 1 trait, the model has <T>"
// Note: "assuming I x US variable structure for Residual".
void NOT_AUTOAR(ERROR_HANDLER& eh, const NOT_AUTOAR_ARGS& a);

// The per-section step: initial value of the section's scale parameter,
// the multivariate dimension check and the section's line in the main
// listing; `count` is the running cell count.
void NOT_AUTOAR_MODEL_CHECKS(ERROR_HANDLER& eh, i8 i, const NOT_AUTOAR_ARGS& a, i8& count);

}  // namespace miv
