// Holds AIPEDA, PEDIGREE_HEADER_WORDS (declared in relmat/pedigree/pedigree_step.hpp).

#include "relmat/pedigree/pedigree_step.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/file_names.hpp"
#include "core/fileio/units.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/value_to_text.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "relmat/pedigree/pedigree_step_files.hpp"
#include "relmat/pedigree_file/pedigree_file_sort.hpp"

namespace miv {

namespace {

// fgen of 1 or more is held below 1 (0.9999 as a 4-byte real).
constexpr wp FGEN_CEILING = static_cast<wp>(0.9999f);

// Records a message without asking for termination, so the step goes on after it.
void add(ERROR_HANDLER& eh, std::string text, i8 etype) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = etype});
}

// Sets the terminate flag but does not leave the caller, so each call is followed by a return.
void fail(ERROR_HANDLER& eh, std::string text, std::optional<i8> code = std::nullopt) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_ERROR, .ecode = code, .terminate = true});
}

// Trimmed and in upper case, so that "ped.srt" and "ped.SRT" both compare equal to "SRT".
std::string upper_extension(std::string_view name) {
  std::string ext;
  SPLIT_FILE_NAME(trim_view(name), nullptr, nullptr, &ext);
  ext = trim(ext);
  TO_UPPER(ext);
  return ext;
}

// An inquiry that fails counts as a file that does not exist.
bool file_exists(std::string_view name) {
  UNIT_INQUIRY q;
  return UNIT_INQUIRE_FILE(trim_view(name), q) == 0 && q.exists;
}

// A label of exactly four characters.
std::string label4(std::string_view word) {
  // Longer words are cut and shorter ones padded with blanks: "Grandsire" gives "Gran" and "Dam"
  // gives "Dam ".
  std::string s(word.substr(0, 4));
  s.resize(4, ' ');
  return s;
}

// Closes a unit on every way out.
struct UNIT_GUARD {
  // A negative number means that no unit is held, so a guard whose open never succeeded closes
  // nothing.
  i4 unit = -1;
  ~UNIT_GUARD() {
    if (unit >= 0) UNIT_CLOSE(unit);
  }
  void close() {
    if (unit >= 0) UNIT_CLOSE(unit);
    // Forgetting the unit keeps the destructor from closing the same number a second time, when it
    // may already belong to another file.
    unit = -1;
  }
};

// The options of the `pedigree_file` object and what the step derives from them.
struct PEDIGREE_STEP {
  bool repeat = false, uppercase = false, aif = false, make = false, xlinkr = false, mgs = false;
  bool inbred = false, reduce = false, sort = false, csv = false, fgen_given = false;
  // A method of 0 means that no option has chosen one yet; read_options replaces it by 3 after all
  // overrides.
  i8 alpha = 0, cskip = 0, giv = 0, method = 0, group = 0, dom = 0, skip = 0;
  i8 identifier_mode = 1, output_code = 0;
  wp goffset = 0.0, fgen = 0.0, bee = 0.0, self = 0.0;
  std::string type, name;
  // Under xlinkr with sorting: the sex code of the first line of the file
  // as given, the males' code (the sorted file may begin with a female).
  std::string male_code;
};

