// Holds GETMARKERS (declared in relmat/genomic/marker_files.hpp).

#include "relmat/genomic/marker_files.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_fields.hpp"
#include "core/text/value_to_text.hpp"
#include "data/identifiers/factor_labels.hpp"
#include "data/identifiers/marker_column_labels.hpp"
#include "job/vocabulary/name_lookup.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "json/json_list_getters.hpp"
#include "relmat/genomic/marker_records.hpp"
#include "relmat/genomic/marker_scaling.hpp"
#include "run/job_files_open.hpp"

namespace miv {
namespace {

// Reads one genotype or regressor file named in a JSON entry into the marker data. The entry's
// options are read first, because they decide how identifiers are typed, how codes are packed and
// how many records may be read. The label line or a plain numbering then fixes the marker count
// that sizes the code table, which the record loop fills one column per genotype. Unit, line
// buffer and counters live in one MARKER_READING_STATE shared by all steps. A step that fails sets
// the handler's terminate flag and its callers return at once, leaving the closing of the file to
// GETMARKERS.
void add(ERROR_HANDLER& eh, std::string text, i8 etype = ETYPE_NOTE) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = etype});
}

// The message carries the terminate flag, so each caller returns right after this call.
void io_error(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_ERROR, .ecode = ehc_io, .terminate = true});
}

// The options of the entry that are not fields of the marker data.
struct MARKER_OPTIONS {
  std::string name;
  // 1 means a label line precedes the records; with any other value the markers are simply
  // numbered.
  i8 header = 1;
  bool nokey = false;
  // Kept apart from the marker data because it is applied through MDT_SET_STORAGE_MODE, not by
  // plain assignment.
  i8 smode = 8;
  bool mdfoffset_given = false;
  i8 skip = 0;
};

// The keys of the entry in the order read; false when the handler ended it.
bool read_options(ERROR_HANDLER& eh, JSON_CORE& json, JPTR e, MARKER_DATA& md, MARKER_READING_STATE& rs,
                  MARKER_OPTIONS& o) {
  // if_missing is the value for an absent key, while no_value is passed on as the getter's
  // default_value. The result is false once the handler has terminated, so calls can be chained
  // with early returns.
  const auto integer = [&](std::string_view key, i8& value, i8 if_missing, i8 no_value, bool* found = nullptr) {
    GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, e, key, value,
                                       {.default_value = no_value, .if_missing = if_missing, .found = found});
    return !eh.terminate;
  };
  const auto logical = [&](std::string_view key, bool& value) {
    GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, e, key, value, {.if_missing = false});
    return !eh.terminate;
  };
  const auto text = [&](std::string_view key, std::string& value, std::string_view if_missing) {
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, e, key, value, {.if_missing = std::string(if_missing)});
    return !eh.terminate;
  };
  // "markers" absent keeps what the caller put there.
  if (!integer("markers", md.markers, md.markers, 0)) return false;
  if (!integer("header", o.header, 1, 1)) return false;
  if (!logical("nokey", o.nokey)) return false;
  if (!integer("cskip", rs.cskip, 0, 1)) return false;
  if (!text("gidname", md.gidname, "GIDname")) return false;
  if (!text("snpname", md.snpname, "Marker_name")) return false;
  if (!integer("ids", md.ids, MARKER_DEFAULT_IDS, MARKER_DEFAULT_IDS)) return false;
  std::vector<wp> range;
  GET_VALUE_FROM_JPTR_REAL_WP_1D_BY_KEY(eh, json, e, "range", range, {.if_missing = std::vector<wp>{0.0, 2.0}});
  if (eh.terminate) return false;
  // Fewer than two numbers leave the range in rs untouched, and numbers after the second are
  // ignored. An explicit 0 to 2 is not told apart from the default: the record reader turns either
  // into -1 to 1 when it finds "-1" in the first record.
  if (range.size() >= 2) rs.range = {range[0], range[1]};
  GET_VALUE_FROM_JPTR_REAL_WP_BY_KEY(eh, json, e, "gscale", md.gscale, {.if_missing = 0.0});
  if (eh.terminate) return false;
  if (!integer("smode", o.smode, 8, 8)) return false;
  bool psd = false, nsd = false;
  if (!logical("psd", psd) || !logical("nsd", nsd)) return false;
  md.semidefinite = psd || nsd ? 1 : 0;
  if (!integer("pev", md.pev, 1, 1)) return false;
  if (!integer("save", md.save, 0, 1)) return false;
  if (!integer("method", md.method, 0, 4)) return false;
  if (!integer("fbb", md.fbb, 0, 50)) return false;
  if (!integer("fbboffset", md.fbboffset, 0, 1)) return false;
  if (!integer("rtmethod", md.rtmethod, 0, 2)) return false;
  // The found flag lets normalise_fast_bayes cap an offset the entry gave while leaving the
  // default of 2 alone.
  if (!integer("mdfoffset", md.mdfoffset, 2, 2, &o.mdfoffset_given)) return false;
  if (!integer("centre", md.centre, 100, 100)) return false;
  return integer("skip", o.skip, 0, 1);
}

