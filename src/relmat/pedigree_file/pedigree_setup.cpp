// Holds L_AIPEDM_SETUP_PED (declared in relmat/pedigree_file/pedigree_setup.hpp).

#include "relmat/pedigree_file/pedigree_setup.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "data/identifiers/identifier_codes.hpp"
#include "job/statements/line_numeric_field.hpp"

namespace miv {

namespace {

// Last column the scans below may touch. Columns count from 1, so LINE_COLUMNS + 1 is what a scan
// returns when it meets no blank.
constexpr i8 LINE_COLUMNS = static_cast<i8>(GTLINE_LINE_LENGTH);
// fgen values above 1.00001 (as a 4-byte real) must be whole numbers.
constexpr wp FGEN_WHOLE_ABOVE = static_cast<wp>(1.00001f);

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// With `terminate` left empty the message type alone goes to the handler; find_fields and
// repeat_rules pass true where reading must end.
void add(ERROR_HANDLER& eh, std::string text, i8 etype, std::optional<bool> terminate = std::nullopt) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = etype, .terminate = terminate});
}

void more(ERROR_HANDLER& eh, std::string text) { add(eh, std::move(text), ETYPE_CONTINUATION); }

// Widths 1 and 2 hold no words of names behind the identifier table; any other width, negative
// ones included, counts as text here.
bool text_mode(i8 idwidth) { return idwidth != 1 && idwidth != 2; }

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

i8 PEDIGREE_SETUP::field_end(i8 column) const {
  // A column on a blank is its own field end, so calling this again on a finished position does
  // not move it. L_XLINK_SEX_CODE and read_fgen rely on that when a field is absent.
  i8 c = std::max<i8>(column, 1);
  while (c <= LINE_COLUMNS && at(c) != ' ') ++c;
  return c;
}

// The column must be 1 or more: it is reduced by one and made unsigned for substr. The starts are
// 0 until find_fields has returned `found`, so this may be used only after that.
std::string_view PEDIGREE_SETUP::field(i8 column) const {
  const i8 e = field_end(column);
  return std::string_view(gd_.current_line).substr(static_cast<std::size_t>(column - 1),
                                                   static_cast<std::size_t>(e - column));
}

std::string PEDIGREE_SETUP::line_text() const {
  const std::size_t n = static_cast<std::size_t>(std::clamp<i8>(length(), 0, LINE_COLUMNS));
  return trim(std::string_view(gd_.current_line).substr(0, n));
}

// Keeps the line up to 20 columns counted from the start of the third field: with start[3] = 40
// the text ends at column 59. Unlike line_text, it leaves out a long tail after the dam.
std::string PEDIGREE_SETUP::line_head() const {
  const std::size_t n = static_cast<std::size_t>(std::clamp<i8>(state.start[3] + 19, 0, LINE_COLUMNS));
  return trim(std::string_view(gd_.current_line).substr(0, n));
}

// Must succeed before an entry is written. PED holds three values per entry, so 100 entries need
// 300 places; the role and fgen arrays need one each. Existing values are kept and the arrays are
// never made smaller here. False means the handler is terminated and the caller has to stop.
bool PEDIGREE_SETUP::grow(i8 entries) {
  if (w_.PED.size() < 3 * entries) {
    REALLOCATE_INTEGER_I8B_1D(eh_, w_.PED, {.new_size = 3 * entries, .keep = true, .exact = false, .fill = 0});
    if (eh_.terminate) return false;
  }
  if (state.PEDROLE.size() < entries) {
    REALLOCATE_INTEGER_I2B_1D(eh_, state.PEDROLE, {.new_size = entries, .keep = true, .exact = false, .fill = 0});
    if (eh_.terminate) return false;
  }
  // Each entry's fgen value is kept only when the lines carry the field.
  if (o_.fgen_given && w_.entry_fgen.size() < entries) {
    REALLOCATE_REAL_WP_1D(eh_, w_.entry_fgen, {.new_size = entries, .keep = true, .exact = false, .fill = 0.0});
    if (eh_.terminate) return false;
  }
  return true;
}

// The blank pushed at the end keeps the string at its full width, so column scans up to
// LINE_COLUMNS stay inside it; only the counted length drops by one.
void PEDIGREE_SETUP::delete_column(i8 p) {
  std::string& line = gd_.current_line;
  line.erase(static_cast<std::size_t>(p - 1), 1);
  line.push_back(' ');
  --gd_.line_length;
}

// ---------------------------------------------------------------------------
// Set-up and records

