// The set-up of a pedigree from the lines of an open pedigree file: each
// line cleaned in the reader's buffer, its fields found, its identifiers
// coded (parents before their progeny, a parent first seen on a line getting
// an entry of its own before the line's individual), parent roles, genetic
// groups and repeated lines checked; at the end of the file the identifier
// order finished and the outcome summarised in PEDSTAT.
// Holds L_AIPEDM_SETUP_PED.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "data/identifiers/identifier_codes.hpp"
#include "job/statements/line_reader.hpp"
#include "relmat/ainverse/pedigree_progress.hpp"
#include "relmat/ainverse/pedigree_work_data.hpp"

namespace miv {

// What the set-up takes from the options of the pedigree.
struct PEDIGREE_SETUP_OPTIONS {
  bool echo = false;             // handed to the line reader
  i4 unit = -1;                  // the open pedigree file
  std::string_view path;         // its name, for the line reader
  wp fgen = 0.0;                 // seeds the line's fgen value
  bool repeat = false;           // repeated identical lines are expected
  bool mgs = false;              // the second parent is a maternal grandsire
  bool xlink = false;            // a sex field follows the three fields
  std::string_view male_code;    // the males' sex code; empty: the first sex field's
  bool fgen_given = false;       // an fgen field follows (after the sex field)
  bool csv = false;
  bool no_quote = false;         // quotes are left alone
  bool uppercase = false;
  std::string first_label = "Sire";   // 4 characters
  std::string second_label = "Dam ";  // 4 characters; "MGS " under mgs
  i8 cskip = 0;                  // leading fields to pass over
  // Receives a progress line every PEDIGREE_PROGRESS_LINES lines read (none without it).
  PEDIGREE_PROGRESS progress;
};

// The working state of one set-up: the line steps and the entry rules share it.
struct PEDIGREE_SETUP_STATE {
  fvector<i2> PEDROLE;           // per entry: 0 none, 1 male, 2 female, 4 group or both roles (two bytes: read at random)
  std::array<i8, 4> start{};     // columns of the identity, sire and dam fields (1 ... 3); 0 not found
  std::array<std::string, 4> label;  // field labels 1 ... 3: first, second, first parent label
  i8 line_base = 0;              // the reader's count of lines at the start
  std::string male_code = "    ", female_code = "    ";
  i8 code_length = -1;           // the sex code's length less one; -1 before the first sex field
  i4 sex = 0;                    // of the current line: 1 male, 2 female
  wp fgen = 0.0;                 // the current line's fgen value
  bool fgen_valid = true;
  i8 errors = 0;                 // out-of-order lines, invalid group parentage, invalid integers
  i8 invalid_integers = 0;       // of the errors: identifiers that are no integers
  i8 conflicts = 0;              // identities met in both parent roles
  i8 duplicates = 0;
  bool blank_notice_due = true;  // the embedded-blank notice is still to be given
  bool not_reported = true;      // the current line has had no message yet
  char separator = ' ';
  i8 scan = 0;                   // scan position in the line (a column)
  i8 identity_code = 0;          // code of the current line's identity
  bool identity_new = false;
  std::string field_text;        // scratch: the text handed to the identifier coder
  std::string hint_text;         // scratch: an upper-cased field for the look-up hint
  std::string scratch_text;      // scratch of the key reading ahead
  std::array<AIPACK_KEY, 4> read_ahead{};  // fields 1 ... 3: keys read with the hints (key_mode 0: none)
};

// What the field finding of a line came to.
enum class PEDIGREE_FIELDS { found, passed_over, rejected, stop };

// What became of a line: taken (a record kept or given back), passed over
// (the next line goes into the same record), or the set-up stops.
enum class PEDIGREE_LINE { taken, passed_over, stop };

// The set-up routine and its steps.  The line is state.current_line with the
// reader's length convention (line_length is the trimmed length plus one).
class PEDIGREE_SETUP {
 public:
  PEDIGREE_SETUP(ERROR_HANDLER& eh, const PEDIGREE_SETUP_OPTIONS& o, PEDIGREE_WORK_DATA& w, GTLINE_DATA& gd)
      : eh_(eh), o_(o), w_(w), gd_(gd) {}

  // Set-up steps 1 and 2: the state and the work data emptied, PED and
  // PEDROLE given room for 100 entries.  False after an allocation failure.
  bool start(i8 ngroups);

  // The line steps, in their order.
  void first_line_checks();
  void retain_mark();
  void csv_cleanup();
  void separators_and_quotes();
  bool blank_line() const;
  PEDIGREE_FIELDS find_fields();
  void L_XLINK_SEX_CODE();
  void read_fgen();
  void take_male_code(std::string_view field);

  // The field rule for the dam, sire and identity fields and the line rules;
  // false when the set-up must stop.  Afterwards the record is kept (a new
  // identity) or given back (LPED lowered).
  bool process_line();

  // Opens the next record (LPED raised, its column cleared); false after an
  // allocation failure.
  bool open_record();

  // The steps of one line, now in the reader's buffer, into the open record.
  PEDIGREE_LINE take_line();

  // The end-of-file steps.
  void end_of_file(i8& method, i8& identifier_count);

  // The whole set-up: records until the end of the file or a stop, then the
  // end-of-file steps.  `method` may turn from 4 into 3.
  void run(i8& method, i8& identifier_count);

  PEDIGREE_SETUP_STATE state;

 private:
  char& at(i8 column) { return gd_.current_line[static_cast<std::size_t>(column - 1)]; }
  char at(i8 column) const { return gd_.current_line[static_cast<std::size_t>(column - 1)]; }
  i8 length() const { return gd_.line_length; }
  i8 field_end(i8 column) const;  // the blank that ends the field at column
  std::string_view field(i8 column) const;
  std::string line_text() const;
  std::string line_head() const;
  i8 line_number() const { return gd_.lines_read - state.line_base; }
  bool code_field(i8 k, i8& code, bool& is_new);
  void hint_fields();
  bool parent_rules(i8 k, i8 code, bool is_new);
  void identity_rules(i8 code);
  bool line_rules();
  bool repeat_rules(i8 code);
  bool grow(i8 entries);
  void delete_column(i8 p);
  bool make_room_for_identifier();

  ERROR_HANDLER& eh_;
  const PEDIGREE_SETUP_OPTIONS& o_;
  PEDIGREE_WORK_DATA& w_;
  GTLINE_DATA& gd_;
};

// The set-up as the pedigree driver calls it: PED, NAN, LPED, PEDIDX, the
// identifier store, NGROUPS and PEDSTAT filled, SEXCODE under xlink.
void L_AIPEDM_SETUP_PED(ERROR_HANDLER& eh, const PEDIGREE_SETUP_OPTIONS& o, PEDIGREE_WORK_DATA& w, GTLINE_DATA& gd,
                        i8& method, i8& identifier_count);

}  // namespace miv