// Fast Bayes options brought into their admitted combinations.
void normalise_fast_bayes(MARKER_DATA& md, bool mdfoffset_given) {
  md.term_index = 0;
  // A positive fbb without a method selects method 4, which the folding of methods 1 to 3 below
  // leaves as it is.
  if (md.fbb > 0 && md.method == 0) md.method = 4;
  if (md.fbb >= 81) md.fbb = 50;
  if (md.method >= 1 && md.method <= 3) md.method = 3;
  // The cap needs the final method, so it follows the folding. With method 1 and a given offset of
  // 2, the method is already 3 here and the offset stays 2; a given offset of 5 becomes 2.
  if (mdfoffset_given && md.mdfoffset >= md.method) md.mdfoffset = md.method - 1;
  if (md.semidefinite == 0 && md.centre == -999) md.semidefinite = 1;
}

// The record field of factor k: one past the fields of the factors before it.
i8 first_field_of(const DATA_VARIABLE_TABLE& t, i8 k) {
  i8 field = 1;
  // A factor with no levels still occupies one field. With NLEV 0 and 3 for the first two factors,
  // factor 3 starts at field 1 + 1 + 3 = 5.
  for (i8 i = 1; i < k && i <= t.NLEV.size(); ++i) field += std::max<i8>(t.NLEV(i), 1);
  return field;
}

// The factor that receives the identifiers as class names: its field, or 0
// when there is none (with its note).
i8 class_name_field(ERROR_HANDLER& eh, const GETMARKERS_ARGS& a, MARKER_DATA& md, MARKER_READING_STATE& rs) {
  if (a.tables == nullptr) return 0;
  DATA_VARIABLE_TABLE& t = *a.tables;
  const i8 k = FIND_NAME_IN_LIST(std::min(a.NVAR, t.FACTOR.size()), t.FACTOR.vec(), md.gidname);
  if (k < 1) return 0;
  const i8 field = first_field_of(t, k);
  const i8 code = field <= t.FLLCODE.size() ? t.FLLCODE(field) : 0;
  // Only a table of text labels takes new class names.
  const i8 table = FACTOR_LABEL_TABLE_INDEX(t.FLLCODE, field);
  // The order of the tests matters: FLLKEY is indexed only once the field has a code and the table
  // number lies within its columns.
  const bool text_table = code >= 1 && table <= t.FLLKEY.columns() && t.FLLKEY(FLLKEY_KIND, table) == 1;
  if (!text_table) {
    add(eh, "declare factor \"" + md.gidname +
                "\" !A with an appropriate size and Mivern will impute class names from the .grr file");
    return 0;
  }
  rs.id_kind = 1;
  // The declared size of the factor can only raise the record limit. With "ids" 0 and 500 declared
  // levels the limit becomes 500, so the fallback for 0 in read_marker_file no longer applies.
  if (k <= t.FLEVEL.size()) md.ids = std::max(md.ids, t.FLEVEL(k));
  add(eh, "class names for factor \"" + md.gidname + "\" are initialized from the .grr file");
  return field;
}