// Steps 2 to 8 of the options: false when the step ends here.
bool read_options(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, PEDIGREE_STEP& p) {
  // The three readers below fix how a missing key is treated: false for a logical, 0 for an
  // integer and the given absent value for a real. The separate no_value is passed on as
  // default_value, so alpha can have 20 there and still be 0 when the key is missing.
  auto logical = [&](std::string_view key, bool& v) {
    GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, node, key, v, {.if_missing = false});
  };
  auto integer = [&](std::string_view key, i8& v, std::optional<i8> no_value, bool* found = nullptr) {
    GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, node, key, v,
                                       {.default_value = no_value, .if_missing = i8{0}, .found = found});
  };
  auto real = [&](std::string_view key, wp& v, wp absent, std::optional<wp> no_value, bool* found = nullptr) {
    GET_VALUE_FROM_JPTR_REAL_WP_BY_KEY(eh, json, node, key, v,
                                       {.default_value = no_value, .if_missing = absent, .found = found});
  };

  logical("repeat", p.repeat);
  integer("alpha", p.alpha, 20);
  integer("cskip", p.cskip, 1);
  logical("uppercase", p.uppercase);
  // Uppercase takes precedence over alpha, and alpha over long; the long key is not even read
  // unless the first two are off.
  if (p.uppercase) {
    p.identifier_mode = 4;
  } else if (p.alpha != 0) {
    // Integer division with a floor of 5: alpha 20 gives 5, 24 gives 6, 30 gives 7, and a small
    // value such as 8 also gives 5.
    p.identifier_mode = p.alpha / 4 >= 6 ? p.alpha / 4 : 5;
  } else {
    bool long_ids = false;
    logical("long", long_ids);
    p.identifier_mode = long_ids ? 2 : 1;
  }
  logical("aif", p.aif);
  integer("giv", p.giv, std::nullopt);
  // The range matters because giv becomes the last decimal digit of the output code, which the
  // listing takes apart again.
  if (p.giv < 0 || p.giv > 2) {
    REPORT_JSON_ERROR(eh, {.msg = "expected a value of 0, 1, or 2 for giv, supplied value = " + INTEGER_I8B_TO_STRING(p.giv),
                           .key = "giv", .kind = JSON_REPORT_GENERAL, .etype = ETYPE_ERROR, .terminate = true,
                           .json = &json, .jptr = node});
    return false;
  }
  // The tens digit stands for aif and the units digit for giv: aif with giv 2 gives 12, giv 1
  // alone gives 1, and 0 asks for no listing.
  p.output_code = p.giv + (p.aif ? 10 : 0);
  logical("make", p.make);
  integer("method", p.method, 1);
  integer("group", p.group, 1);
  // From here on, options can replace the method that was read, and the later one wins: group 1
  // with dom 1 ends with method 5, because dom is tested after group.
  if (p.group > 0) p.method = 3;
  real("goffset", p.goffset, 0.0, 1.0);
  integer("dom", p.dom, 1);
  if (p.dom > 0) p.method = 5;
  logical("xlinkr", p.xlinkr);
  if (p.xlinkr)
    add(eh,
        "for creating the sex linked inverse relationship matrix,the first parent is assumed XY and the second "
        "assumed XX",
        ETYPE_NOTICE);
  GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, node, "type", p.type, {.if_missing = "ft_text"});
  if (p.type != "ft_csv" && p.type != "ft_text") {
    REPORT_JSON_ERROR(eh, {.msg = "expected either a text or csv file for the pedigree", .key = "type",
                           .kind = JSON_REPORT_GENERAL, .etype = ETYPE_ERROR, .terminate = true, .json = &json,
                           .jptr = node});
    return false;
  }
  p.csv = p.type == "ft_csv";
  logical("mgs", p.mgs);
  // Method 5, set by dom or asked for directly, is kept here; another method becomes 3.
  if (p.mgs && p.method != 5) p.method = 3;
  logical("inbred", p.inbred);
  // Without an fgen key the value is 1.0 under inbred and 0.0 otherwise. That 1.0 is not lowered
  // to the ceiling, because the ceiling is applied only to a given value.
  const wp fgen_absent = p.inbred ? 1.0 : 0.0;
  real("fgen", p.fgen, fgen_absent, fgen_absent, &p.fgen_given);
  if (p.fgen_given) {
    // A given fgen takes the place of the inbred flag, so the tests further down see at most one
    // of the two: inbred with fgen 1.0 goes on as fgen 0.9999 with inbred off.
    p.inbred = false;
    if (p.fgen >= 1.0) p.fgen = FGEN_CEILING;
    add(eh, "inbred base lines: Inbreeding coefficent " + REAL_WP_TO_STRING(p.fgen, "E15.8", true), ETYPE_NOTE);
  }
  bool given = false;
  real("bee", p.bee, 0.0, 0.367, &given);
  if (given) {
    // Values from 0.25 to 0.5 are kept, both ends included; 0.6 or 0.1 becomes 0.367.
    if (p.bee > 0.5 || p.bee < 0.25) p.bee = 0.367;
    p.mgs = true;
    p.method = 3;
    add(eh, "Bee breeding path coefficent " + REAL_WP_TO_STRING(p.bee, "E15.8", true) + ", second parent is mother queen of drone",
        ETYPE_NOTE);
  }
  given = false;
  real("self", p.self, 0.0, std::nullopt, &given);
  if (given) {
    // A proportion above 1 is cut to 1, so 1.2 counts as 1.0. A given 0 still records the note but
    // leaves the method as it was.
    if (p.self > 1.0) p.self = 1.0;
    if (p.self > 0.0) p.method = 3;
    add(eh, "Open pollinated selfing proportion " + REAL_WP_TO_STRING(p.self, "E15.8", true), ETYPE_NOTE);
  }
  logical("reduce", p.reduce);
  logical("sort", p.sort);
  // Only the presence of a trim entry matters here: child_named writes it into p.sort, and the
  // entry it returns is not used.
  if (!p.sort) json.child_named(node, "trim", p.sort);
  integer("skip", p.skip, 1);
  // The getters above run without a test in between, so a terminating error from one of them ends
  // the step here, before the options are checked against each other.
  if (eh.terminate) return false;
  // Placed after all overrides and before the compatibility tests, so a method left at 0 is
  // treated as 3 below and does not draw the notice about a changed method.
  if (p.method == 0) p.method = 3;
  // The direct and Sargolzaei methods form the plain A of non-inbred base
  // animals: inbred lines and fgen levels are formed by the Meuwissen and Luo
  // method, and the dominance method knows no inbred lines at all.
  if ((p.method <= 1 || p.method == 4) && (p.inbred || p.fgen_given)) {
    add(eh,
        std::string(p.method == 4 ? "Sargolzaei" : "the direct") + " method does not work with the " +
            (p.inbred ? "inbred" : "fgen") + " option, changing to Meuwissen method",
        ETYPE_NOTICE);
    p.method = 3;
  }
  // Reached with inbred on only when no fgen was given, since a given fgen has switched inbred
  // off; dom 1 with fgen 0.5 therefore passes.
  if (p.method == 5 && p.inbred) {
    fail(eh, "the dominance method does not work with the inbred option");
    return false;
  }
  bool named = false;
  GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, node, "name", p.name, {.found = &named});
  if (eh.terminate) return false;
  if (!named) {
    REPORT_JSON_ERROR(eh, {.key = "name", .kind = JSON_REPORT_MISSING_KEY, .etype = ETYPE_ERROR, .terminate = true,
                           .json = &json, .jptr = node});
    return false;
  }
  return true;
}

