// Holds READ_DATA_FILE, L_EXTRACT_COLUMN_SKIP_INFORMATION (declared in data/reading/read_data_file.hpp).

#include "data/reading/read_data_file.hpp"

#include <algorithm>

#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/file_names.hpp"
#include "core/fileio/units.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/text_to_number.hpp"
#include "core/text/value_to_text.hpp"
#include "job/statements/fixed_column_format.hpp"
#include "job/terms/factor_lookup.hpp"
#include "job/statements/line_reader.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "store/data_store_type.hpp"
#include "store/user_dataset_store_type.hpp"

namespace miv {

namespace {

// Gathers the data file settings from the job's JSON, opens the units they call for, and runs the
// reading loop over the data. READ_DATA_FILE clears the settings and lets a READER work through
// its stages in a fixed order, each one writing to the shared settings and stopping the run
// through eh.terminate. Only after the last stage are the settings handed to the loop, since
// opening files can still change them. Units are closed after the loop, or by READ_DATA_FILE when
// a stage stopped early.
constexpr std::size_t selection_label_length = 24;
constexpr std::size_t header_line_length = 100;

// A skipped line is held to the bound of a line that is read: no field (a run
// of characters without a blank, comma or tab) longer than a line may hold, so
// that a file without line ends (a device, a binary file) is refused rather
// than passed over without end.  Returns 0 when the line was passed over,
// IOSTAT_END when no line was left, SKIP_TOO_LONG, or another I/O status.
constexpr i8 SKIP_TOO_LONG = 1;
i8 skip_bounded_line(i4 unit, std::string& chunk) {
  constexpr std::size_t piece = 1000;
  // The run length is carried from one piece to the next, so a long field is caught even when it
  // crosses a boundary between pieces.
  std::size_t run = 0;
  for (bool first = true;; first = false) {
    const i8 status = UNIT_READ_CHARS(unit, piece, chunk);
    for (const char c : chunk) {
      run = (c == ' ' || c == ',' || c == '\t') ? 0 : run + 1;
      if (run > GTLINE_LINE_LENGTH) return SKIP_TOO_LONG;
    }
    if (status == IOSTAT_EOR) return 0;
    // A last line without a line end still counts as a line; only an end of file met at once with
    // nothing read means that no line was left.
    if (status == IOSTAT_END) return first && chunk.empty() ? IOSTAT_END : 0;
    if (status != 0) return status;
  }
}

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// Holds references only, so everything it works out outlives it in the caller's settings and loop
// arguments. The stages depend on the order in run(): locate() sets df and from_file, which the
// later ones test.
struct READER {
  ERROR_HANDLER& eh;
  const COMMUNICATION& ct;
  JSON_CORE& json;
  const READ_DATA_FILE_ARGS& a;
  READING_LOOP_ARGS& loop;
  DATA_FILE_SETTINGS& s;
  JPTR df = nullptr;  // the data_file node

  void locate();
  void read_keys();
  void selection();
  void open_scratch();
  void file_kind_and_copy();
  void open_text();
  void open_binary();
  void open_listing();
  void run();
};

void READER::locate() {
  const i8 datasets = loop.datasets != nullptr ? loop.datasets->UDST_NUMBER_OF_DATASETS() : 0;
  if (datasets >= 1) {
    const USER_DATASET_INFO& info = loop.datasets->dataset(1).info;
    // The store is made wide enough for both the dataset's variables and the record being built.
    DST_INITIALISE(loop.store, eh, info.number_of_observations,
                   std::max(info.number_of_variables, a.record_length));
  } else {
    DST_INITIALISE(loop.store, eh);
  }
  if (eh.terminate) return;
  bool found = false;
  df = json.child_named(a.job, "data_file", found);
  if (!found) {
    // The later stages take a null df as having no data_file node and keep their defaults.
    df = nullptr;
    if (datasets < 1) REPORT_JSON_ERROR(eh, {.key = "data_file", .kind = JSON_REPORT_MISSING_KEY, .terminate = true});
    return;
  }
  GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, df, "name", s.name, {.found = &found});
  if (eh.terminate) return;
  // The name decides the source: with a name the data come from the file even when a dataset is
  // present, and without one a dataset is required.
  s.from_file = found;
  if (!found && datasets < 1)
    REPORT_JSON_ERROR(eh, {.key = "name", .kind = JSON_REPORT_MISSING_KEY, .terminate = true, .json = &json,
                           .jptr = df});
}

void READER::read_keys() {
  if (df == nullptr) return;
  // A key that is left out reads as 0; the number given in each call is passed on separately as
  // the default_value, and rskip has none.
  const auto integer = [&](std::string_view key, i8& value, std::optional<i8> no_value) {
    GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, df, key, value, {.default_value = no_value, .if_missing = 0});
  };
  integer("recode", s.recode, 1);
  integer("rrec", s.rrec, -1);
  integer("rskip", s.rskip, std::nullopt);
  integer("skip", s.skip, 0);
  integer("print", s.print, 1);
  // Without output to file the save key is not read, and save keeps its initial value.
  if (ct.OUTPUT_TO_FILE) integer("save", s.save, 3);
}