bool PEDIGREE_SETUP::start(i8 ngroups) {
  state = PEDIGREE_SETUP_STATE{};
  state.line_base = gd_.lines_read;
  state.fgen = o_.fgen;
  // The labels run first, second, first so that parent_rules can name both roles from the field
  // number k: label[k - 1] is the role on this line and label[k] the opposite one, for k = 2 and
  // for k = 3.
  state.label[1] = o_.first_label;
  state.label[2] = o_.second_label;
  state.label[3] = o_.first_label;
  w_.PEDSTAT = 0;
  w_.NAN_COUNT = 0;
  w_.LPED = 0;
  w_.NGROUPS = ngroups;
  w_.words_used = 0;
  // A negative identifier width is passed as 0. The width itself is not reset here, so the
  // caller's choice stays in force.
  w_.MAXIND = PEDIGREE_MAXIND(std::max<i8>(w_.IDWIDTH, 0));
  w_.PEDIDX.release();
  w_.identifiers.release();
  w_.identifier_index = AIPACK_INDEX{};
  w_.SEXCODE.clear();
  w_.PED.release();
  w_.entry_fgen.release();
  // Must follow the reset of the state, which would wipe the code. Without a code given in the
  // options, the first sex field met in the file becomes the males' code.
  if (o_.xlink && !o_.male_code.empty()) take_male_code(o_.male_code);
  return grow(100);
}

// The record is provisional: a line fills it, and line_rules either leaves it as the entry of a
// new identity or gives it back by lowering LPED. A line that is passed over leaves it open for
// the next line.
bool PEDIGREE_SETUP::open_record() {
  ++w_.LPED;
  if (!grow(w_.LPED)) return false;
  for (i8 r = 1; r <= 3; ++r) w_.ped(r, w_.LPED) = 0;
  state.PEDROLE(w_.LPED) = 0;
  // Marks an entry with no fgen value of its own; line_rules fills it from the entry's own line
  // and end_of_file settles those still marked.
  if (o_.fgen_given) w_.entry_fgen(w_.LPED) = MISSING_VALUE;
  return true;
}

// ---------------------------------------------------------------------------
// Line steps

void PEDIGREE_SETUP::first_line_checks() {
  const std::string& line = gd_.current_line;
  // Plain letters in a two-byte coding with the low byte first have a NUL at every second byte, so
  // the fourth byte is NUL with or without a leading byte-order mark.
  if (line[3] == '\0')
    add(eh_,
        "pedigree file appears to be in some two-byte (Unicode?) coding that Mivern may not handle correctly: " +
            trim(std::string_view(line).substr(0, 20)),
        ETYPE_NOTICE);
  if (!o_.csv && line.find(',') != std::string::npos)
    add(eh_, "if pedigree is strictly COMMA delimited and entry names have embedded blanks, use the CSV qualifier",
        ETYPE_NOTE);
}

void PEDIGREE_SETUP::retain_mark() {
  std::string& line = gd_.current_line;
  const std::size_t n = static_cast<std::size_t>(std::clamp<i8>(length(), 0, LINE_COLUMNS));
  const std::size_t q = std::string_view(line).substr(0, n).find("!RE");
  if (q == std::string::npos) return;
  // Exactly "!RETAIN" gives 1, another text starting with "!RE" gives -1, and no mark leaves the 0
  // set by open_record.
  w_.ped(PED_RETAIN, w_.LPED) = line.compare(q, 7, "!RETAIN") == 0 ? 1 : -1;
  // The mark and all after it are blanked so that they cannot be read as fields. In "A B C
  // !RETAIN" the mark starts at column 7; columns 7 onward become blank and the length becomes 7.
  std::fill(line.begin() + static_cast<std::ptrdiff_t>(q), line.begin() + static_cast<std::ptrdiff_t>(n), ' ');
  gd_.line_length = static_cast<i8>(q) + 1;
}

// Must run while the commas are still in the line, since they decide which blanks go. "A 1, B,C"
// becomes "A_1, B,C" and then "A_1,B,C": the blank inside the name is kept as "_", the one after
// the comma is deleted.
void PEDIGREE_SETUP::csv_cleanup() {
  std::string& line = gd_.current_line;
  auto ch = [&](i8 c) { return c >= 1 && c <= LINE_COLUMNS ? at(c) : ' '; };
  for (;;) {
    // The search can start from column 1 each time, because each pass deletes the blank it found
    // or turns it into "_", so the loop must end. A first blank at or past the counted length is
    // only padding.
    const std::size_t q = line.find(' ');
    if (q == std::string::npos) break;
    const i8 p = static_cast<i8>(q) + 1;
    if (p >= length()) break;
    bool remove = p == 1 || ch(p + 1) == ' ';
    if (!remove) {
      // A semicolon beside the blank is taken as a separator and made a comma, after which the
      // test below deletes the blank.
      if (ch(p - 1) == ';') at(p - 1) = ',';
      if (ch(p + 1) == ';') at(p + 1) = ',';
      remove = ch(p + 1) == ',' || ch(p - 1) == ',';
    }
    if (remove) {
      const i8 before = length();
      delete_column(p);
      if (before <= 3) break;
    } else {
      at(p) = '_';
      if (state.blank_notice_due) {
        add(eh_, "Embedded blank in Pedigree file changed to _", ETYPE_NOTICE);
        state.blank_notice_due = false;
      }
    }
  }
  for (;;) {
    const std::size_t q = line.find(",,");
    if (q == std::string::npos || static_cast<i8>(q) + 2 > length()) break;
    // Inserting one character and dropping the last keeps the string's width. The search restarts
    // at the front, so a run gets a 0 in every gap: "A,,,B" becomes "A,0,,B" and then "A,0,0,B".
    line.insert(q + 1, 1, '0');
    line.pop_back();
    ++gd_.line_length;
    add(eh_, ",, in Pedigree file changed to ,0,", ETYPE_NOTICE);
  }
  // An empty field at the end of the line is a missing parent too, when it
  // is the sire's or the dam's ("A,B," as "A,B,0", as the sort reads it).
  i8 last = std::min(length(), LINE_COLUMNS);
  while (last >= 1 && at(last) == ' ') --last;
  // Only the first two commas can end the identity or the sire field, so "A,B," gains a 0 but
  // "A,B,C," stays as it is. The 0 needs a free column after the comma, hence the test against
  // LINE_COLUMNS.
  if (last >= 1 && last < LINE_COLUMNS && at(last) == ',' &&
      std::count(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(last), ',') <= 2) {
    at(last + 1) = '0';
    gd_.line_length = std::max(gd_.line_length, last + 1);
    add(eh_, "a trailing , in Pedigree file changed to ,0", ETYPE_NOTICE);
  }
}