// Step 9: the file to read, sorted first when asked; false when the step ends.
bool choose_file(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, PEDIGREE_STEP& p, const PEDIGREE_PROGRESS& progress) {
  std::string ext = upper_extension(p.name);
  // A sorted file that is named but not there falls back to its source: "ped.txt.srt" becomes
  // "ped.txt", and the extension is taken again for the decisions below.
  if (!file_exists(p.name) && ext == "SRT") {
    p.name = STRIP_FILE_EXTENSION(trim_view(p.name));
    ext = upper_extension(p.name);
  }
  // A name already ending in SRT is not sorted again, even when sorting was asked for; the notice
  // in the other branch tells the user to delete the file to have it redone.
  if (p.sort && ext != "SRT") {
    std::string sorted;
    AIPSRT(eh, json, node, trim_view(p.name), sorted,
           {.skip = p.skip, .cskip = p.cskip, .csv = p.csv, .groups = p.group, .repeat = p.repeat,
            .uppercase = p.uppercase, .progress = progress,
            .first_fourth_word = p.xlinkr ? &p.male_code : nullptr});
    if (eh.terminate) return false;
    p.name = sorted;
    ext = upper_extension(p.name);
    // The sorted file is read as plain text even when its source was a csv file.
    p.csv = false;
    if (p.fgen_given || p.xlinkr)
      add(eh,
          std::string("check the 4th (") + (p.fgen_given ? "FGEN" : "XLINK") +
              ") field of any parent records inserted in the sorted pedigree",
          ETYPE_WARNING);
  } else if (ext == "TRM" || ext == "SRT") {
    p.csv = false;
    add(eh, "delete " + trim(p.name) + " if you need the !TRIM/SORT action to be repeated", ETYPE_NOTICE);
  }
  // The extension can turn csv reading on but not off: "ped.csv" with type ft_text is read as csv,
  // while ft_csv stands for a file with another extension.
  if (!p.csv && ext == "CSV") p.csv = true;
  return true;
}

