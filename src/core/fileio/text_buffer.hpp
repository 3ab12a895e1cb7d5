// Text lines and text buffers.
//
// TEXT_LINE holds one line of text with a label that tells where it came from
// (its line number as text for a line read from a file, dotted labels such as
// "12.3" for inserted lines) and a tag that travels with it.  TEXT_BUFFER is a
// list of such lines: it reads a whole file from a unit, removes, combines,
// inserts and prints lines.  PARSE_STRING_TO_TEXT_LINE and JOIN_TEXT_LINES turn
// one text into a plain list of lines and back.
//
// Line numbers are 1-based.  Ranges outside the buffer are clamped to it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct TEXT_LINE {
  std::optional<std::string> TEXT;   // the characters, trailing blanks included; may be unset
  std::optional<std::string> LABEL;  // where the line came from; may be unset
  i8 TAG = 0;                        // carried along, never interpreted

  // Sets the given fields.  An absent TAG becomes 0 on a fresh line (TEXT
  // unset) and stays otherwise; an absent TEXT or LABEL becomes the empty text
  // when unset and stays otherwise.
  void TL_SET(std::optional<std::string_view> text = std::nullopt,
              std::optional<std::string_view> label = std::nullopt, std::optional<i8> tag = std::nullopt);
  // Becomes a copy of other.
  void TL_COPY(const TEXT_LINE& other);
  // Becomes other with its text cut to characters first [1] to last [its
  // length]; last is lowered to the length; last < first or first < 1 gives
  // the empty text.  An unset text stays unset.
  void TL_SET_SUBSTRING(const TEXT_LINE& other, std::optional<i8> first = std::nullopt,
                        std::optional<i8> last = std::nullopt);
};

// Optional arguments of TB_INSERT.  Exactly one source is used: source_lines
// when given (an unallocated list is given as an empty one), else source_line,
// else text; with none the call does nothing.
struct TB_INSERT_ARGS {
  std::optional<std::span<const TEXT_LINE>> source_lines;  // lines to insert
  const TEXT_LINE* source_line = nullptr;                  // one line to insert
  std::optional<std::string_view> text;                    // one text to insert as a new line
  std::optional<i8> position;                    // [number of lines + 1] the inserted lines start here
  std::optional<bool> inherit_labels;            // [false] labels derived from the line at the insertion point
  std::optional<bool> replace;                   // [false] the inserted lines replace the line there
  std::optional<bool> clear;                     // [false] empty the buffer first
  std::optional<std::string_view> prefix;        // [empty] before the text of the first inserted line
  std::optional<std::string_view> suffix;        // [empty] after the text of the last inserted line
  std::optional<bool> keep_blank;                // [true] false: blank lines are not inserted
  std::optional<std::string_view> label_prefix;  // put before the labels of the inserted lines
};

struct TEXT_BUFFER {
  // The lines, 1-based through line(); nullopt while unallocated.  An
  // unallocated buffer and an allocated buffer with no lines are both empty.
  std::optional<std::vector<TEXT_LINE>> LINES;

  // Releases every line; the buffer becomes allocated with no lines.
  void TB_RESET();
  bool TB_IS_EMPTY() const noexcept { return TB_SIZE() == 0; }
  i8 TB_SIZE() const noexcept { return LINES ? static_cast<i8>(LINES->size()) : 0; }

  // Replaces the buffer with the lines of the formatted file open on unitno,
  // from its current position to its end, labelled "1", "2", ... with tag 0.
  // Each line is measured as READ_LINE_LENGTH does and keeps that many
  // characters.  A last line without line end is kept when its length is at
  // least 1.  With compress [false] every run of white space in a line becomes
  // one blank and the line is left-adjusted (keeping its length).  A failed
  // read is the internal error "error reading into buffer at line <n>"; the
  // lines before it stay in the buffer.
  void TB_READ_FROM_FILE(ERROR_HANDLER& eh, i4 unitno, std::optional<bool> compress = std::nullopt);

  // Removes lines first [1] to last [size], clamped to the buffer; nothing
  // happens when last < first.
  void TB_REMOVE_LINES(ERROR_HANDLER& eh, std::optional<i8> first = std::nullopt,
                       std::optional<i8> last = std::nullopt);

  // Appends line second [first + 1] to line first (text to text, label to
  // label, no separator) and removes line second.  Nothing happens unless both
  // are lines of the buffer.
  void TB_COMBINE_LINES(ERROR_HANDLER& eh, i8 first, std::optional<i8> second = std::nullopt);

  // Inserts lines (see TB_INSERT_ARGS).  A position below 1 is raised to 1.
  void TB_INSERT(ERROR_HANDLER& eh, const TB_INSERT_ARGS& args);

  // Prints the buffer on standard output (unit 6): with a title, a line
  // " <title> ..." before and " ... <title>" after; " buffer is empty" or one
  // line per buffer line: the label right-aligned in the width of the longest
  // label, three blanks and the text ("<not allocated>" for an unset one).
  void TB_PRINT(std::optional<std::string_view> title = std::nullopt) const;

  const TEXT_LINE& line(i8 i) const { return (*LINES)[static_cast<std::size_t>(i - 1)]; }
  TEXT_LINE& line(i8 i) { return (*LINES)[static_cast<std::size_t>(i - 1)]; }
};

// Measures the next line of the unit: its length counts 100 for every full
// piece of 100 characters and, for the last piece, its characters up to the
// last non-blank one.  iostat is 0 for a line that ended normally, IOSTAT_END
// when the file ended before a line end (with or without characters), or the
// unit's error status.  Returns length.
i8 READ_LINE_LENGTH(i4 unitno, i8& length, i8& iostat);

// One line per field of text, split at the delimiter characters (protected
// stretches between opening and closing characters, fields cleaned), labelled
// "1", "2", ... with tag 0.
void PARSE_STRING_TO_TEXT_LINE(std::vector<TEXT_LINE>& lines, ERROR_HANDLER& eh, std::string_view text,
                               std::string_view delimiters,
                               std::optional<std::string_view> opening = std::nullopt,
                               std::optional<std::string_view> closing = std::nullopt,
                               std::optional<bool> split_protected = std::nullopt);

// The texts of lines first [1] to last [all] (clamped) joined by the
// separator [one blank], at their full lengths; an unset text counts as empty.
std::string JOIN_TEXT_LINES(const std::vector<TEXT_LINE>& lines,
                            std::optional<std::string_view> separator = std::nullopt,
                            std::optional<i8> first = std::nullopt, std::optional<i8> last = std::nullopt);

// The label merge of TB_INSERT: a, "." and b joined, split at ".", every
// component that repeats an earlier one dropped, joined again with "."; so
// "12" and "12.3" give "12.3", "4" and "7" give "4.7".
std::string merge_line_labels(std::string_view a, std::string_view b);

}  // namespace miv