void PEDIGREE_SETUP::separators_and_quotes() {
  std::string& line = gd_.current_line;
  const std::size_t n = static_cast<std::size_t>(std::clamp<i8>(length(), 0, LINE_COLUMNS));
  const auto begin = line.begin(), end = line.begin() + static_cast<std::ptrdiff_t>(n);
  // One separator is chosen per line and a comma wins: in "A;1,B,C" the semicolon stays part of
  // the first name. The replacements here keep the string's size, so `begin` and `end` stay valid
  // to the end of the method.
  state.separator = ' ';
  if (std::find(begin, end, ',') != end) state.separator = ',';
  else if (std::find(begin, end, ';') != end) state.separator = ';';
  if (state.separator != ' ') std::replace(begin, end, state.separator, ' ');
  if (o_.no_quote) return;
  // Separators are already blanks at this point, so those inside quotes turn into "_" as well: 'A,
  // B' becomes A__B. Blanking both quotes of a pair lets the loop reach the next pair and end; a
  // quote without a partner stays in the name.
  for (const char quote : {'\'', '"'}) {
    for (;;) {
      const auto open = std::find(begin, end, quote);
      if (open == end) break;
      const auto close = std::find(open + 1, end, quote);
      if (close == end) break;
      std::replace(open + 1, close, ' ', '_');
      *open = ' ';
      *close = ' ';
    }
  }
}

bool PEDIGREE_SETUP::blank_line() const {
  const std::size_t n = static_cast<std::size_t>(std::clamp<i8>(length(), 0, LINE_COLUMNS));
  return std::string_view(gd_.current_line).substr(0, n).find_first_not_of(' ') == std::string_view::npos;
}

// Sets start[1..3] to the first columns of identity, sire and dam, and leaves `scan` on the dam so
// that the sex and fgen readers can step on from there. A line with nothing after the cskip
// dropped fields is passed over without a message.
PEDIGREE_FIELDS PEDIGREE_SETUP::find_fields() {
  state.start = {0, 0, 0, 0};
  const i8 last = std::min(length(), LINE_COLUMNS);
  auto next_field = [&](i8 c) {
    while (c <= last && at(c) == ' ') ++c;
    return c;
  };
  i8 c = 1;
  for (i8 k = 1; k <= o_.cskip; ++k) {
    c = next_field(c);
    if (c > last) return PEDIGREE_FIELDS::passed_over;
    c = field_end(c);
  }
  if (o_.cskip > 0 && next_field(c) > last) return PEDIGREE_FIELDS::passed_over;
  for (i8 f = 1; f <= 3; ++f) {
    c = next_field(c);
    if (c > last) {
      state.scan = last;
      // PEDSTAT is a tally shared with the group checks. The first ten problems it counts only
      // reject the line here; when it already stands at 10, this message terminates the handler
      // and reading stops.
      const i8 before = w_.PEDSTAT++;
      add(eh_, "issue reading pedigree file at line: " + line_text(), ETYPE_ERROR,
          before >= 10 ? std::optional<bool>(true) : std::nullopt);
      more(eh_, "three fields expected. Use * for UNKNOWN parents");
      return before >= 10 ? PEDIGREE_FIELDS::stop : PEDIGREE_FIELDS::rejected;
    }
    state.start[static_cast<std::size_t>(f)] = c;
    if (f < 3) c = field_end(c);
  }
  state.scan = state.start[3];
  return PEDIGREE_FIELDS::found;
}

// The males' code: the first four characters of the field at most, which
// fix the length of every code compared.
void PEDIGREE_SETUP::take_male_code(std::string_view field) {
  // code_length is the length less one, with -1 meaning that no code has been taken. "M" gives 0
  // and "MALES" gives 3, keeping "MALE"; an empty field counts as one blank.
  state.code_length = static_cast<i8>(std::min<std::size_t>(std::max<std::size_t>(field.size(), 1), 4)) - 1;
  state.male_code = std::string(field.substr(0, static_cast<std::size_t>(state.code_length + 1)));
  // Padding to four characters lets later comparisons take a prefix of any permitted length.
  state.male_code.resize(4, ' ');
  add(eh_, "!XLINK coding: " + state.male_code + " represents males (XY)", ETYPE_NOTICE);
}

