// Taking the values, constraint codes and simple relationships of an earlier
// run's parameter template (".tsv", ".msv" or ".esv") back into the
// parameter tables, matched line by line to the parameters of this model.
// Holds TSVIO_READ.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"
#include "job/statements/line_reader.hpp"
#include "model/parameters/template_file.hpp"
#include "model/parameters/variance_parameter_state.hpp"

namespace miv {

namespace {

// The line reader's kind for these files: neither job statements nor an
// INCLUDE file.
constexpr i4 TEMPLATE_READER_KIND = 1;

// The fields of one line read free-form: blanks or one comma separate them,
// a comma after a comma (blanks between) is an empty field, and a quoted
// text is one field whatever it holds.  nullopt when a quote is not closed.
std::optional<std::vector<std::string>> free_form_fields(std::string_view line, std::size_t count) {
  // At most `count` fields are taken and the rest of the line is ignored. The text 3,,"a b",4
  // gives "3", "", "a b" and "4"; a comma ending the line adds no empty field.
  std::vector<std::string> fields;
  std::size_t p = 0;
  const auto skip_blanks = [&] {
    while (p < line.size() && line[p] == ' ') ++p;
  };
  while (fields.size() < count) {
    skip_blanks();
    if (p >= line.size()) break;
    // The comma that ended the previous field was consumed at the foot of the loop, so one met
    // here stands for an empty field.
    if (line[p] == ',') {
      fields.emplace_back();
      ++p;
      continue;
    }
    if (line[p] == '"' || line[p] == '\'') {
      const std::size_t close = line.find(line[p], p + 1);
      if (close == std::string_view::npos) return std::nullopt;
      fields.emplace_back(line.substr(p + 1, close - p - 1));
      p = close + 1;
    } else {
      const std::size_t end = line.find_first_of(" ,", p);
      const std::size_t stop = end == std::string_view::npos ? line.size() : end;
      fields.emplace_back(line.substr(p, stop - p));
      p = stop;
    }
    skip_blanks();
    if (p < line.size() && line[p] == ',') ++p;
  }
  return fields;
}

std::optional<i8> whole_number(const std::string& t) {
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an old error would otherwise refuse a
  // good number. The whole text must be used up: "12" passes, "12.0" does not.
  errno = 0;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno != 0 || end != t.c_str() + t.size()) return std::nullopt;
  return static_cast<i8>(v);
}

std::optional<wp> real_number(std::string t) {
  if (t.empty()) return std::nullopt;
  // strtod knows no Fortran D exponent: "1.5D-3" is read as 1.5E-3 = 0.0015. Text such as "inf",
  // "nan" or an overflowing "1e999" is refused by the finiteness test below.
  std::replace(t.begin(), t.end(), 'D', 'E');
  std::replace(t.begin(), t.end(), 'd', 'e');
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// One parameter line as read.
struct LINE {
  i8 gn = 0;
  std::string term;
  char pspace = ' ';
  wp value = 0.0;
  // Above 0 this is the parameter the line is tied to; 0 or below means no tie, and a negative
  // number also affects mode_copy_.
  i8 rp_gn = 0;
  wp rp_scale = 0.0;
};

// Fills `l` only after every field used has been read, so a refused line leaves it untouched. Of
// the fields, the third is skipped and only the first character of the fourth counts.
bool parse_normal(std::string_view text, LINE& l) {
  const auto f = free_form_fields(text, 7);
  if (!f || f->size() < 6) return false;
  const std::vector<std::string>& v = *f;
  const auto gn = whole_number(v[0]);
  const auto value = real_number(v[4]);
  const auto rp_gn = whole_number(v[5]);
  if (!gn || !value || !rp_gn) return false;
  std::optional<wp> scale = 0.0;
  if (v.size() > 6) {
    scale = real_number(v[6]);
  } else if (*rp_gn >= 0) {
    return false;  // only a multi-value line of no values ends after RP_GN
  }
  if (!scale) return false;
  l.gn = *gn;
  l.term = v[1].substr(0, std::min(v[1].size(), TEMPLATE_NAME_LENGTH));
  l.pspace = v[3].empty() ? ' ' : v[3][0];
  l.value = *value;
  l.rp_gn = *rp_gn;
  l.rp_scale = *scale;
  return true;
}

bool parse_esv(std::string_view text, LINE& l) {
  const auto f = free_form_fields(text, 5);
  if (!f || f->size() < 5) return false;
  const std::vector<std::string>& v = *f;
  const auto value = real_number(v[4]);
  // The second field must be a whole number but is not kept. The zero rp_gn set below makes take()
  // remove any tie the parameter had.
  if (!whole_number(v[1]) || !value) return false;
  l.term = v[0].substr(0, std::min(v[0].size(), TEMPLATE_NAME_LENGTH));
  l.pspace = v[3].empty() ? ' ' : v[3][0];
  l.value = *value;
  l.rp_gn = 0;
  l.rp_scale = 1.0;
  return true;
}

// Call open(), read_all(), finish(), close() and check_relationships() in that order, the last
// three only as TSVIO_READ does. Lines go into the caller's tables as they are read, so stopping
// half way leaves the earlier ones changed. There is no destructor closing the unit, so every way
// out after open() needs close().
class TemplateReader {
 public:
  TemplateReader(ERROR_HANDLER& eh, i8 kind, std::string name, VARIANCE_PARAMETER_STATE& s, const TSVIO_ARGS& a,
                 bool esv)
      : eh_(eh), kind_(kind), name_(std::move(name)), s_(s), a_(a), esv_(esv), mode_copy_(s.RP_MODE) {}

  bool open() {
    if (UNIT_OPEN_NEW(unit_, {.file = name_, .action = "read", .status = "old"}) != IOSTAT_OK) {
      EHT_ADD_MESSAGE(eh_, {.message = "unable to open file " + name_, .etype = ETYPE_ERROR, .terminate = true});
      return false;
    }
    return true;
  }
  void close() {
    if (unit_ >= 0) UNIT_CLOSE(unit_);
    unit_ = -1;
  }

  // Every expected parameter in the writer's order.  False when the file was
  // left aside (another response) or the handler terminated.
  bool read_all() {
    // The order of the three groups, terms, section variances and structures, is part of the file
    // format, since outside .esv files each line must be the next one expected. Terms whose TYFACT
    // is not a parameter number have no line.
    for (i8 i = 1; i <= a_.NFACT; ++i) {
      const i8 ty = a_.TYFACT[static_cast<std::size_t>(i - 1)];
      if (ty >= 1 && ty <= a_.NGAMMA && !expect(i, label(a_.TERM_LABELS[static_cast<std::size_t>(i - 1)])))
        return false;
    }
    for (i8 i = 1; i <= a_.C; ++i)
      if (!expect((*a_.sections)(2, i), "Variance " + INTEGER_I8B_TO_STRING(i))) return false;
    fmatrix<i8>& S = *s_.STRUC;
    for (i8 k = 1; k <= a_.NSTRUC; ++k) {
      const i8 n = S(2, k), f = S(4, k);
      if (n <= 0) continue;
      // A second structure of code 9 starting with the values 1, 0, 1, all three fixed (code 4),
      // is passed over: no lines are expected for it.
      if (k == 2 && S(3, k) == 9 && f + 2 <= a_.NGAMMA && gamma(f) == 1.0 && gamma(f + 1) == 0.0 &&
          gamma(f + 2) == 1.0 && code(f) == 4 && code(f + 1) == 4 && code(f + 2) == 4)
        continue;
      if (kind_ == 4 && S(3, k) >= 10 && S.rows() >= 8) S(8, k) = 1;
      const bool named = S.rows() >= 16 && S(14, k) >= 1 && S(16, k) >= 1;
      for (i8 t = 1; t <= n; ++t) {
        const std::string tt = INTEGER_I8B_TO_STRING(t);
        std::string term;
        // Parameter 3 of structure 2 is "STRUCTURE_2_3" without label numbers in rows 14 and 16;
        // with them it is the two labels joined by ";" and followed by "_3", or "units.us_3" in an
        // .esv file.
        if (!named)
          term = "STRUCTURE_" + INTEGER_I8B_TO_STRING(k) + "_" + tt;
        else if (esv_)
          term = "units.us_" + tt;
        else
          term = label(S(14, k)) + ";" + label(S(16, k)) + "_" + tt;
        if (!expect(f + t - 1, term)) return false;
      }
    }
    return true;
  }

  void finish() {
    std::string notice = "restart values taken from " + trim(name_);
    if (kind_ == 2 && changed_ >= 1)
      notice += " and " + INTEGER_I8B_TO_STRING(changed_) + " parameter constraint codes were changed";
    EHT_ADD_MESSAGE(eh_, {.message = notice, .etype = ETYPE_NOTICE});
    // Reached when a line with a negative rp_gn follows one with a positive rp_gn. The opposite
    // order is already stopped in take().
    if (mode_copy_ == -1 && s_.RP_MODE == 1)
      EHT_ADD_MESSAGE(eh_, {.message = "Illegal modifed .tsv/.rsv file; VCM constraints present.", .etype = ETYPE_ERROR,
                            .terminate = true});
  }

  // The relationships read must each point at the head of a set, which
  // holds its own number; a head alone is no set.
  void check_relationships() {
    if (!relationship_changed_) return;
    for (i8 u = 1; u <= s_.NGAMMA; ++u) {
      const i8 x = link(u);
      if (x == u) {
        // The head counts itself, so 1 means nobody else points to it and the tie is removed. With
        // links 0, 2, 2 parameter 2 has two members and gets scale 1.
        i8 members = 0;
        for (i8 k = 1; k <= s_.NGAMMA; ++k)
          if (link(k) == u) ++members;
        if (members != 1) {
          scale(u) = 1.0;
        } else {
          link(u) = 0;
          scale(u) = 0.0;
        }
      } else if (x > u || (x >= 1 && x < u && link(x) != x)) {
        EHT_ADD_MESSAGE(eh_, {.message = "fault in Gamma constraints for parameter " + INTEGER_I8B_TO_STRING(u) +
                                         ", relationships must be defined relative to parameter " +
                                         INTEGER_I8B_TO_STRING(x),
                              .etype = ETYPE_ERROR, .terminate = true});
      }
    }
  }

 private:
  std::string label(i8 k) const {
    // Label numbers start at 1; one outside the list gives an empty text instead of a read past
    // its end.
    return k >= 1 && k <= static_cast<i8>(a_.labels.size()) ? trim(a_.labels[static_cast<std::size_t>(k - 1)])
                                                             : std::string();
  }
  // These accessors follow pointers without a test; TSVIO_READ refuses null tables before a reader
  // is made.
  wp& gamma(i8 j) { return (*s_.GAMMAS)(j); }
  i8& code(i8 j) { return (*s_.GCODE)(j); }
  i8& link(i8 j) { return (*s_.RP_GN)(j); }
  wp& scale(i8 j) { return (*s_.RP_SCALE)(j); }

  // The next line with text; false at the end of the file (error recorded)
  // or when the handler terminated.
  bool next_line(const std::string& expected, std::string& text) {
    i8 end = 0;
    GTLINE(eh_, false, lines_, unit_, name_, end, std::nullopt, TEMPLATE_READER_KIND);
    if (eh_.terminate) return false;
    if (end != 0) {
      EHT_ADD_MESSAGE(eh_, {.message = "failed to parse .tsv/.msv file " + trim(name_), .etype = ETYPE_ERROR,
                            .terminate = true});
      // The continuation names the last term read and the one still wanted, to show where file and
      // model part.
      EHT_ADD_MESSAGE(eh_, {.message = trim(last_term_) + " cf " + trim(expected), .etype = ETYPE_CONTINUATION});
      return false;
    }
    text = lines_.current_line.substr(0, static_cast<std::size_t>(std::max<i8>(lines_.line_length - 1, 0)));
    return true;
  }

  // A "Response" line: true when it names another response (the notice
  // recorded and the file left aside).
  bool other_response(std::string text) {
    const std::size_t hash = text.find('#');
    // Text from '#' on is blanked out, keeping the length, before columns 10 to 60 are compared
    // with the first response.
    if (hash != std::string::npos) text.replace(hash, std::string::npos, text.size() - hash, ' ');
    const std::string written = text.size() > 9 ? text.substr(9, 51) : std::string();
    const std::string response = a_.responses.empty() ? std::string() : label(a_.responses[0]);
    if (text_eq(written, response)) return false;
    EHT_ADD_MESSAGE(eh_, {.message = "ignoring initial parameter values from ESV/MSV/TSV file, it pertains to " +
                                     trim(written) + " rather than " + response,
                          .etype = ETYPE_NOTICE});
    left_aside_ = true;
    return true;
  }

  void parse_error() {
    EHT_ADD_MESSAGE(eh_, {.message = "failed to parse .tsv/.msv file " + trim(name_), .etype = ETYPE_ERROR,
                          .terminate = true});
  }

  // READ_PARAMETER_LINE: one line for parameter e named n, taken into the
  // tables.  False when reading stops.
  bool expect(i8 e, const std::string& n) {
    const std::string expected = TEMPLATE_PARAMETER_NAME(n);
    LINE l;
    if (!(esv_ ? find_esv_line(e, expected, l) : read_normal_line(e, expected, l))) return false;
    take(e, l);
    return !eh_.terminate;
  }

  // The next line that is no "Response" line of this response; false when
  // reading stops.
  bool next_parameter_text(const std::string& n, std::string& text) {
    for (;;) {
      // "Response " lines may stand anywhere: those naming this response are passed over, and one
      // naming another ends the reading with left_aside_ set.
      if (!next_line(n, text)) return false;
      if (!text.starts_with("Response ")) return true;
      if (other_response(text)) return false;
    }
  }

  bool read_normal_line(i8 e, const std::string& n, LINE& l) {
    std::string text;
    if (!next_parameter_text(n, text)) return false;
    if (!parse_normal(text, l)) {
      parse_error();
      return false;
    }
    last_term_ = l.term;
    // From here on a positive rp_gn is refused by take(), as long as RP_MODE was 0 when the reader
    // was made.
    if (l.rp_gn < 0 && mode_copy_ == 0) mode_copy_ = -1;
    // Number and label must both agree, so a file whose terms were reordered or renamed is not
    // taken over by position.
    if (l.gn != e || !text_eq(l.term, n)) {
      invalid_line(e, n, l.term);
      return false;
    }
    return true;
  }

  void invalid_line(i8 e, const std::string& n, const std::string& found) {
    EHT_ADD_MESSAGE(eh_, {.message = "invalid .tsv/.msv file line: expecting parameter " + INTEGER_I8B_TO_STRING(e) +
                                     " labelled " + n + ", found " + trim(found),
                          .etype = ETYPE_ERROR, .terminate = true});
  }

  // The .esv search: lines are passed over until one names n.
  bool find_esv_line(i8 e, const std::string& n, LINE& l) {
    // The search goes on from the line after the last match, not from the top. `skipped` runs up
    // to NGAMMA; after that the next line with another label is an error instead of being passed
    // over.
    i8 skipped = 0;
    bool rewound = false;
    std::string text;
    for (;;) {
      if (!next_parameter_text(n, text)) return false;
      if (!parse_esv(text, l)) {
        // The first line that cannot be parsed sends this search back to the top of the file, and
        // the second ends it. The line reader's state belongs to the old position, so it is reset
        // with the rewind.
        if (rewound) {
          parse_error();
          return false;
        }
        rewound = true;
        UNIT_REWIND(unit_);
        lines_ = GTLINE_DATA{};
        continue;
      }
      last_term_ = l.term;
      const bool limited = skipped >= s_.NGAMMA;
      std::string& term = l.term;
      bool skip = false;
      // Each '|' in the file's term stands for a comma, and the text up to it must match the
      // expected name or the line is passed over. A leading zero is restored too: "at(Site|1)"
      // against "at(Site,01)" becomes "at(Site,01)".
      for (std::size_t p = term.find('|'); p != std::string::npos && !skip; p = term.find('|')) {
        term[p] = ',';
        if (term.compare(0, p + 1, n, 0, std::min(n.size(), p + 1)) != 0 || n.size() < p + 1) {
          skip = !limited;
        } else if (n.size() > p + 2 && n[p + 1] == '0' && term.size() > p + 1 && n[p + 2] == term[p + 1]) {
          term.insert(p + 1, 1, '0');
          if (term.size() > TEMPLATE_NAME_LENGTH) term.resize(TEMPLATE_NAME_LENGTH);
        }
      }
      if (skip) {
        ++skipped;
        continue;
      }
      if (n.starts_with("units.us_")) {
        if (!term.starts_with("units.us(")) {
          ++skipped;
          continue;  // any other line is passed over without limit
        }
        // Residual lines are matched by their order alone: the next "units.us(" line takes the
        // expected name whatever its brackets hold.
        term = n;
      } else if (!text_eq(term, n)) {
        if (!limited) {
          ++skipped;
          continue;
        }
        invalid_line(e, n, term);
        return false;
      }
      l.gn = e;
      return true;
    }
  }

  // Steps of the constraint, value and relationship of an accepted line.
  void take(i8 e, const LINE& l) {
    static constexpr std::string_view LETTERS = "PZUFCB";
    // A letter's place in LETTERS is its constraint code: 'P' gives 1 and 'F' gives 4. Any other
    // character gives 0, which leaves the code as it is.
    const std::size_t at = LETTERS.find(l.pspace);
    const i8 letter = at == std::string_view::npos ? 0 : static_cast<i8>(at) + 1;
    if (letter != code(e)) {
      ++changed_;
      if (letter > 0) code(e) = letter;
    }
    // A difference of up to 1e-6 keeps the table's value, so 0.333333 in the file does not replace
    // a fuller 0.3333333.
    if (std::abs(l.value - gamma(e)) > 1e-6) gamma(e) = l.value;
    if (l.rp_gn > 0) {
      // The first tie switches RP_MODE from 0 to 1. With mode_copy_ at -1 a negative rp_gn came
      // earlier, and the line is refused.
      if (s_.RP_MODE == 0 && mode_copy_ == 0) {
        s_.RP_MODE = 1;
      } else if (s_.RP_MODE == 0) {
        std::string term = l.term;
        term.resize(TEMPLATE_NAME_LENGTH, ' ');
        EHT_ADD_MESSAGE(eh_, {.message = "Failed parsing .tsv " + term, .etype = ETYPE_ERROR, .terminate = true});
        return;
      }
      // A scale of 0 would wipe out the tied value, so it is read as 1.
      scale(e) = l.rp_scale == 0.0 ? 1.0 : l.rp_scale;
      if (link(e) != l.rp_gn) relationship_changed_ = true;
      link(e) = l.rp_gn;
    } else if (link(e) > 0) {
      relationship_changed_ = true;
      scale(e) = 0.0;
      link(e) = 0;
    }
  }

 public:
  bool left_aside() const { return left_aside_; }

 private:
  ERROR_HANDLER& eh_;
  i8 kind_;
  std::string name_;
  VARIANCE_PARAMETER_STATE& s_;
  const TSVIO_ARGS& a_;
  bool esv_;
  // RP_MODE as it stood before reading, or -1 once a negative rp_gn was met while it was 0.
  i8 mode_copy_;
  i8 changed_ = 0;
  bool relationship_changed_ = false;
  bool left_aside_ = false;
  std::string last_term_;
  GTLINE_DATA lines_;
  i4 unit_ = -1;
};

}  // namespace

void TSVIO_READ(ERROR_HANDLER& eh, i8 kind, std::string_view name, VARIANCE_PARAMETER_STATE& s) {
  MIV_ROUTINE(eh, "TSVIO_READ");
  if (kind != 2 && kind != 4) {
    EHT_ADD_MESSAGE(eh, {.message = "unexpected value for IOP", .etype = ETYPE_INTERNAL, .terminate = true, .iv = kind});
    return;
  }
  if (s.templates == nullptr || s.GAMMAS == nullptr || s.GCODE == nullptr || s.RP_GN == nullptr ||
      s.RP_SCALE == nullptr || s.STRUC == nullptr) {
    EHT_ADD_MESSAGE(eh, {.message = "the parameter templates of the fit are not described", .etype = ETYPE_INTERNAL,
                         .terminate = true});
    return;
  }
  const TSVIO_ARGS& a = *s.templates;
  const std::string_view given = trim_view(name);
  const bool esv = given.size() >= 4 && given.substr(given.size() - 4) == ".esv";
  // The ending is replaced to suit `kind`: "run.msv" with kind 2 opens "run.tsv", "run.esv" with
  // kind 4 stays, and a bare "run" with kind 4 becomes "run.msv".
  std::string root(given);
  if (root.size() >= 2 && root.ends_with("sv")) root.resize(root.size() >= 4 ? root.size() - 4 : 0);
  const std::string file = root + "." + (kind == 2 ? "tsv" : esv ? "esv" : "msv");

  TemplateReader reader(eh, kind, file, s, a, esv);
  if (!reader.open()) return;
  // take() writes RP_SCALE at each expected number, and section variances may lie beyond NGAMMA:
  // with NGAMMA 6, NFACT 4 and a section variance numbered 9 it needs 9 places. Old scales are
  // kept and new ones are 0.
  i8 needed = std::max(s.NGAMMA, a.NFACT);
  for (i8 i = 1; i <= a.C; ++i) needed = std::max(needed, (*a.sections)(2, i));
  if (s.RP_SCALE->size() < needed) REALLOCATE_REAL_WP_1D(eh, *s.RP_SCALE, {.new_size = needed, .keep = true, .fill = 0.0});
  if (eh.terminate) {
    reader.close();
    return;
  }
  const bool whole = reader.read_all();
  // A file left aside or broken off gets neither the closing notice nor the check of ties, which
  // both presume that all lines were read.
  if (eh.terminate || reader.left_aside() || !whole) {
    reader.close();
    return;
  }
  reader.finish();
  reader.close();
  reader.check_relationships();
}

}  // namespace miv
