// Holds DESCRIBE_FILE, L_OPEN_GRM_FILE, L_GETGIV_PROCESS_FILE_HEADER.

#include "relmat/user_matrices/grm_files.hpp"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/file_names.hpp"
#include "core/fileio/units.hpp"
#include "core/text/free_format.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/value_to_text.hpp"
#include "job/statements/header_real_qualifier.hpp"
#include "job/statements/qualifier_reader.hpp"

namespace miv {
namespace {

// Opens a relationship matrix file in the form its extension calls for and reads its beginning.
// L_OPEN_GRM_FILE comes first: it yields the unit and a file kind, and turns to a matching G file
// when a G inverse is missing. L_GETGIV_PROCESS_FILE_HEADER then takes that unit and kind, gathers
// the group count and log-determinant, and tells sparse text from dense by the first line of
// numbers. The file kind links the two: 3 to 5 are binary, 0 is text whose layout is still open,
// and -1 is dense text.
constexpr std::size_t LINE_LENGTH = 4096;

void note_line(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_CONTINUATION});
}

// How a file of this lower-case extension is opened.
struct OPEN_CHOICE {
  bool binary = false;
  bool rgrm = false;
};

// The first two letters decide: "sgrm" and "bgiv" give kind 3, "dgrm" gives 4. Other extensions
// such as "grm" leave file_kind as the caller set it, and it then tells whether the file is
// binary. ext must already be in lower case.
OPEN_CHOICE choose_by_extension(std::string_view ext, i8& file_kind) {
  const std::string_view two = ext.substr(0, 2);
  if (two == "dg") {
    file_kind = 4;
    return {.binary = true};
  }
  if (two == "bg" || two == "sg") {
    file_kind = 3;
    return {.binary = true};
  }
  if (two == "rg") {
    file_kind = 3;
    return {.rgrm = true};
  }
  return {.binary = file_kind >= 3 && file_kind <= 5};
}

// Opens `path` as chosen; true when it is open (or, for .rgrm, found).
bool open_one(ERROR_HANDLER& eh, i4& unit, const std::string& path, const OPEN_CHOICE& how, i8 failure_type) {
  // A failed open shows only as a new message, so the message count before and after is compared.
  // Nothing may add a message in between.
  const i8 before = eh.n_messages;
  if (how.rgrm) {
    // No unit is asked for here, so the caller's unit stays -1 even on success.
    OPEN_AND_CHECK_FILE(eh, {.stem = path, .etype = failure_type, .terminate = false});
    return eh.n_messages == before;
  }
  // The caller's unit is set only after a good open; until then its -1 keeps meaning "not open".
  i4 u = -1;
  OPEN_AND_CHECK_FILE(eh, {.newunit = &u,
                           .stem = path,
                           .form = how.binary ? "unformatted" : "formatted",
                           .status = "old",
                           .action = "read",
                           .etype = failure_type,
                           .terminate = false});
  if (eh.n_messages != before) return false;
  unit = u;
  return true;
}

bool file_exists(const std::string& path) {
  UNIT_INQUIRY q;
  return UNIT_INQUIRE_FILE(path, q) == 0 && q.exists;
}

// Reads one line (its first LINE_LENGTH characters); false at the end of the
// file or on a failure.
bool read_line(i4 unit, std::string& line) { return UNIT_READ_LINE_HEAD(unit, LINE_LENGTH, line) == 0; }

// The values are changed only when the line carries the qualifier, so what an earlier line gave is
// kept, and a later line with the same qualifier replaces it.
void apply_skipped_line_qualifiers(ERROR_HANDLER& eh, std::string& line, i8& groups, wp& log_det) {
  if (line.find("!GROUP") != std::string::npos) {
    groups = MI_OPTION(eh, line, "!GRO!gro", 4, 0);
    if (eh.terminate) return;
  }
  if (line.find("!LDET") != std::string::npos) log_det = MI_DPOPTN(eh, line, "!LDE!lde", 4, MISSING_VALUE);
}