// The label line and the number of markers (steps of the label line);
// false when the handler ended the reading.
bool read_labels(ERROR_HANDLER& eh, const GETMARKERS_ARGS& a, MARKER_DATA& md, MARKER_READING_STATE& rs,
                 const MARKER_OPTIONS& o) {
  // The count expected by the entry is saved here, because reading the labels overwrites
  // md.markers.
  const i8 m = md.markers;
  if (o.header != 1) {
    if (md.markers < 1) {
      // L_READ_MARKER_RECORD treats exactly 1000 as provisional: if the first record's line ends
      // early with no part pending, the count drops to the values found there.
      md.markers = 1000;
      add(eh, "please indicate the expected number of regressors (markers)", ETYPE_NOTICE);
    }
    REALLOCATE_INTEGER_I8B_1D(eh, md.marker_numbers, {.new_size = md.markers});
    if (eh.terminate) return false;
    for (i8 j = 1; j <= md.markers; ++j) md.marker_numbers(j) = j;
    // A number of markers that the file fixes (1000 here) is not a change.
    return true;
  }
  i8 label_offset = 0;
  L_READ_GRR_HEADER(rs, eh, md, label_offset);
  if (eh.terminate) return false;
  // L_READ_GRR_HEADER starts the offset at -1 and leaves it so when the file ends before a label
  // line.
  if (label_offset < 1) {
    io_error(eh, "unable read from the GRR file " + o.name);
    return false;
  }
  rs.label_offset = label_offset;
  add(eh, "GRR Header line begins: " + rs.line.current_line.substr(0, 40));
  if (md.label_kind == 4) {
    i8 count = 0;
    GETMKRLABB(eh, a.echo, label_offset, rs.unit, count, md.marker_labels, o.name, rs.line);
    if (eh.terminate) return false;
    md.markers = count;
  } else {
    L_READ_MARKER_NUMBERS(rs, eh, md);
    if (eh.terminate) return false;
  }
  if (md.markers != m) {
    add(eh, "the header line indicates there are " + INTEGER_I8B_TO_STRING(md.markers) + " regressors in the file",
        ETYPE_NOTICE);
    // An expected count can only lower the number found. With 300 labels in the file, 500 expected
    // gives 300, 200 expected gives the first 200, and 0 takes all 300 without a further notice.
    if (m >= 1) {
      if (m >= md.markers) {
        add(eh, "using the " + INTEGER_I8B_TO_STRING(md.markers) + " regressors that appear to be in the file",
            ETYPE_NOTICE);
      } else {
        add(eh, "using the first " + INTEGER_I8B_TO_STRING(m) + " of the regressors that appear to be in the file",
            ETYPE_NOTICE);
        md.markers = m;
      }
    }
  }
  return true;
}

// A further genotype record after the last one allowed: the rest of the
// current record's line is passed over first.
bool more_records_follow(ERROR_HANDLER& eh, MARKER_READING_STATE& rs) {
  i8 end_of_file = 0;
  while (rs.line.more_pending) {
    GTLINE(eh, false, rs.line, rs.unit, rs.file_name, end_of_file);
    if (eh.terminate || end_of_file != 0) return false;
  }
  // This consumes a line of the file, so the check can only come after the last record wanted.
  GTLINE(eh, false, rs.line, rs.unit, rs.file_name, end_of_file);
  return !eh.terminate && end_of_file == 0;
}

