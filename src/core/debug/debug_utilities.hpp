// Diagnostic dumps written to an output unit (standard output, unit 6, by
// default).  This header holds what every dump shares: the default unit and
// flushing, the label that starts a dump line, the indentation string, the
// section markers that frame a group of dumps, the builder of edit-descriptor
// texts that print a list of values a fixed number per line behind a prefix,
// and the dumps of the row-wise sparse design matrix and of the factor table.
//
// The dumps carry no error handler and record nothing; they only write.  They
// test no debug switch either: callers decide when to dump.  Every dump builds
// its lines in memory and hands them to pp_write in one piece.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

inline constexpr i4 PP_DEFAULT_UNIT = 6;

// The default unit of every dump: 6, standard output.
i4 pp_default_unit() noexcept;

// The one place where dump output leaves this module: the text goes to the
// unit line by line (a last piece without a line end leaves the line open for
// the next write).  Output to a unit that is not open is dropped.
void pp_write(i4 unit, std::string_view text);

// Flushes the unit (default 6).
void pp_flush_unit(std::optional<i4> unit = std::nullopt);

// Three blanks per indent level; empty for an absent, zero or negative level.
std::string pp_indent_string(std::optional<i8> level = std::nullopt);

// ---------------------------------------------------------------------------
// Labels and section markers

struct PP_LABEL_ARGS {
  std::optional<i8> indent;                 // indent level of the label
  std::optional<bool> own_line;             // default false: the line stays open
  std::optional<std::string_view> separator;  // default " :"
  std::optional<i4> unit;                   // default 6
};

// The text pp_print_label writes (without any line end when the line stays
// open).  A blank name gives an empty text and leaves *width unchanged;
// otherwise *width (when given) receives the field width plus 2.
std::string pp_label_text(std::string_view name, const PP_LABEL_ARGS& args = {}, i8* width = nullptr);

// Writes the label that starts a dump line: the indentation, the name (left
// aligned in 15 characters unless it is longer or has its own line) and the
// separator.  Returns the width under which the first value stands (field
// width plus 2), or nothing when the name is blank and nothing was written.
std::optional<i8> pp_print_label(std::string_view name, const PP_LABEL_ARGS& args = {});

struct PP_MARKER_ARGS {
  std::optional<bool> dots;     // default false
  std::optional<bool> closing;  // default false
  std::optional<i8> indent;
  std::optional<i4> unit;       // default 6
};

// The line pp_section_marker writes, line end included; empty when nothing is written.
std::string pp_section_marker_text(std::optional<std::string_view> title, const PP_MARKER_ARGS& args = {});

// Opens (dots) or closes (dots and closing) a group of dumps:
//   "title ..." and "... title"; without dots a plain "title" line; closing
// without dots writes nothing.  A closing marker flushes the unit.  Without a
// title nothing is written and nothing is flushed.
void pp_section_marker(std::optional<std::string_view> title, const PP_MARKER_ARGS& args = {});

// When the flag is set, writes the note that a matrix dump was cut short.
void pp_truncation_note(bool flag, std::optional<i8> indent = std::nullopt);

// ---------------------------------------------------------------------------
// Edit-descriptor texts

// The width a prefix item writes, as INTEGER_FORMAT measures it: a quoted
// text, or one A, I, E or F item (matching the prefix's first character)
// followed by quoted texts and nX items.  Nothing for any other prefix, which
// INTEGER_FORMAT then quotes as literal text.
std::optional<i8> pp_prefix_item_width(std::string_view prefix);