// L_AIPEDA_SETUP_PEDIGREE_INFO: the pedigree file opened, its header lines
// passed over (the parent labels taken from the first) and the driver run on
// the rest.
void L_AIPEDA_SETUP_PEDIGREE_INFO(ERROR_HANDLER& eh, const PEDIGREE_STEP& p, AIPEDM_ARGS& d,
                                  const std::function<void(ERROR_HANDLER&, AIPEDM_ARGS&)>& driver) {
  MIV_ROUTINE(eh, "L_AIPEDA_SETUP_PEDIGREE_INFO");
  // The driver's output arrays are emptied first, so a return before the driver runs leaves no
  // results in them.
  d.ped.clear();
  d.inbreeding.release();
  d.xlinked_inbreeding.release();
  d.identifier_order.release();
  d.identifier_store.release();
  const std::string name = trim(p.name);
  const std::string ext = upper_extension(name);
  // The number is written straight into the guard, so each return below closes the file.
  UNIT_GUARD file;
  OPEN_AND_CHECK_FILE(eh, {.newunit = &file.unit, .stem = name, .form = "formatted", .status = "old",
                           .action = "read"});
  if (eh.terminate) return;
  if (ext == "GIV" || ext == "GRM") {
    fail(eh, "expecting " + name + " to be a pedigree file but found a GRM/GIV file instead");
    return;
  }
  add(eh, "reading pedigree file " + name + ": skipping " + INTEGER_I8B_TO_STRING(p.skip) + " lines", ETYPE_NOTE);
  // These labels stand when skip is 0 or the first header line has too few words; they are four
  // characters long like the ones from label4.
  d.first_label = "Sire";
  d.second_label = p.mgs ? "MGS " : "Dam ";
  std::string line;
  for (i8 k = 1; k <= p.skip; ++k) {
    if (UNIT_READ_LINE_HEAD(file.unit, GTLINE_LINE_LENGTH, line) != IOSTAT_OK) {
      // A file that ends among its header lines holds no pedigree either.
      fail(eh, "error reading from " + name, ehc_io);
      return;
    }
    // In two-byte text with the low byte first, a plain letter is followed by a zero byte, so the
    // fourth byte is zero with or without a leading two-byte mark. Reading goes on after the
    // notice.
    if (line.size() >= 4 && line[3] == '\0')
      add(eh,
          "Pedigree file appeast to be in some two-byte coding that may not be handled correctly: " +
              line.substr(0, 20),
          ETYPE_NOTICE);
    if (k == 1) {
      add(eh, "pedigree header line: " + trim(line), ETYPE_NOTE);
      // The first word labels the identity column and is passed over: "Animal Sire Dam" gives the
      // labels "Sire" and "Dam ".
      const auto words = PEDIGREE_HEADER_WORDS(line);
      if (words.size() >= 2) d.first_label = label4(words[1]);
      if (words.size() >= 3) d.second_label = label4(words[2]);
    }
  }
  if (p.group > 0) add(eh, "use !LAST qualifier to make sure GROUPS absorbed last", ETYPE_NOTICE);
  // The unit is handed over positioned just after the header lines, so the driver must read on
  // from there and not rewind.
  d.unit = file.unit;
  if (driver) driver(eh, d);
  else AIPEDM(eh, d);
  // The guard closes the unit when this function returns, so the number must not stay behind in d.
  d.unit = -1;
}

}  // namespace

// Blanks, commas and digits all have codes below "A" and separate words: "Animal,Sire1 Dam" gives
// Animal, Sire and Dam, while an underscore stays inside a word. The bytes are compared as
// unsigned, so those above 127 count as part of a word. The views point into the caller's line and
// hold only as long as that text is unchanged.
std::vector<std::string_view> PEDIGREE_HEADER_WORDS(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && static_cast<unsigned char>(line[i]) < 'A') ++i;
    const std::size_t start = i;
    while (i < line.size() && static_cast<unsigned char>(line[i]) >= 'A') ++i;
    // A line that ends in separators leaves start at its end, and the test keeps an empty word
    // from being added.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