void READER::selection() {
  i8 filter = 0;
  if (df != nullptr && a.FACTOR != nullptr)
    GET_FACTOR_ID_FROM_JPTR(eh, ct, json, df, a.NFACT, *a.FACTOR, filter, {.key = "filter"});
  if (eh.terminate) return;
  s.selection_label.assign(selection_label_length, ' ');
  bool exclude_text = false;
  // Sorts a key into number or text: an entry that converts to an integer sets value, and anything
  // else is unquoted and flagged as text with value 0. A missing key gives 0 and no text.
  const auto read = [&](std::string_view key, i8& value, bool& is_text, std::string& text) {
    bool found = false;
    value = 0;
    is_text = false;
    if (df != nullptr) GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, df, key, text, {.found = &found});
    if (!found || eh.terminate) return;
    if (STRING_TO_INTEGER_I8B(trim(text), value)) return;
    value = 0;
    UNQUOTE_STRING(text);
    is_text = true;
  };
  std::string text;
  read("exclude", s.exclude_value, exclude_text, text);
  if (eh.terminate) return;
  // A fold number replaces a numeric exclude value only when one was given: exclude 1 with
  // cycle_fold 3 excludes 3, while a missing exclude stays 0.
  if (a.cycle_fold > 0 && s.exclude_value != 0 && !exclude_text) s.exclude_value = a.cycle_fold;
  if (exclude_text) s.selection_label = fixed_length(text, selection_label_length);
  bool select_text = false;
  read("select", s.select_value, select_text, text);
  if (eh.terminate) return;
  if (select_text) {
    // Exclude and select share a single label, so two texts are accepted only when they agree
    // after being brought to the same fixed length.
    if (exclude_text && !text_eq(fixed_length(text, selection_label_length), s.selection_label)) {
      EHT_ADD_MESSAGE(eh, {.message = "both exclude and select have been supplied as strings, only one can be a string",
                           .etype = ETYPE_ERROR,
                           .terminate = true});
      return;
    }
    s.selection_label = fixed_length(text, selection_label_length);
  }
  // The length is 0 when neither key was a text.
  s.label_length = static_cast<i8>(len_trim(s.selection_label));
  s.filter_factor = filter;
  // A caller that passes FACTOR must also pass INTER, which is read as soon as a filter factor is
  // found.
  if (filter > 0) s.filter_field = (*a.INTER)(3, filter) + 1;

  std::string format;
  if (df != nullptr) GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, df, "format", format);
  if (eh.terminate) return;
  if (!is_blank(format)) {
    // One entry for each field the reading loop cuts out of a record.
    s.format_text = trim(format);  // as given: the reader blanks what it takes
    AIDFMT(eh, format, s.format, loop.LREAD);
    if (eh.terminate) return;
  } else {
    // Free format is passed on as a single column of two zeros, and the empty format_text makes
    // open_text() announce it as free format.
    s.format = fmatrix<i8>(std::vector<i8>{0, 0}, 2, 1);
    s.format_text.clear();
  }

  std::string type;
  if (df != nullptr) GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, df, "type", type);
  s.csv = !is_blank(type) && text_eq(type, "ft_csv");
}

void READER::open_scratch() {
  bool in_memory = true;
  // A missing noscratch counts as true, so the scratch file is opened only when the job sets it to
  // false.
  if (df != nullptr) GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, df, "noscratch", in_memory, {.if_missing = true});
  if (eh.terminate || in_memory) return;
  DST_OPEN_SCRATCH(loop.store, eh, a.record_length, a.scratch_folder);
}

