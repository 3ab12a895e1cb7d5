// Holds GETMBF, L_CHKMBFORD, L_SPSMBF (declared in job/definitions/covariate_files.hpp).

#include "job/definitions/covariate_files.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/free_format.hpp"
#include "core/text/value_to_text.hpp"
#include "job/statements/line_reader.hpp"
#include "job/statements/numeric_field_scan.hpp"
#include "job/statements/qualifiers.hpp"
#include "job/statements/read_value_list.hpp"
#include "job/statements/statement_files.hpp"
#include "job/vocabulary/term_kinds.hpp"

namespace miv {

namespace {

// Starting size in reals; record_step grows the table as records come in.
constexpr i8 FIRST_TABLE_ROOM = 10000;
constexpr std::size_t RECODE_ROOM = 200;
constexpr std::size_t LAST_NAME_COLUMN = 199;
constexpr std::size_t LONG_LINE = 4096 - 24;  // a first line reaching past this is too long
constexpr i8 MAX_BINARY_FIELDS = 50000;
// L_SPSMBF compares one and the same error counter with this limit and with MAX_ORDER_ERRORS, so
// key, size and order errors add up.
constexpr i8 MAX_KEY_ERRORS = 10;
constexpr i8 MAX_ORDER_ERRORS = 12;

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// Column c (1-based) of the text, a blank beyond its end.
char column(std::string_view text, std::size_t c) { return c >= 1 && c <= text.size() ? text[c - 1] : ' '; }

// One real read free format from the whole of `text`; false when it does not read.
bool read_real(std::string_view text, wp& value) { return free_format_read_text(text, {value}) == IO_OK; }

enum class FILE_KIND { text, single_binary, double_binary };

// Both texts have the same length, which read_alpha_recodes enforces, so a recode does not shift
// the columns of a line.
struct ALPHA_PAIR {
  std::string old_text;
  std::string new_text;
};

// The statement's settings and recodes, and the reading of one file.
class MBF_READER {
 public:
  // Results go straight into the caller's variables through the references, so a reading that
  // stops half way can leave some of them set.
  MBF_READER(ERROR_HANDLER& eh, STATEMENT_MODEL& m, fvector<wp>& values, fvector<i8>& index, std::string_view name,
             std::span<i8> inter, std::string& text, i8& nval, i8& nrec, i8 brief, i8& failed)
      : eh_(eh), m_(m), values_(values), index_(index), name_(trim(name)), inter_(inter), text_(text),
        nval_(nval), nrec_(nrec), brief_(brief), failed_(failed) {}

  void run();

 private:
  bool read_settings();
  bool read_recodes();
  bool read_alpha_recodes(std::string_view list);
  bool read_numeric_recodes(std::size_t first, std::size_t& end);
  void apply_alpha_recodes(std::string& line) const;
  bool open_file();
  void read_dense();
  bool first_text_record(std::vector<wp>& fields);
  bool first_binary_record(std::vector<wp>& fields);
  // "end" means that no further record comes and is no error; "failed" goes with errored_, failed_
  // or a terminated handler.
  enum class LINE { read, end, failed };
  LINE next_text_line(std::string& line);
  LINE next_record(std::vector<wp>& fields);
  bool read_fields_one_by_one(std::vector<wp>& fields);
  bool record_step(const std::vector<wp>& fields);
  void end_of_data();

  ERROR_HANDLER& eh_;
  STATEMENT_MODEL& m_;
  fvector<wp>& values_;
  fvector<i8>& index_;
  std::string name_;
  std::span<i8> inter_;
  std::string& text_;
  i8& nval_;
  i8& nrec_;
  i8 brief_;
  i8& failed_;