// The genotype records; false when the handler ended the reading.
bool read_records(ERROR_HANDLER& eh, const GETMARKERS_ARGS& a, MARKER_DATA& md, MARKER_READING_STATE& rs,
                  i8 class_field, const std::string& name) {
  // Copied because md.ids is overwritten when the file ends early.
  const i8 limit = md.ids;
  md.genotype_ids.clear();
  // The labels the factor already has (declared by the job): an identifier
  // among them names that level and is not added again.
  std::unordered_set<std::string> labels;
  if (class_field > 0) {
    const DATA_VARIABLE_TABLE& t = *a.tables;
    const i8 table = FACTOR_LABEL_TABLE_INDEX(t.FLLCODE, class_field);
    const i8 offset = t.FLLKEY(FLLKEY_OFFSET, table);
    for (i8 k = 1; k <= t.FLLKEY(FLLKEY_LEVELS, table) && offset + k <= t.FCTRLL.size(); ++k)
      labels.emplace(FACTOR_LABEL_TEXT(t.FCTRLL(offset + k)));
  }
  // Maps each identifier to the record that first used it, so the duplicate error can name both
  // records.
  std::unordered_map<std::string, i8> record_of;
  for (i8 r = 1; r <= limit; ++r) {
    rs.record = r;
    i8 identifier = 0, end_of_file = 0;
    std::string identifier_text;
    L_READ_MARKER_RECORD(rs, eh, md, identifier, identifier_text, r, end_of_file);
    if (eh.terminate) return false;
    if (end_of_file != 0) {
      // The file ended while looking for record r, so r - 1 were read: an end at r = 5 gives 4
      // genotypes, and an empty file gives 0, which read_marker_file reports as an error.
      md.ids = r - 1;
      return true;
    }
    // Without identifiers there is nothing to compare or to add as a class name, and genotype_ids
    // stays empty.
    if (rs.id_kind < 0) continue;
    std::string id(FACTOR_LABEL_TEXT(identifier_text));
    const auto [at, fresh] = record_of.emplace(id, r);
    if (!fresh) {
      EHT_ADD_MESSAGE(eh, {.message = "genotype identifier " + id + " appears twice in " + name + " (records " +
                                      INTEGER_I8B_TO_STRING(at->second) + " and " + INTEGER_I8B_TO_STRING(r) +
                                      "): each genotype must have one record",
                           .etype = ETYPE_ERROR, .ecode = ehc_invalid_input, .terminate = true});
      return false;
    }
    // The insertion succeeds only for a label the factor does not have yet, so declared levels
    // keep their place and new ones are appended in file order.
    if (class_field > 0 && labels.insert(id).second) {
      DATA_VARIABLE_TABLE& t = *a.tables;
      NEWALPHA(eh, fixed_length(identifier_text, 16), t.FLLKEY, class_field, t.FCTRLL, t.NFCTRLL, t.FLLCODE);
      if (eh.terminate) return false;
    }
    // The move comes last because the duplicate check and the label set both use id. Entry r - 1
    // of the list belongs to column r of the codes.
    md.genotype_ids.push_back(std::move(id));
  }
  // The records beyond the limit stay unread; the user is told they exist.
  if (more_records_follow(eh, rs))
    add(eh,
        name + " holds more than " + INTEGER_I8B_TO_STRING(limit) + " genotype records: only the first " +
            INTEGER_I8B_TO_STRING(limit) + " were read; a larger \"ids\" reads them all",
        ETYPE_WARNING);
  return !eh.terminate;
}

void report_counts(ERROR_HANDLER& eh, const MARKER_DATA& md, const MARKER_READING_STATE& rs, const std::string& name) {
  const std::string ids = INTEGER_I8B_TO_STRING(md.ids), m = INTEGER_I8B_TO_STRING(md.markers);
  if (md.smode != 32) {
    add(eh, "marker data [0/1/2] for " + ids + " genotypes and " + m + " markers read from " + name);
  } else {
    add(eh, "data for " + ids + " genotypes and " + m + " regressors read from " + name);
  }
  if (rs.extra_records > 0)
    add(eh, INTEGER_I8B_TO_STRING(rs.extra_records) + " records had extra fields", ETYPE_NOTICE);
  if (rs.rejected > 0)
    add(eh, INTEGER_I8B_TO_STRING(rs.rejected) + " marker values outside the range " +
                REAL_WP_TO_STRING(rs.range[0], std::nullopt, true) + " to " +
                REAL_WP_TO_STRING(rs.range[1], std::nullopt, true) + " treated as missing",
        ETYPE_NOTICE);
  // With packed codes, values rejected for their range are counted here as well, since store_value
  // adds them to both counters.
  if (rs.missing > 0) {
    // The share is taken over all cells: 400 missing among 100 genotypes and 200 markers is 400 *
    // 100 / 100 / 200 = 2.0 percent. The caller has already ruled out zero genotypes.
    const wp p = static_cast<wp>(rs.missing) * 100.0 / static_cast<wp>(md.ids) / static_cast<wp>(md.markers);
    std::string field;
    append_real_field(field, p, {.kind = 'F', .w = 5, .d = 1});
    add(eh, INTEGER_I8B_TO_STRING(rs.missing) + " missing Regressor values (" + field +
                "%) replaced by column average");
  }
}