void READER::file_kind_and_copy() {
  std::string extension;
  SPLIT_FILE_NAME(trim(s.name), nullptr, nullptr, &extension);
  extension = trim(extension);
  // Upper case makes the comparison below independent of how the extension is written, so .csv and
  // .Csv are alike.
  TO_UPPER(extension);
  s.csv = false;
  s.binary_kind = 0;
  if (extension == "CSV") {
    s.csv = true;
  } else if (extension == "BIN" || extension == "SRS") {
    // binary_kind is 1 for single precision, -1 for double precision and 0 for text; the loop and
    // the choice of copy both depend on these values.
    s.binary_kind = 1;
  } else if (extension == "DBL" || extension == "DPR" || extension == "DRS") {
    s.binary_kind = -1;
  }
  const bool text = s.binary_kind == 0;
  // Save -2 makes a double precision copy and 3 a single precision copy of any file, while -1 and
  // 1 do so for text only. Everything else, such as 1 with a binary file, falls through to no
  // copy.
  if (s.save == -2 || (s.save == -1 && text)) {
    s.copy_name = DATA_COPY_DOUBLE;
  } else if ((s.save == 1 && text) || s.save == 3) {
    s.copy_name = DATA_COPY_SINGLE;
  } else {
    s.save = 0;
    return;
  }
  i4 unit = -1;
  if (UNIT_OPEN_NEW(unit, {.file = s.copy_name, .form = "unformatted", .status = "unknown"}) != 0) {
    // Without this test the copy would be written to a unit that is not open.
    EHT_ADD_MESSAGE(eh, {.message = "unable to create the binary copy of the data " + s.copy_name +
                                    ", the data are read without it",
                         .etype = ETYPE_WARNING,
                         .ecode = ehc_io_error});
    // save has to drop to 0 along with the name, because it becomes the loop's copy mode.
    s.save = 0;
    s.copy_name.clear();
    return;
  }
  s.copy_unit = unit;
}

void READER::open_text() {
  const std::string name = trim(s.name);
  const std::string how = s.format_text.empty() ? "as FREE FORMAT" : "with format " + s.format_text;
  EHT_ADD_MESSAGE(eh, {.message = "reading " + s.name + " " + how + " skipping " + i0(s.skip) + " lines",
                       .etype = ETYPE_NOTE});
  const std::string header;  // no key of the job supplies a header text
  if (s.rskip > 0)
    EHT_ADD_MESSAGE(eh, {.message = "and all lines up to and including " + i0(s.rskip) + " instance of \"" + header +
                                    "\"",
                         .etype = ETYPE_CONTINUATION});
  if (UNIT_OPEN_NEW(s.data_unit, {.file = name, .form = "formatted", .action = "read", .status = "old"}) != 0) {
    // A unit of -1 keeps the cleanup in READ_DATA_FILE from closing a file that was never opened.
    s.data_unit = -1;
    EHT_ADD_MESSAGE(eh, {.message = "unable to open file " + name + " for reading", .ecode = ehc_io_error});
    return;
  }
  std::string line;
  // The two ways of skipping exclude each other: skip counts lines, and is used only when rskip
  // asks for no header blocks.
  if (s.rskip < 1) {
    for (i8 i = 1; i <= s.skip; ++i) {
      const i8 status = skip_bounded_line(s.data_unit, line);
      if (status == SKIP_TOO_LONG) {
        EHT_ADD_MESSAGE(eh, {.message = "unable to skip " + i0(s.skip) + " lines in " + name + ": line " + i0(i) +
                                        " holds a field longer than " + i0(static_cast<i8>(GTLINE_LINE_LENGTH)) +
                                        " characters",
                             .ecode = ehc_io_error});
        return;
      }
      if (status != 0) {
        EHT_ADD_MESSAGE(eh, {.message = "unable to skip " + i0(s.skip) + " lines in " + name, .ecode = ehc_io_error});
        return;
      }
    }
    // The unit now stands at the first line after those skipped, where the loop begins to read.
    return;
  }
  // The match word: the header text up to its first blank after the first
  // character, else its first 20 characters.
  const std::size_t blank = header.size() > 1 ? header.find(' ', 1) : std::string::npos;
  const std::string word = blank != std::string::npos ? header.substr(0, blank + 1) : header.substr(0, 20);
  i8 blocks = 0;
  while (blocks < s.rskip) {
    if (UNIT_READ_LINE_HEAD(s.data_unit, header_line_length, line) != 0) {
      // When too few header blocks are found, the file is read from its beginning with a warning
      // instead of stopping.
      UNIT_REWIND(s.data_unit);
      EHT_ADD_MESSAGE(eh, {.message = "failed to find " + i0(s.rskip) + " header blocks in to skip in " + name,
                           .etype = ETYPE_WARNING});
      return;
    }
    if (line.substr(0, header_line_length).find(word) != std::string::npos) {
      // A header block that is found replaces the job's rrec by -1. The value reaches the loop as
      // record_limit, so run() must copy it after this stage.
      s.rrec = -1;
      ++blocks;
    }
  }
}