void PEDIGREE_SETUP::L_XLINK_SEX_CODE() {
  MIV_ROUTINE(eh_, "L_XLINK_SEX_CODE");
  // Set before the field is looked for, so a line without a sex field counts as male.
  state.sex = 1;
  state.scan = field_end(state.scan);
  const i8 last = std::min(length(), LINE_COLUMNS);
  i8 d = state.scan;
  while (d <= last && at(d) == ' ') ++d;
  if (d > last) return;
  state.scan = d;
  const std::string_view line(gd_.current_line);
  if (state.code_length == -1) take_male_code(line.substr(static_cast<std::size_t>(d - 1), static_cast<std::size_t>(field_end(d) - d)));
  const std::size_t n = static_cast<std::size_t>(state.code_length + 1);
  // Only as many characters as the males' code has are compared: with the code "M", a field "Mx"
  // is male too.
  const std::string_view code = line.substr(static_cast<std::size_t>(d - 1), n);
  if (code == std::string_view(state.male_code).substr(0, n)) return;
  // Whatever differs from the males' code is female. The first such code is remembered and then
  // matches silently; a further different code is still taken as female, but with a notice on each
  // line that has it.
  state.sex = 2;
  if (code == std::string_view(state.female_code).substr(0, n)) return;
  if (is_blank(state.female_code)) {
    state.female_code = std::string(code);
    state.female_code.resize(4, ' ');
  }
  add(eh_, "!XLINK coding: " + std::string(code) + " represents females (XX)", ETYPE_NOTICE);
}

// `scan` stands on the sex field when one was read, otherwise on or just after the dam, so this
// must run after L_XLINK_SEX_CODE.
void PEDIGREE_SETUP::read_fgen() {
  state.scan = field_end(state.scan);
  i8 position = state.scan;
  i8 whole = 0;
  ININTR(eh_, o_.echo, position, whole, state.fgen, {.line = &gd_.current_line});
}

// ---------------------------------------------------------------------------
// Entry rules

bool PEDIGREE_SETUP::make_room_for_identifier() {
  // A full table would only be searched: new identifiers would be refused.
  // Double its capacity first, moving the words of names behind it.
  if (w_.NAN_COUNT < w_.MAXIND) return true;
  // The words of names start behind the identifier table, or behind place 3 if the table is
  // smaller, so raising MAXIND shifts where they are looked for. MAXIND is therefore raised only
  // once the words have been moved.
  const i8 old_base = std::max<i8>(w_.MAXIND, 3);
  const i8 capacity = 2 * w_.MAXIND;
  const i8 new_base = std::max<i8>(capacity, 3);
  if (text_mode(w_.IDWIDTH) && w_.words_used > 0) {
    REALLOCATE_INTEGER_I8B_1D(eh_, w_.identifiers,
                              {.new_size = new_base + w_.words_used, .keep = true, .exact = false, .fill = 0});
    if (eh_.terminate) return false;
    // Copied from the last word down, because the old and new ranges can overlap. With a capacity
    // of 100 and 250 words, places 101 to 350 move to 201 to 450; going upward, the first copy
    // would overwrite the word still waiting at 201.
    for (i8 i = w_.words_used; i >= 1; --i) w_.identifiers(new_base + i) = w_.identifiers(old_base + i);
  }
  w_.MAXIND = capacity;
  return true;
}

bool PEDIGREE_SETUP::code_field(i8 k, i8& code, bool& is_new) {
  const i8 s = state.start[static_cast<std::size_t>(k)];
  if (!make_room_for_identifier()) return false;
  code = 0;
  is_new = false;
  const AIPACK_KEY& read = state.read_ahead[static_cast<std::size_t>(k)];
  std::string& text = state.field_text;
  // The key already holds what AIPACK needs, so copying the field is skipped and `field_text` may
  // still hold an earlier field. Upper-casing rules this path out, since the changed text has to
  // be written back to the line.
  if (read.key_mode == w_.IDWIDTH && !o_.uppercase) {
    // The key was read with the line's hints; the text stays as it is.
    const i8 before = state.errors;
    AIPACK(eh_, text, w_.identifiers, w_.words_used, w_.IDWIDTH, code, w_.MAXIND, w_.PEDIDX, w_.NAN_COUNT, is_new,
           state.errors, &w_.identifier_index, &read);
    state.invalid_integers += state.errors - before;
    return !eh_.terminate;
  }
  // The text runs from the field to the end of the line, not just to its blank, and is at least
  // one character long.
  const i8 last = std::max(std::min(length(), LINE_COLUMNS), s);
  text.assign(gd_.current_line, static_cast<std::size_t>(s - 1), static_cast<std::size_t>(last - s + 1));
  if (o_.uppercase) TO_UPPER_CASE(text);
  const i8 before = state.errors;
  AIPACK(eh_, text, w_.identifiers, w_.words_used, w_.IDWIDTH, code, w_.MAXIND, w_.PEDIDX, w_.NAN_COUNT, is_new,
         state.errors, &w_.identifier_index, &read);
  // Counts only the errors AIPACK added, apart from the order and group errors that also go into
  // `state.errors`; end_of_file uses it to tell whether names among integers were a cause.
  state.invalid_integers += state.errors - before;
  // As many characters are replaced as are written, so the line keeps its width and the starts of
  // the other fields stay right.
  gd_.current_line.replace(static_cast<std::size_t>(s - 1), text.size(), text);
  return !eh_.terminate;
}

