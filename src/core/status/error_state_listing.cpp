/*
 * Reports the state of a run to two units, standard output and the main listing. The entry routine
 * writes the stage, the stored messages and the fault line, then runs write_snapshot once per
 * unit, so both receive the same blocks. Arrays in the state may be null, unallocated or shorter
 * than the counts beside them; element and cell turn such cases into a null pointer, which
 * int_field prints as blanks so that later columns stay aligned. The state itself is only read.
 */
#include "core/status/error_state_listing.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/ftext.hpp"
#include "core/errors/error_printing.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_fields.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/free_format.hpp"

namespace miv {
namespace {

// Headings of the model block of the listing.  The two literals of each are
// joined by the compiler; the listing shows them as one text.
constexpr std::string_view MODEL_HEADING = " Model specif" "ication:  TERM LEVELS GAMMAS";
constexpr std::string_view MODEL_HEADING_UNSET = "Model specif" "ication: GAMMAS is not allocated";

// The null test has to come first, because allocated() is called through the pointer.
bool present(const auto* a) { return a != nullptr && a->allocated(); }

// Element i of a vector, when it lies within it.
template <class T>
const T* element(const fvector<T>* v, i8 i) {
  // The array's own bounds are used, so a lower bound other than 1 is handled too.
  if (!present(v) || i < v->lbound() || i > v->ubound()) return nullptr;
  return &(*v)(i);
}

const i8* cell(const fmatrix<i8>* m, i8 i, i8 j) {
  if (!present(m) || i < m->rlbound() || i > m->rubound() || j < m->clbound() || j > m->cubound())
    return nullptr;
  return &(*m)(i, j);
}

std::string int_field(const i8* v, i4 w) {
  std::string out;
  static const EDIT_FORMAT i4f("(I4)"), i5f("(I5)"), i6f("(I6)"), i9f("(I9)");
  // Any width other than 4, 5 or 6 is written with I9, while the blank form has w characters. Only
  // 4, 5, 6 and 9 therefore give both forms the same length.
  const EDIT_FORMAT* f = w == 4 ? &i4f : w == 5 ? &i5f : w == 6 ? &i6f : &i9f;
  return v ? f->write_text({*v}) : std::string(static_cast<std::size_t>(w), ' ');
}

// Factor names are texts of one declared length: the variable-name limit of
// 31 characters, or the longest name when one is longer.
std::size_t declared_length(const std::vector<std::string>* names) {
  std::size_t n = 31;
  if (names)
    for (const auto& s : *names) n = std::max(n, s.size());
  return n;
}

// Name k in an Aw field (blanks when k names no factor).
std::string name_field(const std::vector<std::string>* names, i8 k, i4 w) {
  std::string out;
  if (names == nullptr || k < 1 || k > static_cast<i8>(names->size())) return std::string(static_cast<std::size_t>(w), ' ');
  // A field wider than the declared length gets blanks in front, a narrower one keeps the leading
  // characters: with length 31 and w = 32 one blank precedes the name, with length 40 the first 32
  // characters remain.
  append_text_field(out, fixed_length((*names)[static_cast<std::size_t>(k - 1)], declared_length(names)), w);
  return out;
}

// A labelled block of integers: the label in 8 columns, eight I9 fields a line,
// further lines starting with 8 blanks.
void write_block(i4 unit, std::string_view label, const std::vector<i8>& values) {
  std::string line = adjustr(fixed_length(label, 8));
  std::size_t on_line = 0;
  for (i8 v : values) {
    // A full line is written only when another value follows, so eight values give one line and no
    // empty second one, and ten give lines of eight and two. With no values the label still
    // appears alone.
    if (on_line == 8) {
      UNIT_WRITE(unit, line);
      line.assign(8, ' ');
      on_line = 0;
    }
    line += int_field(&v, 9);
    ++on_line;
  }
  UNIT_WRITE(unit, line);
}

void write_snapshot(i4 unit, const PRTERRTXT_STATE& s) {
  if (s.factor_table_switch == -1) {
    UNIT_WRITE(unit, free_format_line({std::string_view(" Currently defined structures, COLS and LEVELS")}));
    for (i8 i = 1; i <= s.nf; ++i) {
      std::string line = int_field(&i, 4);
      const bool named = s.factor_names && i <= static_cast<i8>(s.factor_names->size());
      line += named ? " " + name_field(s.factor_names, i, 31) : std::string(32, ' ');
      line += int_field(element(s.factor_cols, i), 5);
      line += int_field(element(s.factor_levels, i), 6);
      const bool coded = present(s.factor_codes) && i >= s.factor_codes->clbound() && i <= s.factor_codes->cubound();
      for (i8 r = 1; r <= 4; ++r) line += coded ? int_field(cell(s.factor_codes, r, i), 6) : std::string(6, ' ');
      UNIT_WRITE(unit, line);
    }
  }
  // A negative length would become a huge unsigned one in the cast, so it is held to 0 first.
  const auto root_len = static_cast<std::size_t>(std::clamp<i8>(s.file_root_length, 0, static_cast<i8>(s.file_root.size())));
  UNIT_WRITE(unit, " " + std::string(s.file_root.substr(0, root_len)) + " " + fixed_length(s.cycle, 38));

  if (!present(s.gammas)) {
    UNIT_WRITE(unit, free_format_line({MODEL_HEADING_UNSET}));
  } else if (s.nt > 0 && present(s.term_levels) && present(s.term_factor)) {
    UNIT_WRITE(unit, free_format_line({MODEL_HEADING}));
    static const EDIT_FORMAT gam("(F10.3,' [',I3,']')");
    for (i8 i = 1; i <= s.nt; ++i) {
      const i8* k = element(s.term_factor, i);
      // Skipped terms still use up their number: the bracketed index below is the term number, not
      // a count of printed lines.
      if (k == nullptr || *k <= 0) continue;
      std::string line = " " + name_field(s.factor_names, *k, 32) + int_field(element(s.term_levels, i), 9);
      const wp* g = element(s.gammas, i);
      // A gamma of exactly zero is left off, a NaN is shown. Term 3 with gamma 1.5 ends in "
      // 1.500 [  3]".
      if (g && (*g != 0.0 || std::isnan(*g))) line += gam.write_text({*g, i});
      UNIT_WRITE(unit, line);
    }
  }
  if (s.nsect > 0 && present(s.section_table)) {
    std::vector<i8> v;
    // Values go column by column, three to a section, so the third section is split: two of its
    // values end the first line and one starts the next.
    for (i8 j = 1; j <= s.nsect; ++j)
      for (i8 r = 1; r <= 3; ++r)
        if (const i8* c = cell(s.section_table, r, j)) v.push_back(*c);
    write_block(unit, "SECTIONS", v);
  }
  // type_count only decides whether the block appears; the values listed run over the nt terms.
  if (s.type_count > 0 && present(s.term_types)) {
    std::vector<i8> v;
    for (i8 i = 1; i <= s.nt; ++i)
      if (const i8* t = element(s.term_types, i)) v.push_back(*t);
    write_block(unit, "TYPE", v);
  }
  if (s.nstruc > 0 && present(s.struc)) {
    for (i8 j = 1; j <= s.nstruc; ++j) {
      const i8* head = cell(s.struc, 1, j);
      // Column 1 is written whatever its head holds, as it carries the label. Later columns need a
      // positive first row.
      if (j > 1 && (head == nullptr || *head <= 0)) continue;
      std::vector<i8> v;
      for (i8 r = 1; r <= 7; ++r)
        if (const i8* c = cell(s.struc, r, j)) v.push_back(*c);
      write_block(unit, j == 1 ? "STRUCT" : "", v);
    }
  }
  // The slash ends a record, so one call yields two lines.
  static const EDIT_FORMAT counts("(I5,' factors defined [max',I4,'].',/,I5,' variance parameters.',I4,' special structures')");
  for (const std::string& line : counts.write_lines({s.nf, i8{7500}, s.np, s.n_special})) UNIT_WRITE(unit, line);

  if (s.parameter_code > 0) {
    if (!present(s.gammas)) {
      UNIT_WRITE(unit, free_format_line({std::string_view("Final parameter values: GAMMAS is not allocated")}));
    } else {
      // Three values share the heading line; after that the last bracketed group repeats, seven to
      // a line. Code 1005 with np = 12 prints "[  5:  12]", then values 5 to 7 on that line and 8
      // to 12 on the next.
      static const EDIT_FORMAT finals("(' Final parameter values [',I3,':',I4,']',12X,3G12.5,/,(2X,7G12.5))");
      const i8 first = s.parameter_code % 1000;
      std::vector<FORMAT_VALUE> values{first, s.np};
      // Only parameters that exist are listed (code 1000 names parameter 0).
      for (i8 p = std::max<i8>(first, 1); p <= s.np; ++p)
        if (const wp* g = element(s.gammas, p)) values.emplace_back(*g);
      for (const std::string& line : finals.write_lines(values)) UNIT_WRITE(unit, line);
    }
  }
}

}  // namespace

void PRTERRTXT(ERROR_HANDLER& eh, bool output_to_file, const PRTERRTXT_STATE& s) {
  MIV_ROUTINE(eh, "PRTERRTXT");
  // Leaving here keeps the stored messages, since they are cleared only by the printing call
  // below.
  if (!output_to_file) return;
  const std::string stage = trim(s.stage_text);
  UNIT_WRITE(UNIT_STDOUT, " " + stage);
  PRINT_ERROR_MESSAGES(eh, output_to_file, UNIT_LISTING, {.unit2 = UNIT_STDOUT, .clear = true});
  const std::string fault = " Fault: [" + std::to_string(s.fault_code) + "] " + stage;
  UNIT_WRITE(UNIT_LISTING, fault);
  write_snapshot(UNIT_STDOUT, s);
  write_snapshot(UNIT_LISTING, s);
  // The listing has the fault line ahead of its snapshot; standard output gets it last, and only
  // for a positive code.
  if (s.fault_code > 0) UNIT_WRITE(UNIT_STDOUT, fault);
}

}  // namespace miv