// Every step up to the statistics; returns when the handler ends one.
void read_marker_file(ERROR_HANDLER& eh, const GETMARKERS_ARGS& a, MARKER_DATA& md, MARKER_READING_STATE& rs) {
  JSON_CORE& json = *a.json;
  MARKER_OPTIONS o;
  GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, a.entry, "name", o.name, {.if_missing = ""});
  if (eh.terminate) return;
  if (a.leading_fields != nullptr) *a.leading_fields = 0;
  md.method = -1;
  md.dom = 0;
  md.epi = 0;
  if (!read_options(eh, json, a.entry, md, rs, o)) return;

  // -1 means records without identifiers, 0 numeric ones and 1 text. A 0 is provisional, as the
  // record reader changes it to 1 when the first field of the first record holds a non-digit.
  rs.id_kind = o.nokey ? -1 : 0;
  if (a.tables != nullptr && a.tables->MAXLABLEN >= MARKER_ALPHANUMERIC_LABEL_LENGTH) rs.id_kind = 1;
  MDT_SET_STORAGE_MODE(md, o.smode);
  normalise_fast_bayes(md, o.mdfoffset_given);

  const i8 class_field = rs.id_kind == 0 ? class_name_field(eh, a, md, rs) : 0;
  if (eh.terminate) return;
  // An absent "ids" has already become MARKER_DEFAULT_IDS, so 0 here was asked for and means room
  // for the whole pedigree, with MARKER_LEAST_IDS as the floor.
  if (md.ids == 0) md.ids = std::max(a.pedigree_ids, MARKER_LEAST_IDS);

  rs.file_name = o.name;
  if (UNIT_OPEN_NEW(rs.unit, {.file = o.name, .action = "read", .status = "old"}) != IOSTAT_OK) {
    // A negative unit tells GETMARKERS that there is nothing to close.
    rs.unit = -1;
    io_error(eh, "failed to open GRR file " + o.name);
    return;
  }

  // Set before the label line is read, because the header reader only ever changes it to 4, on
  // finding a label that is not a number.
  md.label_kind = 1;
  for (i8 k = 1; k <= o.skip; ++k) {
    if (UNIT_SKIP_LINE(rs.unit) != IOSTAT_OK) {
      io_error(eh, "unable read from the GRR file " + o.name);
      return;
    }
  }
  if (!read_labels(eh, a, md, rs, o)) return;

  // Rounded up so that a partly filled last word has room: at 8 codes per word, 17 markers need
  // (17 + 7) / 8 = 3 words. This needs the final count from read_labels.
  const i8 words = (md.markers + md.per_word - 1) / md.per_word;
  REALLOCATE_INTEGER_I8B_2D(eh, md.codes, {.new_rows = words, .new_columns = md.ids, .fill = 0});
  if (eh.terminate) return;
  // The extremes start the wrong way round, so a low still above its high afterwards means that no
  // value was stored.
  rs.low_code = 1000;
  rs.high_code = -1000;
  rs.missing = 0;
  rs.extra_records = 0;
  rs.first_rejected = 0;
  rs.low_value = 1e10;
  rs.high_value = -1e10;
  if (a.echo && UNIT_IS_OPEN(UNIT_RES)) UNIT_WRITE(UNIT_RES, " Start of marker data");

  if (!read_records(eh, a, md, rs, class_field, o.name)) return;
  UNIT_CLOSE(rs.unit);
  rs.unit = -1;
  if (md.ids < 1) {
    io_error(eh, "no genotype records found in the GRR file " + o.name);
    return;
  }
  // Drops the columns of records the file did not have. The row count stays as first computed,
  // even if the first record lowered the number of markers.
  REALLOCATE_INTEGER_I8B_2D(eh, md.codes, {.new_rows = words, .new_columns = md.ids, .keep = true});
  if (eh.terminate) return;

  report_counts(eh, md, rs, o.name);
  L_MARKER_SCALING(rs, eh, md, a.file_root);
}

}  // namespace

void GETMARKERS(ERROR_HANDLER& eh, const GETMARKERS_ARGS& a, MARKER_DATA& markers) {
  MIV_ROUTINE(eh, "GETMARKERS");
  MARKER_READING_STATE rs;
  rs.echo = a.echo;
  rs.line.GTDAT_RESET_FOR_CLARITY(eh);
  if (a.json != nullptr) read_marker_file(eh, a, markers, rs);
  // Reached with an open unit only when a step returned early; the normal path has closed the file
  // and set the unit to -1.
  if (rs.unit > 0) UNIT_CLOSE(rs.unit);
  // The last step, also after a failure: held text of a continuation marker.
  rs.line.GTDAT_RESET_FOR_CLARITY(eh, true);
  if (a.json != nullptr) PARSE_ANY_JSON_ERRORS(eh, *a.json);
}

}  // namespace miv
