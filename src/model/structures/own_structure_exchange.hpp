// User-defined (OWN) variance structures: one exchange with the user's
// program, which computes the structure's matrix G and its derivatives at
// the current parameters.
//
// The exchange files are named from the job name: its root (up to the first
// blank, less a four-character extension such as ".dat"), the letter 'A' + c
// and ".own" (written here) or ".gdg" (written by the program).  The program
// is started directly, never through a command processor, with the
// arguments {program, root + letter}.
// Holds AIDOWN.
#pragma once

#include <span>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Longest name of an exchange file.
inline constexpr std::size_t AIDOWN_NAME_LENGTH = 60;

struct AIDOWN_ARGS {
  std::span<wp> theta;         // the m parameters; replaced by those answered
  i8 m = 0;
  i8* control = nullptr;       // c, 0 ... 25; replaced by the one answered
  i8 n = 0;                    // order of G
  fvector<wp>* values = nullptr;  // out: G, dG/dtheta(1), ..., dG/dtheta(m), K values each
  i8* kind = nullptr;          // out: 9 (lower triangles, row by row) or 8 (diagonals)
  i8* form = nullptr;          // out: the layout the program chose
  std::string_view job_name;   // its root names the exchange files
  std::string_view program;    // the program: its name up to the first blank
};

// One exchange: writes <root><L>.own, removes an old <root><L>.gdg, runs the
// program, reads <root><L>.gdg.  The outputs are valid only when no error was
// recorded.  Errors (type 4, terminating; continuation lines type 9999):
//   "unable to read / write data file <file> need to run <program>" (an empty
//     job name, a name too long, a file that cannot be written or read, a
//     program that cannot start, fails or writes no answer)
//   "invalid matrix cell numbers <i> <j> <v> reading OWN matrix in SPARSE form <w>"
//   "invalid 4th field retrieving OWN matrices <f>" / "permitted values: 0 1 -1 <n> <-n>"
//   "failed reading the first line of <file> which should look like [<n> <m> <c>]"
//   "failed reading the second section of <file> which should look like <theta>"
//   matrix 0: "failed to read the first matrix from your GDG file, Check FORMAT is
//     6D14.7" / "check the format of your GDG file" / "failed reading the third
//     section of <file> which should contain the G matrix, <K> values in (6D14.7) format"
//   matrix w: "failed to read the derivative matrix <w>from your GDG file" / "check the
//     format of your GDG file" / "failed reading derivative matrix from <file> which
//     should contain <K> values in (6D14.7) format"
void AIDOWN(ERROR_HANDLER& eh, const AIDOWN_ARGS& a);

}  // namespace miv