void READER::open_binary() {
  const std::string name = trim(s.name);
  if (UNIT_OPEN_NEW(s.data_unit, {.file = name, .form = "unformatted", .action = "read", .status = "old"}) != 0) {
    s.data_unit = -1;
    EHT_ADD_MESSAGE(eh, {.message = "unable to open file " + name + " for reading", .ecode = ehc_io_error});
    return;
  }
  if (a.pedigree && s.recode == 0)
    EHT_ADD_MESSAGE(eh, {.message = "check if you need the recode qualifier (needed if data file has pedigree "
                                    "identifiers)",
                         .etype = ETYPE_WARNING});
  if (s.binary_kind == 1)
    EHT_ADD_MESSAGE(eh, {.message = "reading " + s.name + " as BINARY SINGLE PRECISION", .etype = ETYPE_NOTE});
  if (a.label_factors > 0)
    EHT_ADD_MESSAGE(eh, {.message = "the !A qualifier is ignored when reading binary data", .etype = ETYPE_WARNING});
}

void READER::open_listing() {
  s.listing_unit = 0;
  s.listing_first = s.listing_last = 0;
  if (s.print == 0) return;
  const std::string listing = std::string(a.file_root) + ".mip";
  i4 unit = 0;
  // Print 1 replaces an existing listing, whereas other values open the file with status unknown.
  if (UNIT_OPEN_NEW(unit, {.file = listing, .form = "formatted", .status = s.print == 1 ? "replace" : "unknown"}) !=
      0) {
    EHT_ADD_MESSAGE(eh, {.message = "not writing the transformed data to file as the file " + listing +
                                    " cannot be written",
                         .etype = ETYPE_WARNING,
                         .ecode = ehc_io_error});
    // A listing that cannot be opened does not stop the run; the listing unit stays 0, so the loop
    // is handed none.
    s.print = 0;
    return;
  }
  EHT_ADD_MESSAGE(eh, {.message = "transformed data will be written to " + listing, .etype = ETYPE_NOTICE});
  s.listing_unit = unit;
  s.listing_first = 1;
  s.listing_last = a.record_length;
  // The sign and size of print choose the columns listed: -5 lists 1 to 5, 4 lists 4 to the end of
  // the record, and 1 or 2 list them all.
  if (s.print < 0) s.listing_last = -s.print;
  if (s.print >= 3) s.listing_first = s.print;
}

void READER::run() {
  // Results of an earlier read are dropped before anything can fail, so a stopped run does not
  // leave old statistics behind.
  loop.statistics.release();
  loop.zero_counts.release();
  loop.missing_counts.release();
  locate();
  if (eh.terminate) return;
  L_EXTRACT_COLUMN_SKIP_INFORMATION(eh, json, a.dataset, a.nvar, s.skips);
  if (eh.terminate) return;
  read_keys();
  if (eh.terminate) return;
  selection();
  if (eh.terminate) return;
  open_scratch();
  if (eh.terminate) return;
  if (s.from_file) {
    file_kind_and_copy();
    if (eh.terminate) return;
    if (s.binary_kind == 0) {
      open_text();
    } else {
      open_binary();
    }
    if (eh.terminate) return;
  } else {
    // The binary copy belongs to file reading, so data from a dataset are read without one.
    s.save = 0;
  }
  open_listing();
  if (eh.terminate) return;

  loop.binary_kind = s.binary_kind;
  loop.csv = s.csv;
  loop.skip_counts = s.skips;
  // The loop receives a pointer and not a copy, so the settings must stay in place for as long as
  // the loop arguments use the columns.
  loop.columns = &s.format;
  loop.record_limit = s.rrec;
  loop.code_numeric_factors = s.recode != 0;
  loop.copy_mode = s.save;
  loop.copy_unit = s.copy_unit;
  loop.filter_column = s.filter_field;
  loop.select_value = s.select_value;
  loop.exclude_value = s.exclude_value;
  loop.filter_text = s.selection_label;
  loop.filter_text_length = s.label_length;
  loop.listing_unit = s.listing_unit;
  loop.listing_first = s.listing_first;
  loop.listing_last = s.listing_last;
  loop.from_file = s.from_file;
  loop.unit = s.data_unit;
  loop.file_name = s.name;
  L_140_160_170_180_LP(eh, loop);

  // The units are closed before the termination test, so a loop that fails does not leave them
  // open.
  if (s.from_file && s.data_unit > 0) UNIT_CLOSE(s.data_unit);
  if (s.listing_unit > 0) UNIT_CLOSE(s.listing_unit);
  if (s.save != 0 && s.copy_unit > 0) UNIT_CLOSE(s.copy_unit);
  if (eh.terminate) return;
  // The callback is optional. It runs after the units are closed, and only with output to file and
  // either binary input or a save sum above 0, such as 3 + 0.
  if (ct.OUTPUT_TO_FILE && (s.binary_kind != 0 || s.save + a.second_save_request > 0) && a.level_file)
    a.level_file(eh, s.binary_kind);
}

}  // namespace