void PEDIGREE_SETUP::hint_fields() {
  // Each field's key is read once, here, and in a large table each look-up's
  // first read is a cache miss: starting the three together lets them
  // overlap instead of following one another.
  for (AIPACK_KEY& key : state.read_ahead) key.key_mode = 0;
  // The keys are cleared before this return, because code_field would otherwise accept a key left
  // from the previous line.
  if (w_.identifier_index.slots.empty()) return;
  // Only the field up to its blank is read: a field AIPACK would change, or
  // whose key it would read otherwise, is left for AIPACK to read.
  std::string& text = state.hint_text;
  for (i8 k = 3; k >= 1; --k) {
    std::string_view field_text = field(state.start[static_cast<std::size_t>(k)]);
    if (o_.uppercase) {
      text.assign(field_text);
      TO_UPPER_CASE(text);
      field_text = text;
    }
    AIPACK_READ_AHEAD(field_text, w_.IDWIDTH, w_.identifier_index, state.scratch_text,
                      state.read_ahead[static_cast<std::size_t>(k)]);
  }
}

// Field k = 2 is the sire and k = 3 the dam, giving roles 1 and 2; role 0 is still open and 4
// means both, or a genetic group. False stops the reading.
bool PEDIGREE_SETUP::parent_rules(i8 k, i8 code, bool is_new) {
  const i8 s = state.start[static_cast<std::size_t>(k)];
  w_.ped(k, w_.LPED) = code;
  if (is_new) {
    if (w_.LPED <= w_.NGROUPS) {
      add(eh_,
          "Genetic groups not properly declared, parents of Genetic group names may not be specified except as "
          "\" 0 0\", number of genetic groups reset to " +
              i0(w_.LPED - 1),
          ETYPE_ERROR);
      // Records up to NGROUPS are group names and may not bring in new parents. If record 3 does
      // so with 5 groups declared, only records 1 and 2 stay groups.
      w_.NGROUPS = w_.LPED - 1;
    } else if (w_.NGROUPS >= 1) {
      add(eh_,
          "pedigree check: " + std::string(field(s)) + " must be assigned to a genetic group, line " +
              i0(line_number()) + " " + i0(k) + " " + i0(state.PEDROLE(code)) + " " + i0(code) + " " + i0(w_.LPED),
          ETYPE_NOTE);
      if (w_.PEDSTAT++ >= 10) return false;
    }
    // The parent's entry goes before the line's record.
    state.PEDROLE(w_.LPED) = static_cast<i2>(k - 1);
    // The new parent takes the line's place and the line's record moves up one, so that the parent
    // stands before its progeny. A new dam met at record 7 becomes entry 7 with role 2, and the
    // line goes on as record 8 with dam 7. Room must be made before the copy.
    ++w_.LPED;
    if (!grow(w_.LPED)) return false;
    for (i8 r = 1; r <= 3; ++r) {
      w_.ped(r, w_.LPED) = w_.ped(r, w_.LPED - 1);
      w_.ped(r, w_.LPED - 1) = 0;
    }
    state.PEDROLE(w_.LPED) = 0;
    if (o_.fgen_given) {
      w_.entry_fgen(w_.LPED - 1) = MISSING_VALUE;
      w_.entry_fgen(w_.LPED) = MISSING_VALUE;
    }
    return true;
  }
  // Code 0 is an unknown parent and has no role to check.
  if (code < 1 || w_.NAN_COUNT < 1) return true;
  i2& role = state.PEDROLE(code);
  if (role == 0) role = static_cast<i2>(k - 1);
  if (role == k - 1 || o_.mgs || role == 4) return true;
  // All conflicts are counted but only the first ten are described. Setting the role to 4
  // afterwards makes later uses of the entry return early, so it is counted once.
  if (state.conflicts++ < 10) {
    const std::string_view text = field(s);
    const std::size_t upto = static_cast<std::size_t>(std::min<i8>(state.start[3] + static_cast<i8>(text.size()), LINE_COLUMNS));
    add(eh_,
        "pedigree check: " + state.label[static_cast<std::size_t>(k - 1)] + " " + std::string(text) +
            " previously occurred as a " + state.label[static_cast<std::size_t>(k)] + ", now at line " +
            i0(line_number()) + ": " + trim(std::string_view(gd_.current_line).substr(0, upto)),
        ETYPE_NOTE);
  }
  role = 4;
  return true;
}

