// The W statement of VPREDICT (.vpc, .vpv): WRITE_VVP_FILE

#include "results/vpredict/vpredict_w_statement.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/value_to_text.hpp"
#include "job/statements/line_numeric_field.hpp"

namespace miv {

namespace {

// A name the job may give: a file of the working directory, not hidden.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find_first_of("/\\") == std::string_view::npos;
}

void open_failure(ERROR_HANDLER& eh, const std::string& name) {
  EHT_ADD_MESSAGE(eh, {.message = "failed to open file " + trim(name), .etype = ETYPE_ERROR, .terminate = false});
}

// Opens `name` for writing from its start; -1 when it cannot be opened.
i4 open_for_writing(const std::string& name) {
  i4 unit = -1;
  if (UNIT_OPEN_NEW(unit, {.file = name, .form = "formatted", .action = "write", .status = "unknown",
                           .position = "rewind"}) != 0)
    return -1;
  return unit;
}

}  // namespace

void WRITE_VVP_FILE(VPREDICT_CONTEXT& ctx, i8& pos) {
  ERROR_HANDLER& eh = ctx.eh;
  const i8 n = ctx.ncomp;
  i8 i = 1;
  i8 j = n;
  std::string label;
  // The blank at pos is copied too and trimmed off again. For "W abc 2:5" pos is 6, columns 3..6
  // give "abc ", and the files are abc.vpc and abc.vpv.
  for (i8 k = 3; k <= pos; ++k) label += ctx.at(k);
  label = trim(label);
  const std::string vpc = label + ".vpc";
  const std::string vpv = label + ".vpv";
  // The label names files of the working directory only.
  if (!plain_file_name(label)) {
    open_failure(eh, vpc);
    return;
  }
  const i4 uc = open_for_writing(vpc);
  if (uc < 0) {
    open_failure(eh, vpc);
    return;
  }
  const i4 uv = open_for_writing(vpv);
  if (uv < 0) {
    open_failure(eh, vpv);
    // The first unit is already open and close_both does not exist yet, so it is closed by hand;
    // later exits go through close_both.
    UNIT_CLOSE(uc);
    return;
  }
  auto close_both = [&] {
    UNIT_CLOSE(uc);
    UNIT_CLOSE(uv);
  };

  if (!ctx.blank_from(pos, 21)) {
    i8 whole = 0;
    wp value = 0.0;
    ININTR(eh, false, pos, whole, value, {.line = &ctx.line});
    if (eh.terminate) return close_both();
    i = whole;
    // The reader is taken to leave pos on the last column of the number. In "W abc 2:5" that is 7,
    // the colon is in column 8, and pos + 2 = 9 starts the second index. Without a colon j stays
    // at ncomp, so "W abc 2" runs to the last entry, unlike L_READ_INDEX_RANGE, where it would
    // mean entry 2 alone.
    if (ctx.at(pos + 1) == ':') {
      pos += 2;
      ININTR(eh, false, pos, whole, value, {.line = &ctx.line});
      if (eh.terminate) return close_both();
      j = whole;
    }
  }
  // A first index below 1 would read before the entries.
  if (i < 1) {
    VPREDICT_PARSE_ERROR(ctx);
    return close_both();
  }
  // When j ends up below i, the loop does not run and both files stay empty.
  j = std::min(j, n);

  static const EDIT_FORMAT value_line("(G15.6,1X,A)");
  static const EDIT_FORMAT matrix_rows("(7G15.6)");
  std::vector<FORMAT_VALUE> row;
  for (i8 k = i; k <= j; ++k) {
    // Kept in a local because the value list holds only a view of the text.
    const std::string name = trim(ctx.labels(k));
    UNIT_WRITE_FORMATTED(uc, value_line, {ctx.values(k), std::string_view(name)});
    row.clear();
    // Row k of the packed triangle starts after k(k-1)/2 elements, and columns before i are left
    // out. With i = 2 and k = 3 the elements are 5 and 6, that is S(3,2) and S(3,3).
    for (i8 l = i; l <= k; ++l) row.emplace_back(ctx.varmat(k * (k - 1) / 2 + l));
    UNIT_WRITE_FORMATTED(uv, matrix_rows, row);
  }
  EHT_ADD_MESSAGE(eh, {.message = "VVP matrix for parameters " + INTEGER_I8B_TO_STRING(i) + " to " +
                                  INTEGER_I8B_TO_STRING(j) + " written to " + vpv + "  with values and labels in " +
                                  vpc,
                       .etype = ETYPE_NOTE,
                       .terminate = false});
  close_both();
}

}  // namespace miv