void binary_header(ERROR_HANDLER& eh, i4 unit, i8& file_kind, i8& groups, wp& log_det, GRM_FIRST_LINE& first,
                   std::string_view name) {
  // The longest header is two reals and an 8-byte integer: 16 bytes in single precision (2 * 4 +
  // 8) and 24 in double, which is the size of rec.
  const std::size_t w = file_kind == 3 ? 4 : 8;
  unsigned char rec[24] = {};
  const i8 full = UNIT_READ_RECORD(unit, rec, 2 * w + 8);
  note_line(eh, "reading " + std::string(name) + " as " + (file_kind == 3 ? "Single" : "Double") +
                    " precision binary file");
  // Takes the real at index k, counted from 0. The bytes are copied with memcpy because rec is a
  // plain byte buffer.
  const auto real_at = [&](std::size_t k) -> wp {
    if (w == 4) {
      sp x;
      std::memcpy(&x, rec + 4 * k, 4);
      return static_cast<wp>(x);
    }
    wp x;
    std::memcpy(&x, rec + 8 * k, 8);
    return x;
  };
  if (full == 0) {
    i8 g;
    std::memcpy(&g, rec + 2 * w, 8);
    // Only a third item within this range is taken as the group count. Otherwise the record is
    // read again as two reals alone, and groups keeps its value.
    if (g >= 0 && g <= 31999) {
      groups = g;
      log_det = real_at(1);
      first.first = real_at(0);
      first.have_first = true;
      return;
    }
  }
  UNIT_REWIND(unit);
  if (UNIT_READ_RECORD(unit, rec, 2 * w) == 0) {
    log_det = real_at(1);
    first.first = real_at(0);
    first.have_first = true;
  } else {
    // Without a readable header the file is back at its start and have_first stays false; after a
    // good one the unit stands behind the first record.
    UNIT_REWIND(unit);
  }
}

}  // namespace

std::string DESCRIBE_FILE(const std::string* name) { return name ? "the file " + trim(*name) : "file"; }

void L_OPEN_GRM_FILE(ERROR_HANDLER& eh, i4& unit, std::string_view name, i8& file_kind, bool* alternative,
                     i8* form_code, bool* rgrm) {
  MIV_ROUTINE(eh, "L_OPEN_GRM_FILE");
  // Set at once, because -1 at the end is what marks the failure; the optional outputs are cleared
  // only where the caller passed a pointer.
  unit = -1;
  if (alternative) *alternative = false;
  if (rgrm) *rgrm = false;
  const std::string path = trim(name);
  std::string folder, stem, ext;
  SPLIT_FILE_NAME(path, &folder, &stem, &ext);
  ext = trim(ext);
  // Extensions of one or two letters cannot be told apart by choose_by_extension, which looks at
  // the first two letters only.
  if (ext.size() <= 2) {
    EHT_ADD_MESSAGE(eh, {.message = "was not expecting to get here with a file extension of: \"" + ext +
                                    "\", taken from filename: " + path,
                         .etype = ETYPE_INTERNAL, .terminate = true});
    EHT_ADD_MESSAGE(eh, {.message = "error processing " + path, .etype = ETYPE_ERROR, .terminate = true});
    return;
  }
  TO_LOWER(ext);
  const bool giv_family = ext == "giv" || (ext.size() == 4 && ext.substr(1) == "giv");
  const OPEN_CHOICE how = choose_by_extension(ext, file_kind);
  // A caller that passes no rgrm pointer could not learn that no unit was opened, so the extension
  // is refused.
  if (how.rgrm && !rgrm) {
    EHT_ADD_MESSAGE(eh, {.message = "was not expecting a .rgrm extension on " + path,
                         .etype = ETYPE_ERROR, .terminate = true});
    return;
  }
  // A missing G inverse is only a notice: its matching G file may serve.
  if (open_one(eh, unit, path, how, giv_family ? ETYPE_NOTICE : ETYPE_ERROR)) {
    if (how.rgrm) *rgrm = true;
    return;
  }
  // Kept because file_kind is cleared below, while the form code still depends on the file that
  // was asked for.
  const i8 missing_kind = file_kind;
  // Text kinds give 2, .bgiv gives 5, and the rest keep their kind: .sgiv 3 and .dgiv 4.
  if (form_code) *form_code = missing_kind < 3 ? 2 : (ext == "bgiv" ? 5 : missing_kind);
  file_kind = 0;
  if (giv_family) {
    if (alternative) *alternative = true;
    static constexpr std::string_view matches[] = {"grm", "sgrm", "bgrm", "dgrm"};
    // The named file's folder first, then the working directory.
    std::vector<std::string> places;
    if (!folder.empty()) places.push_back(JOIN_FILE_NAME(folder, stem));
    places.push_back(stem);
    std::string tried;
    bool listed[std::size(matches)] = {};
    bool opened = false, found = false;
    for (const std::string& place : places) {
      for (std::size_t k = 0; k < std::size(matches) && !found; ++k) {
        // Lists an extension once even if two folders are searched. The text begins with a "/",
        // which substr(1) drops in the message.
        if (!listed[k]) tried += "/" + std::string(matches[k]);
        listed[k] = true;
        const std::string candidate = place + "." + std::string(matches[k]);
        // Tested before opening, so that a candidate that is not there adds no error message.
        if (!file_exists(candidate)) continue;
        // The first candidate that exists ends the search, even if it then fails to open.
        found = true;
        // Starts from 0 so that the candidate's own extension decides: "grm" stays 0 and is opened
        // as text, "dgrm" becomes 4.
        i8 kind = 0;
        const OPEN_CHOICE alt = choose_by_extension(matches[k], kind);
        file_kind = kind;
        opened = open_one(eh, unit, candidate, alt, ETYPE_ERROR);
      }
      if (found) break;
    }
    if (!opened) note_line(eh, "or find a matching " + tried.substr(1) + " file");
  }
  // The opens above do not terminate by themselves; this is where a file that could not be had
  // ends the run.
  if (unit == -1)
    EHT_ADD_MESSAGE(eh, {.message = "error processing " + path, .etype = ETYPE_ERROR, .terminate = true});
}