// Builds FMT, an edit-descriptor text that writes values N per line, each
// after one blank in the item descriptor (default "I5"), behind an optional
// prefix, every further line indented by the prefix's width:
//   N 10, no prefix           -> (10(1X,I5),:,/,(10(1X,I5)))
//   prefix "KEYD: " (literal) -> ('KEYD: ',10(1X,I5),:,/,(6X,10(1X,I5)))
//   item F12.3, prefix "I5"   -> (I5,10(1X,F12.3),:,/,(5X,10(1X,F12.3)))
// A prefix width, when given, is taken as the width and the prefix as an item.
// FMT is replaced whole, so it is never too short.
void INTEGER_FORMAT(std::string& FMT, i8 N, std::optional<std::string_view> item = std::nullopt,
                    std::optional<std::string_view> prefix = std::nullopt,
                    std::optional<i8> prefix_width = std::nullopt);

// Decimal digits of a positive count (at least 1): the width of an I field
// that holds every number from 1 to it.
i8 pp_decimal_digits(i8 maximum) noexcept;

struct PP_SPARSE_FORMATS {
  std::string real;     // given real descriptor or "F12.3"
  std::string integer;  // given, else "I" and the digits of the maximum, else "I5"
};
PP_SPARSE_FORMATS pp_sparse_matrix_formats(std::optional<std::string_view> real = std::nullopt,
                                           std::optional<std::string_view> integer = std::nullopt,
                                           std::optional<i8> maximum = std::nullopt);

// ---------------------------------------------------------------------------
// Dumps of the design-matrix store and of the factor table

// Row-wise sparse matrix: n rows and e stored entries; values(1..e);
// colkey(1..e+1), column numbers ending with a key of 0; keyd(1..n), row i's
// entries starting at keyd(i)+1 and continuing while the column key strictly
// increases (a first key of 0 or less is an empty row).  Counts beyond the
// arrays handed in are never read past.
struct PP_SPARSE_ARGS {
  std::optional<std::string_view> title;
  std::optional<std::string_view> real_format;     // default "F12.3"
  std::optional<std::string_view> integer_format;  // default "I5" (rows) or digits (entries)
  std::optional<i8> per_line;                      // dense rows only, default 10
  std::optional<bool> entry_list;                  // default false
};

void pp_dump_sparse_matrix(i8 n, i8 e, std::span<const wp> values, std::span<const i8> colkey,
                           std::span<const i8> keyd, const PP_SPARSE_ARGS& args = {});
// Each row written densely, its row number first.
void pp_dump_sparse_matrix_rows(i8 n, i8 e, std::span<const wp> values, std::span<const i8> colkey,
                                std::span<const i8> keyd, const PP_SPARSE_ARGS& args = {});
// One line per stored entry: running number, row, column and value.
void pp_dump_sparse_matrix_entries(i8 n, i8 e, std::span<const wp> values, std::span<const i8> colkey,
                                   std::span<const i8> keyd, const PP_SPARSE_ARGS& args = {});

// The entry-list descriptor text, such as (I3, 1X,2(1X,I4),F12.3).
std::string pp_sparse_entry_format(std::string_view entry_field, std::string_view index_field,
                                   std::string_view real_format);

// The factor table: f factors with their names, FLEVEL, NLEV and INTER(1..4,
// i) stored column by column (4 per factor); the optional parts are printed
// when given.  A factor count beyond the arrays prints the factors they hold.
struct PP_FACTOR_ARGS {
  std::optional<std::span<const wp>> faconst;
  std::optional<i8> nfactp;
  std::optional<std::span<const i8>> neword;
  std::optional<std::span<const i8>> submds;
  std::optional<std::string_view> title;
  std::optional<bool> dots;
};

// The row and heading descriptor texts of the factor table for names of u
// characters and integer fields of w characters.
struct PP_FACTOR_FORMATS {
  std::string row;
  std::string heading;
};
PP_FACTOR_FORMATS pp_factor_table_formats(i8 u, i8 w);

void pp_dump_model_factors(i8 f, std::span<const std::string> factor, std::span<const i8> flevel,
                           std::span<const i8> nlev, std::span<const i8> inter,
                           const PP_FACTOR_ARGS& args = {});

}  // namespace miv
