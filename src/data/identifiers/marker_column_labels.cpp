// Holds GETMKRLABB (declared in data/identifiers/marker_column_labels.hpp).

#include "data/identifiers/marker_column_labels.hpp"

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

void echo_line(const std::string& text) {
  if (UNIT_IS_OPEN(UNIT_LISTING)) UNIT_WRITE(UNIT_LISTING, text);
}

}  // namespace

void GETMKRLABB(ERROR_HANDLER& eh, bool echo, i8 position, i4& unit, i8& label_count, fixed_text_vector& labels,
                std::string_view file_name, GTLINE_DATA& state) {
  MIV_ROUTINE(eh, "GETMKRLABB");
  label_count = 0;
  // A reference, so that after GTLINE both `line` and `at` see the new piece.
  const std::string& line = state.current_line;
  auto at = [&](i8 k) { return k >= 1 && k <= static_cast<i8>(line.size()) ? line[static_cast<std::size_t>(k - 1)] : ' '; };
  // Kept by value, since the character at `position` is gone once GTLINE brings the next piece.
  const char separator = at(position);
  REALLOCATE_CHARACTER_1D(eh, labels, {.new_size = 0});
  if (eh.terminate) return;

  i8 p = position;
  for (i8 i = 1;; ++i) {
    REALLOCATE_CHARACTER_1D(eh, labels, {.new_size = i, .keep = true, .exact = false});
    if (eh.terminate) return;

    // The next label, from this piece or the pieces after it.
    std::string_view label;
    for (;;) {
      // line_length is one past the last character used, so p has reached the end of the piece
      // when it equals line_length.
      if (p >= state.line_length) {
        if (!state.more_pending) break;
        i8 end_of_file = 0;
        GTLINE(eh, echo, state, unit, file_name, end_of_file);
        if (eh.terminate) return;
        if (end_of_file != 0) break;
        p = 1;
      }
      while (p < state.line_length && at(p) == separator) ++p;
      // Separators up to the end of the piece: the labels go on in the next
      // piece of the record, if any.
      if (p >= state.line_length) continue;
      const auto from = static_cast<std::size_t>(p - 1);
      const auto end = static_cast<std::size_t>(state.line_length - 1);
      // With ";A;;BC", position 1 and line_length 7, the first pass starts at p = 2, finds q = 2
      // (counted from 0), takes "A" and sets p = 4; the second skips to p = 5, finds no separator
      // and takes "BC".
      const std::size_t q = std::string_view(line).substr(0, end).find(separator, from);
      if (q == std::string_view::npos) {
        label = std::string_view(line).substr(from, end - from);
        p = state.line_length;
      } else {
        label = std::string_view(line).substr(from, q - from);
        p = static_cast<i8>(q) + 2;
      }
      break;
    }
    // Leading separators were skipped, so a label that was found has at least one character; empty
    // means the header is used up. The slot already made for it is cut off below.
    if (label.empty()) break;
    // `label` only points into the current piece, so it must be stored before the next GTLINE.
    labels(i) = fixed_length(label, static_cast<std::size_t>(labels.length()));
    label_count = i;
  }

  REALLOCATE_CHARACTER_1D(eh, labels, {.new_size = label_count, .keep = true});
  if (eh.terminate) return;
  if (!echo) return;
  echo_line(INTEGER_I8B_TO_STRING(label_count, 12) + " Marker labels found");
  if (label_count > 1) echo_line("Marker labels " + trim(labels(1)) + " ... " + trim(labels(label_count)));
}

}  // namespace miv