void L_GETGIV_PROCESS_FILE_HEADER(ERROR_HANDLER& eh, i4 unit, i8 skip, i8& file_kind, i8& groups, wp& log_det,
                                  GRM_FIRST_LINE& first, std::string_view kind_word, std::string_view name) {
  MIV_ROUTINE(eh, "L_GETGIV_PROCESS_FILE_HEADER");
  first = {};
  if (file_kind >= 3 && file_kind <= 5) {
    binary_header(eh, unit, file_kind, groups, log_det, first, name);
    return;
  }
  if (file_kind > 0) return;  // a whole packed triangle: no header

  const std::string path = trim(name);
  note_line(eh, "reading " + path + " skipping " + INTEGER_I8B_TO_STRING(skip) + " header lines");
  std::string line;
  for (i8 k = 1; k <= skip; ++k) {
    // If the file ends within the skipped lines the loop just stops, and the read after it reports
    // the failure.
    if (!read_line(unit, line)) break;
    apply_skipped_line_qualifiers(eh, line, groups, log_det);
    if (eh.terminate) return;
  }
  const auto unreadable = [&] {
    EHT_ADD_MESSAGE(eh, {.message = "unable to read from " + DESCRIBE_FILE(&path), .etype = ETYPE_ERROR,
                         .ecode = ehc_io_error, .terminate = true});
  };
  if (!read_line(unit, line)) return unreadable();
  // Any "!" on the first line after the skipped ones sends it to the log-determinant reader, while
  // a skipped line must contain "!LDET" for that.
  if (line.find('!') != std::string::npos) {
    log_det = MI_DPOPTN(eh, line, "!LDE!lde", 4, MISSING_VALUE);
    if (eh.terminate) return;
    if (line.find("!GROUP") != std::string::npos) {
      groups = MI_OPTION(eh, line, "!GRO!gro", 4, 0);
      if (eh.terminate) return;
    }
  }
  // Only the first 30 characters are tested, so a line whose numbers start further right is passed
  // over as blank.
  while (is_blank(std::string_view(line).substr(0, std::min<std::size_t>(30, line.size()))))
    if (!read_line(unit, line)) return unreadable();

  const std::string shown = trim(line);
  // The padding makes sure that four numbers can be read from a short line: "1 1 2.5" reads as 1,
  // 1, 2.5, -987. Only the first 100 characters of the line are used.
  const std::string tmp_line = trim(std::string_view(line).substr(0, std::min<std::size_t>(100, line.size()))) +
                               " -987. -987. -987. -987.";
  wp x[4] = {};
  if (free_format_read_text(tmp_line, {x[0], x[1], x[2], x[3]}) != IO_OK) {
    EHT_ADD_MESSAGE(eh, {.message = "unexpected error trying to read from TMP_LINE", .etype = ETYPE_INTERNAL,
                         .terminate = true});
    return;
  }
  const auto absent = [](wp v) { return std::abs(v - GRM_ABSENT_NUMBER) <= 1.1102230246251568e-16; };
  if (file_kind == 0) {
    first.count = absent(x[1]) ? 1 : absent(x[2]) ? 2 : absent(x[3]) ? 3 : 4;
    // Exactly three numbers starting with 1 1 are taken as row, column and value of a sparse file,
    // so "1 1 2.5" gives the first value 2.5 and file_kind stays 0. Any other count or start falls
    // through to dense.
    if (first.count == 3 && x[0] == 1.0 && x[1] == 1.0) {
      if (kind_word == ".GIV")
        note_line(eh, "reading SPARSE format " + std::string(kind_word) + " file beginning: " + shown);
      first.have_first = true;
      first.first = x[2];
      return;
    }
  }
  if (kind_word == ".GIV")
    note_line(eh, "reading DENSE format " + std::string(kind_word) + " file beginning " + shown);
  // Marks the file as dense text; the first number on the line is then the first matrix element.
  file_kind = -1;
  first.have_first = true;
  first.first = x[0];
}

}  // namespace miv
