// The parameter template files of a fit: "<root>.tsv", written once before
// the iterations, and "<root>.msv", rewritten after every pass.  Each lists
// every variance parameter with its number, name, type letter, constraint
// letter, current value and its simple relationship to another parameter, so
// that a user can edit them and continue the job from the file.
// Holds TEMPLATE_PARAMETER_NAME, TSVIO_WRITE, WRITE_PARAMETER_LINE, TSVIO_READ.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Names of parameters are held in this many characters.
inline constexpr std::size_t TEMPLATE_NAME_LENGTH = 96;

// IOP of the two files.
inline constexpr i8 TSVIO_TSV = 1;
inline constexpr i8 TSVIO_MSV = 3;

// What the writer reads of the variance-parameter table and its companions.
// Vectors and matrices count from 1; labels are referred to by position.
struct TSVIO_ARGS {
  bool files = false;               // the file-output switch
  i8 iop = TSVIO_TSV;
  i8 NGAMMA = 0;
  const fmatrix<i8>* STRUC = nullptr;  // rows 2 parameters, 3 model code, 4 first parameter, 14 and 16 labels
  i8 NSTRUC = 0;
  fvector<i8>* type_codes = nullptr;   // a code of 1 or less becomes 1 for every listed parameter
  i8 C = 0;                            // section records
  const fmatrix<i8>* sections = nullptr;  // 3 x C; row 2 the parameter of "Variance i"
  i8 NFACT = 0;
  std::span<const i8> TERM_LABELS;     // label position of each term
  std::span<const i8> TYFACT;
  std::span<const i8> RP_GN;
  std::span<const wp> RP_SCALE;        // scales 1 ... NGAMMA, then the multi-value blocks past RP_BASE
  i8 RP_BASE = 0;
  i8 RP_MODE = 0;
  std::span<const wp> GAMMAS;
  std::span<const std::string> labels;
  std::span<const i8> constraint_codes;
  std::string_view root;
  std::string_view folder;             // prefixed to the root when not empty
  std::span<const i8> responses;       // the first names the response's label
};

// The name a template line gives a parameter: cut to 96 characters, trailing
// blanks removed.  The writer and the reader of the templates share it.
std::string TEMPLATE_PARAMETER_NAME(std::string_view name);

// Writes the ".tsv" (IOP 1, replaced and closed) or ".msv" (IOP 3, kept open
// and rewritten from its first line at every call for the same run) file;
// nothing without the file-output switch.  Another IOP is the internal
// message "unexpected value for IOP" with the IOP.  A write that fails is a
// warning "failed writing file " + the name; it does not stop the fit.
void TSVIO_WRITE(ERROR_HANDLER& eh, const TSVIO_ARGS& a);

// One parameter line for parameter j on the unit.  Returns the I/O status.
i8 WRITE_PARAMETER_LINE(i4 unit, std::string_view name, i8 j, const TSVIO_ARGS& a);

struct VARIANCE_PARAMETER_STATE;

// Takes the values, constraint codes and relationships of an earlier run's
// ".tsv" (kind 2) or ".msv"/".esv" (kind 4) file `name` back into the
// parameter tables, expecting its lines in the writer's order for this model
// ("Variance i" lines in every kind, "STRUCTURE_K_t" for a structure without
// both labels).  The file is only read.  Notice "restart values taken from
// <name>" (for kind 2 with " and <n> parameter constraint codes were
// changed").  A "Response" line naming another response: the Notice
// "ignoring initial parameter values from ESV/MSV/TSV file, it pertains to
// <that> rather than <this>" and nothing is taken.  Terminating errors, the
// values of earlier lines kept:
//   "failed to parse .tsv/.msv file <name>" (at the end of the file with the
//     continuation "<last term read> cf <expected term>")
//   "invalid .tsv/.msv file line: expecting parameter <e> labelled <n>, found <t>"
//   "Failed parsing .tsv <term in 96 characters>"
//   "Illegal modifed .tsv/.rsv file; VCM constraints present."
//   "fault in Gamma constraints for parameter <u>, relationships must be
//     defined relative to parameter <x>"   (every faulty parameter)
// PSpace letters "PZUFCB" give codes 1 ... 6; any other character (a blank
// included) keeps the code.  A value is taken when it moved by more than
// 1e-6.  Another kind is the internal "unexpected value for IOP".
void TSVIO_READ(ERROR_HANDLER& eh, i8 kind, std::string_view name, VARIANCE_PARAMETER_STATE& s);

}  // namespace miv