  i8 skip_ = 0, key_ = 0, no_key_ = 0, mapping_ = 0, first_ = 0, relative_first_ = 0, sparse_ = 0;
  // K_ is the field of the key, 0 when the records have none, and F_ the field of the first value.
  // nfields_ counts the fields taken from a record, up to the last value.
  i8 K_ = 0, F_ = 0, nfields_ = 0;
  std::vector<ALPHA_PAIR> alpha_;
  std::vector<wp> numeric_;  // old1, new1, old2, new2, ...
  std::string file_;
  FILE_KIND kind_ = FILE_KIND::text;
  UNIT_CLOSER unit_;
  fvector<wp> table_;  // the records, nval + 1 reals each
  i8 pos_ = 1;         // position of the current record's key in table_
  // Followed over all records, but needed only for the level count of !FAC.
  wp largest_ = -1e10;
  bool errored_ = false;  // a line, key or order error was recorded
};

// Settings and recodes have to be taken from text_ before open_file, which puts the file name in
// its place. When one of these three steps gives false, the results stay empty and the reason is
// in failed_ or in the handler.
void MBF_READER::run() {
  failed_ = 0;
  nval_ = 0;
  nrec_ = 0;
  values_.release();
  index_.release();
  if (!read_settings() || !read_recodes() || !open_file()) return;

  // The skip count works on lines, so it is not applied to a binary file.
  if (kind_ == FILE_KIND::text) {
    for (i8 i = 1; i <= skip_; ++i) {
      if (UNIT_SKIP_LINE(unit_.unit) != IOSTAT_OK) {
        // The file ends among the lines to skip: it holds no records.
        skip_ = -1;
        break;
      }
    }
  }

  // !FAC takes one value per record, whatever inter_[3] asked for. Otherwise a count below 1
  // leaves nval_ at 0, and the first record decides it.
  if (mapping_ > 0) {
    nval_ = 1;
    inter_[3] = 1;
  } else {
    nval_ = inter_[3] >= 1 ? inter_[3] : 0;
  }
  if (sparse_ > 0) {
    // A sparse row does not show how many columns there are, so the count has to be declared.
    if (nval_ == 0) {
      failed_ = 1;
      return;
    }
    i8 success = 0;
    L_SPSMBF(eh_, unit_.unit, file_, nrec_, nval_, index_, values_, success);
    if (eh_.terminate) return;
    // L_SPSMBF can refuse a file without ending the run, so its result is turned into failed_
    // here.
    if (success == 0) {
      failed_ = 1;
    } else {
      inter_[0] = TERM_KIND_MDZ;
    }
    return;
  }
  read_dense();
}

bool MBF_READER::read_settings() {
  struct SETTING {
    std::string_view names;
    i8 length;
    i8 bare;
    i8* value;
  };
  const SETTING settings[] = {{"!SK!sk", 3, 1, &skip_},      {"!KEY!key", 4, 1, &key_}, {"!NOK!nok", 4, 1, &no_key_},
                              {"!FAC!fac", 4, 1, &mapping_}, {"!F!f", 2, 2, &first_},   {"!RF!rf", 3, 2, &relative_first_},
                              {"!SP!sp", 3, 1, &sparse_}};
  for (const SETTING& s : settings) {
    *s.value = MI_OPTION_FULL(eh_, m_, text_, s.names, s.length, s.bare);
    if (eh_.terminate) return false;
  }
  // Without !KEY and !NOK the key is field 1; !NOK alone gives K_ = 0.
  K_ = key_ != 0 || no_key_ != 0 ? key_ : 1;
  // !KEY 2 with !RF 2 puts the first value at field 4. Without !RF the values start at !F but
  // never before the field after the key, so !KEY 3 with !F 2 also gives 4.
  F_ = relative_first_ > 0 ? K_ + relative_first_ : std::max(first_, K_ + 1);
  return true;
}

// !REC and its list: alphabetic pairs OLD=NEW;... or numeric pairs
// old=new;..., blanked from the text with the blank that ends them.
bool MBF_READER::read_recodes() {
  // find counts from 0, so the four characters take columns at + 1 to at + 4, and the scan begins
  // at the one after them.
  const std::size_t at = text_.find("!REC");
  if (at == std::string::npos) return true;
  // Column numbers from here on are 1-based.
  std::size_t c = at + 5;
  while (column(text_, c) != ' ') ++c;  // "!RECODE" is accepted
  bool all_blank = true;
  // Eleven blanks in a row mean that there is no list. The test also bounds the skip of blanks
  // below, which would not end on a text without a list, because column() gives blanks past the
  // end.
  for (std::size_t k = c; k <= c + 10; ++k) all_blank = all_blank && column(text_, k) == ' ';
  if (all_blank) {
    failed_ = 1;
    return false;
  }
  while (column(text_, c) == ' ') ++c;
  const std::size_t p = c;
  std::size_t end = p;  // the blank that ends the list
  // Digits, signs and points have codes below 64 and letters above it, so the first character
  // decides the kind of the list.
  if (static_cast<unsigned char>(column(text_, p)) > 64) {
    while (column(text_, end) != ' ') ++end;
    if (end - p >= RECODE_ROOM) {
      failed_ = 1;
      return false;
    }
    if (!read_alpha_recodes(std::string_view(text_).substr(p - 1, end - p))) return false;
  } else if (!read_numeric_recodes(p, end)) {
    return false;
  }
  // The closing blank may be one that column() gave past the end, so the blanking stops at the
  // size of the text.
  const std::size_t last = std::min(end, text_.size());
  for (std::size_t k = at + 1; k <= last; ++k) text_[k - 1] = ' ';
  return true;
}

// In AB=CD;E=F the first = is at index 2, so NEW must end at index 5, where the ; stands. The next
// pair starts at 6 and ends at 9, the size of the list, which closes it.
bool MBF_READER::read_alpha_recodes(std::string_view list) {
  std::size_t c = 0;
  while (c < list.size()) {
    const std::size_t eq = list.find('=', c);
    const std::size_t old_length = eq == std::string_view::npos ? 0 : eq - c;
    // Without a = the sum wraps round, but old_length is 0 then and the pair is refused before
    // "after" is used.
    const std::size_t after = eq + 1 + old_length;  // the character after NEW
    if (old_length == 0 || after > list.size() || (after < list.size() && list[after] != ';')) {
      EHT_ADD_MESSAGE(eh_, {.message = "issue in alpha !MBF !RECODE string: OLD=NEW, NEW string must be same length "
                                       "as OLD string",
                            .ecode = ehc_invalid_input});
      return false;
    }
    alpha_.push_back({std::string(list.substr(c, old_length)), std::string(list.substr(eq + 1, old_length))});
    c = after + 1;
  }
  return true;
}

// Numeric pairs from column `first`; `end` receives the column of the blank
// that ends the list.  A value that is not a number fails the statement.
bool MBF_READER::read_numeric_recodes(std::size_t first, std::size_t& end) {
  // For 1=2;3=4 the first turn stores 1 and 2 and goes on behind the semicolon; the second meets a
  // blank and ends the list. A semicolon with nothing behind it is refused, since the next turn
  // finds no =.
  std::size_t c = first;
  for (;;) {
    std::size_t eq = c;
    while (column(text_, eq) != '=' && column(text_, eq) != ' ') ++eq;
    std::size_t stop = eq;
    while (column(text_, stop) != ';' && column(text_, stop) != ' ') ++stop;
    wp old_value = 0.0, new_value = 0.0;
    const std::string_view all(text_);
    // eq and stop can lie past the text, so the piece is cut to it; an empty range gives an empty
    // view.
    const auto piece = [&](std::size_t from, std::size_t to) {  // columns from ... to - 1
      return from < to && from <= all.size() ? all.substr(from - 1, std::min(to, all.size() + 1) - from)
                                             : std::string_view{};
    };
    if (column(text_, eq) != '=' || !read_real(piece(c, eq), old_value) ||
        !read_real(piece(eq + 1, stop), new_value)) {
      failed_ = 1;
      return false;
    }
    numeric_.push_back(old_value);
    numeric_.push_back(new_value);
    if (column(text_, stop) == ' ') {
      end = stop;
      return true;
    }
    c = stop + 1;
  }
}

// Every occurrence of each OLD becomes its NEW, pair by pair; the search
// goes on after the replaced text, so a NEW that holds its OLD ends.
void MBF_READER::apply_alpha_recodes(std::string& line) const {
  // Each pair works on the result of the pairs before it: A=B;B=C turns an A into C.
  for (const ALPHA_PAIR& p : alpha_) {
    std::size_t at = line.find(p.old_text);
    while (at != std::string::npos) {
      line.replace(at, p.old_text.size(), p.new_text);
      at = line.find(p.old_text, at + p.new_text.size());
    }
  }
}

bool MBF_READER::open_file() {
  bool blank = true;
  // The file name is looked for from column 12 on; a statement blank from there to column 199
  // names no file.
  for (std::size_t c = 12; c <= LAST_NAME_COLUMN; ++c) blank = blank && column(text_, c) == ' ';
  if (blank) {
    failed_ = 1;
    return false;
  }
  std::string padded = text_;
  // The added blanks give a name that runs up to the last column the three blanks that end it.
  if (padded.size() < LAST_NAME_COLUMN + 3) padded.resize(LAST_NAME_COLUMN + 3, ' ');
  file_ = NAME_BEFORE_THREE_BLANKS(padded, 12);
  // A quoted name loses its first and last characters; a lone quote leaves an empty name, which
  // fails below.
  if (!file_.empty() && (file_.front() == '\'' || file_.front() == '"')) {
    file_ = file_.size() >= 2 ? file_.substr(1, file_.size() - 2) : std::string();
  }
  // The ending decides how the records are read, and its case counts: a name ending in .BIN is
  // read as text.
  const std::string_view tail = file_.size() >= 4 ? std::string_view(file_).substr(file_.size() - 4) : "";
  kind_ = tail == ".bin" ? FILE_KIND::single_binary : tail == ".dbl" ? FILE_KIND::double_binary : FILE_KIND::text;
  // From here on text_ holds the file name and later the line just read, which the error messages
  // quote.
  text_ = file_;
  if (kind_ != FILE_KIND::text) {
    EHT_ADD_MESSAGE(eh_, {.message = file_ + (kind_ == FILE_KIND::single_binary ? " assumed SP binary"
                                                                               : " assumed DP binary"),
                          .etype = ETYPE_NOTE, .routine = "GETMBF"});
  }
  const i8 status =
      kind_ == FILE_KIND::text
          ? UNIT_OPEN_NEW(unit_.unit, {.file = file_, .form = "formatted", .action = "read", .status = "old"})
          : UNIT_OPEN_NEW(unit_.unit, {.file = file_, .form = "unformatted", .access = "sequential",
                                       .action = "read", .status = "old"});
  // An empty name counts as a failure whatever the open gave back.
  if (file_.empty() || status != IOSTAT_OK) {
    failed_ = 1;
    return false;
  }
  return true;
}

// The next line that is not blank, read whole, with the alphabetic recodes
// applied; it becomes the statement text (with 20 blanks after it).
MBF_READER::LINE MBF_READER::next_text_line(std::string& line) {
  // Blank lines are passed over. The line is handed back as it was read; first_text_record and
  // next_record apply the recodes to it and copy it to text_.
  for (;;) {
    const i8 status = UNIT_READ_LINE(unit_.unit, line);
    if (status == IOSTAT_END) return LINE::end;
    if (status != IOSTAT_OK) {
      EHT_ADD_MESSAGE(eh_, {.message = "bad data values found when reading MBF file line: " + trim(line),
                            .ecode = ehc_invalid_input});
      errored_ = true;
      return LINE::failed;
    }
    if (!is_blank(line)) break;
  }
  return LINE::read;
}

void MBF_READER::read_dense() {
  REALLOCATE_REAL_WP_1D(eh_, table_, {.new_size = FIRST_TABLE_ROOM, .fill = 0.0});
  if (eh_.terminate) return;
  table_(1) = 1.0;
  std::vector<wp> fields;
  bool more = true;
  // With values from field 2 on and nval_ = 3, a record has to give the fields 1 to 4.
  if (nval_ > 0) nfields_ = F_ + nval_ - 1;
  if (skip_ < 0) {
    more = false;
  } else if (nval_ == 0) {
    const bool first = kind_ == FILE_KIND::text ? first_text_record(fields) : first_binary_record(fields);
    if (eh_.terminate || failed_ != 0) return;
    more = first && record_step(fields);
    // errored_ tells data errors from the others: a data error ends the reading, but end_of_data
    // still runs its checks on the records read so far, while another terminating error returns at
    // once.
    if (eh_.terminate && !errored_) return;
  }
  while (more) {
    const LINE r = next_record(fields);
    if (eh_.terminate && !errored_) return;
    if (failed_ != 0) return;
    more = r == LINE::read && record_step(fields);
    if (eh_.terminate && !errored_) return;
  }
  end_of_data();
}

// The first text line decides nval: its fields, read one by one.  False
// when the file yields no records.
bool MBF_READER::first_text_record(std::vector<wp>& fields) {
  std::string line;
  const LINE r = next_text_line(line);
  if (r != LINE::read) return false;
  // This gives only a warning, and false without failed_ makes the file count as one without
  // records.
  if (len_trim(line) > LONG_LINE) {
    EHT_ADD_MESSAGE(eh_, {.message = "Failed to read MBF input file; line \"" + trim(line.substr(0, 20)) +
                                     "...] is too long, convert file to binary",
                          .etype = ETYPE_WARNING, .routine = "GETMBF"});
    return false;
  }
  apply_alpha_recodes(line);
  i8 missing = 0, invalid = 0;
  std::size_t last_end = 0;
  fields.clear();
  std::size_t c = 0;
  const auto separator = [](char ch) { return ch == ' ' || ch == ',' || ch == '\t'; };
  while (c < line.size()) {
    while (c < line.size() && separator(line[c])) ++c;
    if (c >= line.size()) break;
    std::size_t e = c;
    while (e < line.size() && !separator(line[e])) ++e;
    wp v = MISSING_VALUE;
    // NA and * are looked at only when the field does not read as a number. The "* " put in for NA
    // is as long as NA, so e and last_end still fit the line.
    if (!read_real(std::string_view(line).substr(c, e - c), v)) {
      v = MISSING_VALUE;
      if (line.compare(c, 2, "NA") == 0) {
        line.replace(c, 2, "* ");
        ++missing;
      } else if (line[c] == '*') {
        ++missing;
      } else {
        ++invalid;
      }
    }
    fields.push_back(v);
    last_end = e;
    c = e;
  }
  text_ = line + std::string(20, ' ');
  if (invalid > 0) {
    EHT_ADD_MESSAGE(eh_, {.message = "failed to properly read first data line in MBF file, there were " + i0(missing) +
                                     " missing values and " + i0(invalid) + " characters which are INVALID in:",
                          .ecode = ehc_invalid_input});
    EHT_ADD_MESSAGE(eh_, {.message = line.substr(0, std::min<std::size_t>(last_end, 100)),
                          .etype = ETYPE_CONTINUATION});
    failed_ = 1;
    return false;
  }
  // Six fields with F_ = 2 give five values; a line that ends before field F_ gives less than 1
  // and fails.
  nval_ = static_cast<i8>(fields.size()) - F_ + 1;
  if (nval_ < 1) {
    failed_ = 1;
    return false;
  }
  inter_[3] = nval_;
  nfields_ = F_ + nval_ - 1;
  return true;
}

// The first binary record decides nval from its length.  False when the
// file yields no records.
bool MBF_READER::first_binary_record(std::vector<wp>& fields) {
  const std::size_t size = kind_ == FILE_KIND::single_binary ? sizeof(sp) : sizeof(wp);
  i8 bytes = 0;
  const i8 status = UNIT_NEXT_RECORD_LENGTH(unit_.unit, bytes);
  if (status == IOSTAT_END) return false;  // an empty file has no records
  if (status != IOSTAT_OK) {
    failed_ = 1;
    return false;
  }
  // A record of 40 bytes in doubles has 5 fields, which with F_ = 2 gives four values.
  const i8 n = bytes / static_cast<i8>(size);
  if (n > MAX_BINARY_FIELDS) {
    EHT_ADD_MESSAGE(eh_, {.message = "Failed to read MBF input: too many fields (max 50000)",
                          .etype = ETYPE_WARNING, .routine = "GETMBF"});
    return false;
  }
  nval_ = n - F_ + 1;
  if (nval_ < 1) {
    failed_ = 1;
    return false;
  }
  inter_[3] = nval_;
  // Set before the call below, which sizes its buffer by nfields_.
  nfields_ = n;
  return next_record(fields) == LINE::read;
}

// The next record's first nfields fields.
MBF_READER::LINE MBF_READER::next_record(std::vector<wp>& fields) {
  fields.assign(static_cast<std::size_t>(nfields_), 0.0);
  if (kind_ != FILE_KIND::text) {
    i8 status = IOSTAT_OK;
    if (kind_ == FILE_KIND::double_binary) {
      status = UNIT_READ_RECORD(unit_.unit, fields.data(), fields.size() * sizeof(wp));
    } else {
      // fields holds doubles, so single-precision records need a buffer of their own width before
      // they are widened.
      std::vector<sp> single(fields.size());
      status = UNIT_READ_RECORD(unit_.unit, single.data(), single.size() * sizeof(sp));
      std::copy(single.begin(), single.end(), fields.begin());
    }
    // A record shorter than the fields wanted ends the data just as the end of the file does,
    // without an error.
    if (status == IOSTAT_END || status == IOERR_SHORT_RECORD) return LINE::end;
    if (status != IOSTAT_OK) {
      failed_ = 1;  // framing other than 4-byte record lengths
      return LINE::failed;
    }
    return LINE::read;
  }

  std::string line;
  const LINE r = next_text_line(line);
  if (r != LINE::read) return r;
  apply_alpha_recodes(line);
  text_ = line + std::string(20, ' ');
  // One mark anywhere in the line, even behind the last field wanted, sends it to the
  // field-by-field reading, which can set MISSING_VALUE.
  if (line.find("NA") != std::string::npos || line.find('*') != std::string::npos) {
    return read_fields_one_by_one(fields) ? LINE::read : LINE::failed;
  }
  // The targets refer to the elements of fields, so fields must keep its size until the read is
  // done.
  std::vector<READ_TARGET> targets;
  targets.reserve(fields.size());
  for (wp& f : fields) targets.emplace_back(f);
  if (free_format_read_text(line, targets) != IO_OK) {
    EHT_ADD_MESSAGE(eh_, {.message = "Failed to read MBF file line " + trim(line.substr(0, 20)), .ecode = ehc_invalid_input,
                          .routine = "GETMBF", .id = 1});
    errored_ = true;
    return LINE::failed;
  }
  return LINE::read;
}

// A line holding "NA" or "*": the fields one by one from the statement text.
bool MBF_READER::read_fields_one_by_one(std::vector<wp>& fields) {
  const i8 length = static_cast<i8>(text_.size());
  // Each turn moves on one column before it looks. After NA in columns 1 and 2, c is 3, the
  // separator, and the next turn starts at column 4.
  i8 c = 0;
  for (wp& field : fields) {
    for (;;) {
      ++c;
      const char ch = column(text_, static_cast<std::size_t>(c));
      // Separators only part the fields: two commas in a row do not make an empty one.
      if (ch == '\t' || ch == ',') continue;
      if (ch == ' ') {
        // The bound is tested first, because substr throws when its start lies beyond the end.
        if (c > length || is_blank(std::string_view(text_).substr(static_cast<std::size_t>(c - 1)))) {
          EHT_ADD_MESSAGE(eh_, {.message = "Failed to read MBF file line " + trim(text_.substr(0, 20)),
                                .ecode = ehc_invalid_input, .routine = "GETMBF", .id = 2});
          errored_ = true;
          return false;
        }
        continue;
      }
      if (text_.compare(static_cast<std::size_t>(c - 1), 2, "NA") == 0) {
        field = MISSING_VALUE;
        c += 2;
      } else if (ch == '*') {
        field = MISSING_VALUE;
        c += 1;
      } else {
        i8 whole = 0;
        MI_ININTR(eh_, text_, c, whole, field, length);
        if (eh_.terminate) return false;
      }
      break;
    }
  }
  return true;
}

// The key and values of one record into the table; false when its key is missing.
bool MBF_READER::record_step(const std::vector<wp>& fields) {
  // A record takes one place for the key and one per value. With nval_ = 3 the first has its key
  // at 1 and its values at 2 to 4, and the second starts at 5.
  const i8 width = nval_ + 1;
  REALLOCATE_REAL_WP_1D(eh_, table_, {.new_size = pos_ + width - 1, .keep = true, .exact = false, .fill = 0.0});
  if (eh_.terminate) return false;
  const auto field = [&](i8 f) { return fields[static_cast<std::size_t>(f - 1)]; };
  // Without a key field the record number serves as the key, counted from 1.
  table_(pos_) = K_ > 0 ? field(K_) : static_cast<wp>(nrec_ + 1);
  for (i8 j = 1; j <= nval_; ++j) {
    wp v = field(F_ + j - 1);
    // The recodes chain: with 1=2;2=3 a value of 1 ends as 3. They leave the key alone, while the
    // alphabetic recodes work on the whole line.
    for (std::size_t p = 0; p + 1 < numeric_.size(); p += 2) {
      if (v == numeric_[p]) v = numeric_[p + 1];
    }
    table_(pos_ + j) = v;
  }
  nrec_ += 1;
  if (table_(pos_) == MISSING_VALUE) {
    EHT_ADD_MESSAGE(eh_, {.message = "missing value not permitted in KEY field, record " + i0(nrec_ + 1) + ": " +
                                     trim(text_),
                          .ecode = ehc_invalid_input});
    errored_ = true;
    return false;
  }
  for (i8 j = 1; j <= nval_; ++j) largest_ = std::max(largest_, table_(pos_ + j));
  pos_ += width;
  return true;
}

void MBF_READER::end_of_data() {
  const i8 width = nval_ + 1;
  if (brief_ == 0) {
    EHT_ADD_MESSAGE(eh_, {.message = "MBF factor " + name_ + ", " + i0(nrec_) + " of " + i0(nval_) + " fields",
                          .etype = ETYPE_NOTE});
  }
  i8 missing = 0;
  for (i8 r = 0; r < nrec_; ++r) {
    // r counts from 0, so record r has its key at r * width + 1 and value j in the j-th place
    // behind it.
    for (i8 j = 1; j <= nval_; ++j) missing += table_(r * width + 1 + j) == MISSING_VALUE ? 1 : 0;
  }
  // The values are only counted here; MISSING_VALUE stays in the table and is copied to values_ as
  // it is.
  if (missing > 0) {
    EHT_ADD_MESSAGE(eh_, {.message = "the " + i0(missing) + " missing values in " + name_ +
                                     " which will be treated as ZEROs",
                          .etype = ETYPE_NOTICE});
  }
  std::vector<i8> order;
  const i8 read = nrec_;
  L_CHKMBFORD(eh_, std::span<const wp>(table_.data(), static_cast<std::size_t>(read * width)), width, nrec_, order);
  // After a data error values_ stays empty; the checks above have run by then for their messages.
  if (eh_.terminate || errored_) return;

  REALLOCATE_REAL_WP_1D(eh_, values_, {.new_size = nrec_ * width, .fill = 0.0});
  if (eh_.terminate) return;
  // The kept records, each moved once, into the table column by column.
  for (i8 r = 0; r < nrec_; ++r) {
    const wp* record = table_.data() + order[static_cast<std::size_t>(r)] * width;
    // The keys come first, then one column per value: three records with one value each put the
    // keys at 1 to 3 and the values at 4 to 6.
    for (i8 j = 0; j < width; ++j) values_(1 + r + j * nrec_) = record[j];
  }
  if (mapping_ > 0) {
    inter_[0] = TERM_KIND_MDF;
    // The stored table has a single value column, yet nval_ becomes the number of levels: a
    // largest value of 12 gives 12.
    nval_ = static_cast<i8>(std::trunc(largest_));
  }
  REALLOCATE_INTEGER_I8B_1D_OUT(eh_, index_, 0);
}

// True when a sorts before b; a NaN key sorts last.
bool key_before(wp a, wp b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

}  // namespace

// order receives record numbers from 0, sorted by key with one per key, and nrow falls to their
// count. Keys 3 1 3 2 sort to the records 1 3 0 2; record 2 repeats the key of record 0, so 1 3 0
// stays and nrow becomes 3.
void L_CHKMBFORD(ERROR_HANDLER& eh, std::span<const wp> table, i8 ncol, i8& nrow, std::vector<i8>& order) {
  MIV_ROUTINE(eh, "GETMBF:L_CHKMBFORD");
  const auto key = [&](i8 r) { return table[static_cast<std::size_t>(r * ncol)]; };
  order.resize(static_cast<std::size_t>(nrow));
  std::iota(order.begin(), order.end(), i8{0});
  // The sort is stable, so the record read first is kept among equal keys. key_before places NaN
  // last, because a plain < would not give the strict ordering that the sort requires.
  std::stable_sort(order.begin(), order.end(), [&](i8 a, i8 b) { return key_before(key(a), key(b)); });
  // Every record but the first of a run of equal keys repeats a key placed before it.
  std::vector<char> repeated(static_cast<std::size_t>(nrow), 0);
  std::size_t kept = 0;
  for (std::size_t s = 0; s < order.size(); ++s) {
    // kept does not run ahead of s, so order can be packed in place. NaN keys are not equal to one
    // another, so none of them counts as repeated.
    if (s > 0 && key(order[s]) == key(order[kept - 1])) {
      repeated[static_cast<std::size_t>(order[s])] = 1;
    } else {
      order[kept++] = order[s];
    }
  }
  order.resize(kept);
  // Runs over the records as read and not by key, so the messages follow the order of the file.
  for (i8 r = 0; r < nrow; ++r) {
    if (repeated[static_cast<std::size_t>(r)] != 0) {
      EHT_ADD_MESSAGE(eh, {.message = "duplicated data in MBF file dropped, KEY: " +
                                      REAL_WP_TO_STRING(key(r), std::nullopt, true),
                           .ecode = ehc_invalid_input});
    }
  }
  nrow = static_cast<i8>(kept);
}

// Flattens the rows into work, then builds index and values from it. The rows "5 2 1.5" and "7 1 4
// 3 2.5", each a key followed by column and value pairs, become 0 5 2 1.5 0 7 1 4 3 2.5, with a 0
// in front of each row; then NR = 2 and A = 10.
void L_SPSMBF(ERROR_HANDLER& eh, i4 unit, std::string_view path, i8& NR, i8 n, fvector<i8>& index,
              fvector<wp>& values, i8& success) {
  MIV_ROUTINE(eh, "GETMBF:L_SPSMBF");
  success = 0;
  index.release();
  values.release();
  // A key and n pairs take 2n + 1 places, so a full row fits.
  const i8 room = 2 * n + 6;  // values taken from one line
  fvector<wp> work;
  REALLOCATE_REAL_WP_1D(eh, work, {.new_size = 40 * n + 140, .fill = 0.0});
  if (eh.terminate) return;
  REALLOCATE_REAL_WP_1D(eh, values, {.new_size = 20 * n, .fill = 0.0});
  if (eh.terminate) return;

  i8 errors = 0, A = 0;
  NR = 0;
  GTLINE_DATA state;
  for (;;) {
    work(A + 1) = 0.0;
    i8 end_of_file = 0;
    GTLINE(eh, false, state, unit, path, end_of_file);
    if (eh.terminate) return;
    if (end_of_file != 0) break;
    // Room for the marker, the line's values and the next marker.
    REALLOCATE_REAL_WP_1D(eh, work, {.new_size = A + room + 2, .keep = true, .exact = false, .fill = 0.0});
    if (eh.terminate) return;
    i8 position = 0, m = 0, list_flag = 0;
    READ_VALUE_LIST(eh, {.gd = state, .unit = unit, .path = path}, position,
                    std::span<wp>(&work(A + 2), static_cast<std::size_t>(room)), m, true, list_flag);
    if (eh.terminate) return;
    // A list that does not read, or a column without its value, would shift
    // the pairing of every later row: the file is refused at that line.
    if (list_flag != 0 || m % 2 == 0) {
      success = 0;
      return;
    }
    NR += 1;
    REALLOCATE_REAL_WP_1D(eh, values, {.new_size = NR, .keep = true, .exact = false, .fill = 0.0});
    if (eh.terminate) return;
    values(NR) = work(A + 2);
    // Written with a negation so that a NaN key counts as out of order, as a repeated one does.
    // Ten such keys are counted without a message, and the next one ends the reading.
    if (NR > 1 && !(values(NR - 1) < values(NR))) {
      if (errors >= MAX_KEY_ERRORS) {
        success = 0;
        return;
      }
      ++errors;
    }
    // m is odd, so a row with its marker fills an even number of places, which the walk in steps
    // of two below relies on.
    A += m + 1;
    // A file without rows does not get here, so success stays 0 for it.
    success = A;
  }

  // O shifts the used part of index. In the example above O is 12: index(13) and index(14) belong
  // to the two rows, index(15) closes the last one, and the columns follow from index(16).
  const i8 O = A + 2;
  REALLOCATE_INTEGER_I8B_1D(eh, index, {.new_size = NR + 2 * A + 3, .fill = 0});
  if (eh.terminate) return;
  REALLOCATE_REAL_WP_1D(eh, values, {.new_size = NR + A, .keep = true, .exact = false, .fill = 0.0});
  if (eh.terminate) return;
  // The offset is stored in values between the keys and the cells.
  values(NR + 1) = static_cast<wp>(O);
  // A / 2 counts rows and cells together, so A / 2 + 1 is the place of the last cell in values: 6
  // in the example, whose cells take the places 4 to 6.
  index(O + NR + 1) = A / 2 + 1;
  i8 last_written = O + NR + 1;

  if (A >= 2) {
    i8 i = NR + 1, r = 0, prev = 0;
    const auto close_row = [&]() {
      // In a row with ascending columns the last is the largest, so testing prev alone covers the
      // whole row.
      if (prev <= n) return true;
      EHT_ADD_MESSAGE(eh, {.message = "issue parsing !MBF !SPARSE input, column number " + i0(prev) +
                                      " exceeds declared size (" + i0(n) + ") in row " + i0(r) + " (Key value " +
                                      format_text("(f10.2)", {values(r)}),
                           .ecode = ehc_invalid_input});
      // The first ten errors let the walk go on, so that further rows can be reported; the next
      // one ends it.
      return errors++ < MAX_KEY_ERRORS;
    };
    bool go_on = true;
    // The places are taken two by two: marker and key, or column and value.
    for (i8 j = 2; j <= A && go_on; j += 2) {
      const wp cell = work(j - 1);
      // Converting a NaN or an out-of-range number to an integer is undefined, so both become -1,
      // which the order test below refuses after a row start or a valid column.
      const i8 c = std::isfinite(cell) && std::fabs(cell) < 9.2e18 ? static_cast<i8>(std::trunc(cell)) : -1;
      const wp v = work(j);
      if (c == 0) {
        // The row before is closed while r still names it, since the message gives its number and
        // key.
        if (!(go_on = close_row())) break;
        r += 1;
        // This is the place before the row's first cell, so row r has the cells from index(O + r)
        // + 1 to index(O + r + 1); for row 2 of the example these are 5 and 6.
        index(O + r) = i;
      } else {
        i += 1;
        index(O + i) = c;
        last_written = std::max(last_written, O + i);
        values(i) = v;
        // A marker leaves prev at 0, so the first column of a row must be at least 1 and each
        // later one larger than the one before.
        if (c <= prev) {
          EHT_ADD_MESSAGE(eh, {.message = "issue parsing !MBF !SPARSE input, key Values and cell values must be order",
                               .ecode = ehc_invalid_input});
          go_on = errors++ < MAX_ORDER_ERRORS;
        }
      }
      prev = c;
    }
    // No marker follows the last row, so it is closed here.
    if (go_on) close_row();
  }
  // Cuts index after the column of the last cell or, when no row has cells, after the closing
  // entry.
  REALLOCATE_INTEGER_I8B_1D(eh, index, {.new_size = last_written, .keep = true});
  // One counted error is enough to refuse the file, although the arrays have been filled by then.
  if (!eh.terminate && errors > 0) success = 0;
}

void GETMBF(ERROR_HANDLER& eh, STATEMENT_MODEL& m, fvector<wp>& values, fvector<i8>& index, std::string_view name,
            std::span<i8> inter, std::string& text, i8& nval, i8& nrec, i8 brief, i8& failed) {
  MIV_ROUTINE(eh, "GETMBF");
  // The reader lives for this call only, so no setting or recode carries over to the next
  // statement.
  MBF_READER(eh, m, values, index, name, inter, text, nval, nrec, brief, failed).run();
}

}  // namespace miv