void PEDIGREE_SETUP::identity_rules(i8 code) {
  // The newest identifier has nothing recorded earlier to compare with here; a repeat of it is
  // left to repeat_rules.
  if (code < 1 || code >= w_.NAN_COUNT) return;
  const i8 L = w_.LPED;
  const i8 sire = w_.ped(PED_SIRE, L), dam = w_.ped(PED_DAM, L);
  const auto positions = [&] {
    return "ID positions:" + i0(code) + ", " + i0(sire) + ", " + i0(dam);
  };
  const auto out_of_order = [&](i4 id) {
    EHT_ADD_MESSAGE(eh_, {.message = "Pedigree is out of order, parents must appear before (above) their progeny,  "
                                     "try setting the pedigree sort option",
                          .etype = ETYPE_ERROR,
                          .id = id,
                          .unique = true});
  };
  // An entry first met as a parent gets its parents now, provided they have lower codes. Entry 3
  // accepts sire 1, while sire 5 would stand below its progeny and is out of order. repeat_rules
  // then finds both records equal and counts the line as a duplicate.
  if (w_.ped(PED_SIRE, code) == 0 && sire < code) {
    w_.ped(PED_SIRE, code) = sire;
  } else if (sire == 0 && dam == 0 && (w_.ped(PED_SIRE, code) != 0 || w_.ped(PED_DAM, code) != 0)) {
    // A line giving no parents does not erase those already known. Clearing `not_reported` keeps
    // repeat_rules from reporting the same line again.
    add(eh_, "keeping pedigree previously specified for " + line_text(), ETYPE_NOTE);
    state.not_reported = false;
  } else {
    out_of_order(1);
    if (state.errors++ < 19) {
      add(eh_, line_text(), ETYPE_ERROR);
      more(eh_, positions());
    }
    state.not_reported = false;
  }
  if (w_.ped(PED_DAM, code) == 0 && dam < code) {
    w_.ped(PED_DAM, code) = dam;
  } else if (sire == 0 && dam == 0) {
  } else {
    out_of_order(2);
    // If the sire was already reported, the flag is down and the line is neither counted nor
    // printed a second time.
    const bool flagged = state.not_reported;
    state.errors += flagged ? 1 : 0;
    state.not_reported = false;
    if (flagged && state.errors < 20) {
      add(eh_, line_text(), ETYPE_ERROR);
      more(eh_, positions());
    }
  }
}

// Runs once all three codes are known and decides what becomes of the provisional record. The
// group and sex checks come first because they need the record, which is given up at the end if
// the identity already has an entry.
bool PEDIGREE_SETUP::line_rules() {
  const i8 L = w_.LPED;
  const i8 code = state.identity_code;
  const i8 sire = w_.ped(PED_SIRE, L), dam = w_.ped(PED_DAM, L);
  if (w_.NGROUPS >= 1) {
    if (L > w_.NGROUPS && (sire == 0 || dam == 0)) {
      add(eh_, "invalid pedigree: " + line_head() + " [" + i0(code) + ", " + i0(sire) + ", " + i0(dam) + "]",
          ETYPE_NOTE);
      more(eh_, "individuals must have both parents identified unless they are Group identifiers");
      // One parent is 0 here, so equal parents means both are. With 2 groups declared, a third
      // record without parents becomes group 3; the same line later on is a problem counted in
      // PEDSTAT.
      if (L == w_.NGROUPS + 1 && sire == dam) {
        more(eh_, line_head() + " reassigned as a genetic group identifier");
        w_.NGROUPS = L;
      } else if (w_.PEDSTAT++ >= 10) {
        w_.PEDSTAT = L;
        return false;
      }
    } else if (L <= w_.NGROUPS && (sire != 0 || dam != 0)) {
      if (sire == 0 || dam == 0) {
        ++state.errors;
        more(eh_, line_head() + " has an invalid parentage");
      } else {
        more(eh_, line_head() + " reassigned as a non group identifier");
        // Two known parents show that the record is no group, so the groups end just before it.
        // With one parent only, neither reading fits and an error is counted.
        w_.NGROUPS = L - 1;
      }
    }
  }
  if (state.errors >= 11) {
    w_.PEDSTAT = L;
    add(eh_, "invalid identifiers in Pedigree: Not an integer(iwb), maybe use ALPHA qualifier", ETYPE_ERROR);
    return false;
  }
  if (L <= w_.NGROUPS) {
    // Role 4 lets a group appear as both sire and dam without a conflict in parent_rules.
    state.PEDROLE(L) = 4;
  } else if (state.identity_new) {
    state.PEDROLE(code) = static_cast<i2>(state.sex);
  } else if (code >= 1) {
    i2& role = state.PEDROLE(code);
    if (role == 0) role = static_cast<i2>(state.sex);
    else if (state.sex != 0 && role != state.sex && L < 100)
      add(eh_, "inconsistent Sex code: " + line_text(), ETYPE_NOTE);
  }
  // 2.5 is 0.5 away from a whole number and clears the flag, while 3 passes. The flag stays down
  // for the rest of the file and leads to one warning at the end, not to a stop.
  if (state.fgen_valid && state.fgen > FGEN_WHOLE_ABOVE && std::abs(state.fgen - std::nearbyint(state.fgen)) > 1e-8)
    state.fgen_valid = false;
  if (state.identity_new) {
    // The line's own fgen value stays with its entry (missing ones are
    // settled at the end of the file).
    if (o_.fgen_given) w_.entry_fgen(L) = state.fgen;
    return true;
  }
  // An entry first met as a parent takes the fgen value of its own line.
  if (o_.fgen_given && code >= 1 && w_.entry_fgen(code) == MISSING_VALUE) w_.entry_fgen(code) = state.fgen;
  bool go_on = true;
  if (code >= 1) go_on = repeat_rules(code);
  // The identity has its own entry, so the line's record is given back, but only after
  // repeat_rules has read the parents from it.
  --w_.LPED;
  return go_on;
}