void AIPEDA(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, CORE_DATA& cd, const AIPEDA_ARGS& a) {
  MIV_ROUTINE(eh, "AIPEDA");
  GTLINE_DATA reader;
  reader.GTDAT_RESET_FOR_CLARITY(eh);
  // Step 12 on every way out: text the reader still holds is an error.
  struct READER_CHECK {
    // Declared after the reader, so its destructor runs first, while the reader it refers to still
    // exists.
    ERROR_HANDLER& eh;
    GTLINE_DATA& reader;
    ~READER_CHECK() { reader.GTDAT_RESET_FOR_CLARITY(eh, true); }
  } check{eh, reader};

  bool present = false;
  const JPTR node = job != nullptr ? json.child_named(job, "pedigree_file", present) : nullptr;
  if (!present || node == nullptr) return;
  // Released before the options are read, so a step that fails later leaves no identifiers of an
  // earlier pedigree; a job without the object returns above and keeps them.
  cd.pedigree.identifier_order.release();
  cd.pedigree.identifier_store.release();

  PEDIGREE_STEP p;
  if (!read_options(eh, json, node, p)) return;
  cd.pedigree.uppercase = p.uppercase;
  if (!choose_file(eh, json, node, p, a.progress)) return;

  // Opened before the driver runs, so an information file that cannot be opened ends the step
  // before the long computation.
  UNIT_GUARD info;
  OPEN_AND_CHECK_FILE(eh, {.newunit = &info.unit, .stem = "ainverse.bin", .form = "unformatted", .status = "unknown"});
  if (eh.terminate) return;
  // Method 5 is accepted only in test mode; otherwise the step ends here with an error.
  if (p.method == 5 && !cd.settings.testmode) {
    fail(eh, "method " + INTEGER_I8B_TO_STRING(p.method) + " is not available");
    return;
  }

  AIPEDM_ARGS d{.echo = a.echo,
                .reader_path = a.cycle_value,
                .reader = &reader,
                .inbred = p.inbred,
                .fgen = p.fgen,
                .fgen_given = p.fgen_given,
                .repeat = p.repeat,
                .self = p.self,
                .mgs = p.mgs,
                .dom = p.dom,
                .xlink = p.xlinkr,
                .male_code = p.male_code,
                .goffset = p.goffset,
                .bee = p.bee,
                .reduce = p.reduce,
                .file_mode = p.output_code,
                .csv = p.csv,
                .uppercase = p.uppercase,
                .cskip = p.cskip,
                .file_root = a.file_root,
                .progress = a.progress,
                .identifier_mode = p.identifier_mode,
                .method = p.method,
                .groups = p.group,
                .known_matrix_count = &cd.known_matrix_count(),
                .registry = &cd.known_matrices,
                .names = &cd.structure_names};
  L_AIPEDA_SETUP_PEDIGREE_INFO(eh, p, d, a.driver);
  // The results are taken over before the terminate test, so cd.pedigree reflects the driver's
  // state even after a failure. The two identifier arrays are moved, so code below must read them
  // from r and no longer from d.
  PEDIGREE_STEP_RESULTS& r = cd.pedigree;
  r.identities = d.identities;
  r.groups = d.groups;
  r.identifier_mode = d.identifier_mode;
  r.identifier_count = d.identifier_count;
  r.identifier_order = std::move(d.identifier_order);
  r.identifier_store = std::move(d.identifier_store);
  if (eh.terminate) return;

  L_AIPEDA_WRITE_PEDIGREE_INFO_TO_FILE(eh, info.unit,
                                       {.version_stamp = a.version_stamp,
                                        .method = d.method,
                                        .identities = r.identities,
                                        .nonzeros = d.nnz,
                                        .identifier_mode = r.identifier_mode,
                                        .groups = r.groups,
                                        .selfing = p.self,
                                        .pedigree_file = trim_view(p.name),
                                        .pedigree_array = &r.identifier_order,
                                        .identity_codes = &r.identifier_store,
                                        .highest_id = cd.known_matrix_count(),
                                        .store = &cd.known_matrices});
  if (eh.terminate) return;
  // Closed now instead of at the end of the step, so the file is complete before the listings are
  // written.
  info.close();

  add(eh, "PEDIGREE [" + trim(p.name) + "] has " + INTEGER_I8B_TO_STRING(r.identities) + " identities, " + INTEGER_I8B_TO_STRING(d.nnz) +
              " non zero elements",
      ETYPE_NOTE);
  if (p.output_code > 0) {
    // The listing reads the inbreeding of identity I at element I.
    const auto from_one = [&](const fvector<wp>& v) {
      // Shifts by the vector's own lower bound: with bound 0 and 3 identities, v(0), v(1) and v(2)
      // go to elements 1, 2 and 3. Element 0, and identities beyond the vector's end, stay 0.
      std::vector<wp> out(static_cast<std::size_t>(r.identities) + 1, 0.0);
      for (i8 i = 1; i <= r.identities && i <= v.size(); ++i)
        out[static_cast<std::size_t>(i)] = v(v.lbound() + i - 1);
      return out;
    };
    // Held in named vectors so that the data outlives the listing call that reads it.
    const std::vector<wp> f = from_one(d.inbreeding), fx = from_one(d.xlinked_inbreeding);
    L_AIPEDA_WRITE_DIAGONAL_AINVERSE(eh, {.output_code = p.output_code,
                                          .xlinkr = p.xlinkr,
                                          .identities = r.identities,
                                          .groups = r.groups,
                                          .inbreeding = f,
                                          .xlinked_inbreeding = fx,
                                          .highest_id = cd.known_matrix_count(),
                                          .pedigree = d.ped,
                                          .identifier_mode = r.identifier_mode,
                                          .unpack_kind = r.identifier_mode,
                                          .identity_codes = r.identifier_store.span(),
                                          .store = &cd.known_matrices,
                                          .file_root = a.file_root});
  }
}

}  // namespace miv
