// The options of one G-matrix entry of a job, passed by reference through
// the reading, inverting and registering of its matrix; some are changed on
// the way (dense, group, nullsing, nonull, invert, message_type).
#pragma once

#include <string>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Singularity modes.
inline constexpr i8 G_SINGULARITY_NONE = 0;
inline constexpr i8 G_SINGULARITY_ND = 1;
inline constexpr i8 G_SINGULARITY_PSD = 2;
inline constexpr i8 G_SINGULARITY_NSD = 3;

struct G_MATRIX_OPTIONS {
  std::string name;            // file name, or variable of the user-dataset store
  bool from_file = true;
  i8 dataset = 0;              // dataset entries: where the variable lies
  i8 variable = 0;
  i8 skip = 0;                 // header lines of a text file
  i8 dense = 0;                // file kind (files) or form (datasets); the order once read
  i8 group = 0;                // genetic groups
  i8 savegiv = 0;              // form code of the inverse file to write, 0 none
  i8 nullsing = 0;             // null-row handling (negative: add to null diagonals too)
  i8 nonull = 0;               // a count once the request has formed nullsing
  i8 add = 0;                  // millionths added to the diagonal
  wp add_amount = 0.0;         // add * 0.000001 in single precision
  wp ldet = 0.0;               // supplied log-determinant (-1e-37: "NoValueSupplied")
  bool invert = false;
  i8 singularity_mode = G_SINGULARITY_NONE;
  i8 precision = 0;
  wp criterion = 1e-10;        // singularity criterion
  i8 message_type = ETYPE_NOTE;
  i8 number = 1;               // the running number of this G matrix
};

}  // namespace miv