// Compares the entry c with the line's provisional record. Equal parents are a repeat, parents
// missing on one side give way to the other, and two differing sets terminate the handler, since
// neither can be preferred.
bool PEDIGREE_SETUP::repeat_rules(i8 c) {
  const i8 L = w_.LPED;
  const i8 es = w_.ped(PED_SIRE, c), ed = w_.ped(PED_DAM, c);
  const i8 ls = w_.ped(PED_SIRE, L), ld = w_.ped(PED_DAM, L);
  if (es == ls && ed == ld) {
    if (!o_.repeat) ++state.duplicates;
    return true;
  }
  if (es == 0 && ed == 0) {
    w_.ped(PED_SIRE, c) = ls;
    w_.ped(PED_DAM, c) = ld;
    if (state.not_reported) add(eh_, "using pedigree line: " + line_head(), ETYPE_NOTE);
    more(eh_, "parents previously missing");
    return true;
  }
  if (ls == 0 && ld == 0) {
    if (state.not_reported) {
      add(eh_, "ignoring Pedigree line " + i0(L) + ": " + line_head(), ETYPE_NOTE);
      more(eh_, "parents previously give as " + i0(es) + ", " + i0(ed));
    }
    return true;
  }
  add(eh_, "pedigree line: " + line_head(), ETYPE_ERROR, true);
  more(eh_, "contradicts the parentage previously given, resolve the conflict and rerun");
  if (w_.PEDSTAT++ >= 100) w_.PEDSTAT = L;
  return false;
}

bool PEDIGREE_SETUP::process_line() {
  state.not_reported = true;
  hint_fields();
  for (bool restart = true; restart;) {
    restart = false;
    // Parents are coded before the individual so that new ones get lower entries. In a first line
    // "C A B", B becomes entry 1, A entry 2 and C entry 3, the place the record has moved to by
    // then.
    for (i8 k = 3; k >= 1; --k) {
      i8 code = 0;
      bool is_new = false;
      if (!code_field(k, code, is_new)) return false;
      if (w_.IDWIDTH == -5) {
        // The limit is 4, not 2, because the first line alone can bring LPED to 3 through two new
        // parents. The retain mark is saved first, as it moved up with the record.
        if (w_.LPED < 4) {
          // Names after all: the line is read again as names, as the first record.
          const i8 mark = w_.ped(PED_RETAIN, w_.LPED);
          for (i8 e = 1; e <= w_.LPED; ++e) {
            state.PEDROLE(e) = 0;
            if (o_.fgen_given) w_.entry_fgen(e) = MISSING_VALUE;
          }
          w_.LPED = 1;
          w_.ped(PED_RETAIN, 1) = mark;
          w_.ped(PED_SIRE, 1) = w_.ped(PED_DAM, 1) = 0;
          w_.IDWIDTH = 5;
          w_.NAN_COUNT = 0;
          w_.words_used = 0;
          w_.identifier_index = AIPACK_INDEX{};
          add(eh_, "ALPHA qualifier is required for AlphaNumeric pedigree names and is being invoked", ETYPE_NOTICE);
          restart = true;
          break;
        }
        // Too many entries have been coded as integers to start again, so the reading stops and
        // the user has to give the qualifier.
        w_.PEDSTAT = 1;
        add(eh_, "ALPHA qualifier is required for AlphaNumeric pedigree names", ETYPE_NOTICE);
        more(eh_, line_text());
        return false;
      }
      if (k > 1) {
        if (!parent_rules(k, code, is_new)) return false;
      } else {
        state.identity_code = code;
        state.identity_new = is_new;
        identity_rules(code);
      }
    }
  }
  return line_rules();
}

// ---------------------------------------------------------------------------
// The record loop and the end of the file