void L_EXTRACT_COLUMN_SKIP_INFORMATION(ERROR_HANDLER& eh, JSON_CORE& json, JPTR dataset, i8 nvar,
                                       std::vector<i8>& skips) {
  MIV_ROUTINE(eh, "L_EXTRACT_COLUMN_SKIP_INFORMATION");
  skips.clear();
  bool found = false;
  JPTR variables = json.child_named(dataset, "variables", found);
  if (!found) {
    REPORT_JSON_ERROR(eh, {.key = "variables", .kind = JSON_REPORT_MISSING_KEY, .terminate = true, .json = &json,
                           .jptr = dataset});
    return;
  }
  const i8 n = std::min(nvar, json.count(variables));
  // These starting values make 1 the expected column of the first variable.
  i8 group = 1, column = 0;
  for (i8 i = 1; i <= n; ++i) {
    JPTR v = json.child_at(variables, i);
    // A variable is expected right after the fields of the one before it. If that one starts at
    // column 4 with group 1, column 5 is expected; a column_number of 7 then stores a skip of 2
    // and reports fields 5:6.
    const i8 expected = group + column;
    GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, v, "column_number", column, {.if_missing = expected});
    if (eh.terminate) return;
    if (column != expected) {
      // The vector is sized only at the first gap, so an empty result means that the variables
      // follow each other without one.
      if (skips.empty()) skips.assign(static_cast<std::size_t>(n), 0);
      skips[static_cast<std::size_t>(i - 1)] = column - expected;
      EHT_ADD_MESSAGE(eh, {.message = "data fields " + i0(expected) + ":" + i0(column - 1) + " skipped",
                           .etype = ETYPE_NOTE});
    }
    // The group is read after the comparison, because the expected column depends on the group of
    // the previous variable.
    GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, v, "group", group, {.if_missing = 1});
    if (eh.terminate) return;
  }
}

void READ_DATA_FILE(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, const READ_DATA_FILE_ARGS& a,
                    READING_LOOP_ARGS& loop, DATA_FILE_SETTINGS& settings) {
  MIV_ROUTINE(eh, "READ_DATA_FILE");
  // Fresh settings keep unit numbers and choices of an earlier call from being taken for this
  // one's.
  settings = DATA_FILE_SETTINGS{};
  READER r{eh, ct, json, a, loop, settings};
  r.run();
  if (eh.terminate) {
    // Units opened before a stop are closed here rather than left open.
    if (settings.data_unit > 0 && UNIT_IS_OPEN(settings.data_unit)) UNIT_CLOSE(settings.data_unit);
    // run() may already have closed a unit while its number stays in the settings, hence the test
    // that it is still open.
    if (settings.listing_unit > 0 && UNIT_IS_OPEN(settings.listing_unit)) UNIT_CLOSE(settings.listing_unit);
    if (settings.copy_unit > 0 && UNIT_IS_OPEN(settings.copy_unit)) UNIT_CLOSE(settings.copy_unit);
  }
  // This is reached after success and failure alike, so JSON errors gathered on the way are
  // handled in both cases.
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