void PEDIGREE_SETUP::end_of_file(i8& method, i8& identifier_count) {
  // Drops the record that run had opened for a line that never came.
  --w_.LPED;
  identifier_count = w_.LPED;
  if (state.duplicates > 0)
    add(eh_,
        "there are " + i0(state.duplicates) +
            " duplicated pedigree lines including base animals used as parents before being declared",
        ETYPE_NOTE);
  // The identifier order is complete only after the finishing call.
  std::string blank(20, ' ');
  i8 code = 0, finish = -1;
  bool is_new = false;
  AIPACK(eh_, blank, w_.identifiers, w_.words_used, w_.IDWIDTH, code, w_.MAXIND, w_.PEDIDX, w_.NAN_COUNT, is_new,
         finish, &w_.identifier_index);
  if (eh_.terminate) return;
  if (state.conflicts >= 11 && !o_.mgs)
    add(eh_, i0(state.conflicts) + " individuals appear as both male and female parent", ETYPE_NOTE);
  if (state.conflicts > 0 && o_.xlink)
    add(eh_,
        "the use of the xlink option implies a fourth pedigree field; coding the Sex with the first individual a "
        "male",
        ETYPE_NOTE);
  if (state.errors > 0) {
    // Names met after the first lines of integer identifiers: the cause,
    // before the driver's closing error.
    if (state.invalid_integers > 0)
      add(eh_, "ALPHA qualifier is required for AlphaNumeric pedigree names", ETYPE_ERROR);
    // Returns before the sex codes and fgen levels are settled, so those are not to be used with
    // this status.
    w_.PEDSTAT = PEDSTAT_CONFLICTED;
    return;
  }
  // An entry without an fgen value of its own is a base line of the fgen
  // option's inbreeding when it has no parents, and is not inbred beyond
  // its parents otherwise.
  if (o_.fgen_given)
    for (i8 e = 1; e <= w_.NAN_COUNT; ++e)
      if (wp& level = w_.entry_fgen(e); level == MISSING_VALUE)
        level = w_.ped(PED_SIRE, e) == 0 && w_.ped(PED_DAM, e) == 0 ? o_.fgen : 0.0;
  if (state.conflicts > 0 && method == 4) {
    add(eh_, "Sargolazaei method does not work for plant type pedigrees, changing to Meuwissen method", ETYPE_NOTICE);
    // An entry used as both sire and dam rules method 4 out; the change reaches the caller through
    // the reference.
    method = 3;
  }
  if (!state.fgen_valid)
    add(eh_, "values in the fgen field of the pedigree should be integers or decimal values 0<f<1", ETYPE_WARNING);
  if (o_.xlink) {
    w_.SEXCODE.assign(static_cast<std::size_t>(w_.NAN_COUNT), 0);
    // The roles become the sex codes: 1 and 2 from the sex field or from use as a parent, and 4
    // for groups and for entries used both ways. They must be copied before PEDROLE is released.
    for (i8 e = 1; e <= w_.NAN_COUNT; ++e) w_.SEXCODE[static_cast<std::size_t>(e - 1)] = static_cast<i4>(state.PEDROLE(e));
  }
  state.PEDROLE.release();
}

// The order matters: the retain mark goes before it can be taken for a field, the CSV blanks
// before commas turn into blanks, and the sex field is read before fgen because both advance
// `scan`. A rejected line is passed over like a blank one.
PEDIGREE_LINE PEDIGREE_SETUP::take_line() {
  if (w_.LPED == 1) first_line_checks();
  retain_mark();
  if (o_.csv) csv_cleanup();
  separators_and_quotes();
  if (blank_line()) return PEDIGREE_LINE::passed_over;
  const PEDIGREE_FIELDS f = find_fields();
  if (f == PEDIGREE_FIELDS::stop || eh_.terminate) return PEDIGREE_LINE::stop;
  if (f != PEDIGREE_FIELDS::found) return PEDIGREE_LINE::passed_over;
  if (o_.xlink) {
    L_XLINK_SEX_CODE();
    if (eh_.terminate) return PEDIGREE_LINE::stop;
  }
  if (o_.fgen_given) {
    read_fgen();
    if (eh_.terminate) return PEDIGREE_LINE::stop;
  }
  return process_line() ? PEDIGREE_LINE::taken : PEDIGREE_LINE::stop;
}

// One record is kept open ahead of the line being read, and a new one is opened only after a line
// was taken. The closing steps run only at the end of the file; the other returns leave `method`
// and `identifier_count` as they came.
void PEDIGREE_SETUP::run(i8& method, i8& identifier_count) {
  i4 unit = o_.unit;
  i8 eof = 0, lines = 0;
  if (!open_record()) return;
  for (;;) {
    // The rest of a record longer than a reader piece is no pedigree line.
    while (gd_.more_pending && eof == 0) {
      GTLINE(eh_, o_.echo, gd_, unit, o_.path, eof);
      if (eh_.terminate) return;
    }
    // Skipped when the loop above already reached the end, so that the file is not read beyond it.
    if (eof == 0) GTLINE(eh_, o_.echo, gd_, unit, o_.path, eof);
    if (eh_.terminate) return;
    if (eof != 0) {
      end_of_file(method, identifier_count);
      return;
    }
    if (o_.progress && ++lines % PEDIGREE_PROGRESS_LINES == 0) {
      o_.progress(eh_, " Read Pedigree " + std::to_string(lines) + " " + std::string(trim_view(gd_.current_line)));
      if (eh_.terminate) return;
    }
    switch (take_line()) {
      case PEDIGREE_LINE::stop: return;
      case PEDIGREE_LINE::passed_over: break;
      case PEDIGREE_LINE::taken:
        if (!open_record()) return;
        break;
    }
  }
}

void L_AIPEDM_SETUP_PED(ERROR_HANDLER& eh, const PEDIGREE_SETUP_OPTIONS& o, PEDIGREE_WORK_DATA& w, GTLINE_DATA& gd,
                        i8& method, i8& identifier_count) {
  MIV_ROUTINE(eh, "L_AIPEDM_SETUP_PED");
  PEDIGREE_SETUP s(eh, o, w, gd);
  if (!s.start(w.NGROUPS)) return;
  s.run(method, identifier_count);
}

}  // namespace miv
