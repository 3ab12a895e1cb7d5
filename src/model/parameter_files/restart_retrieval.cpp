// Holds AIDCON_RETRIEVE, CHECK_RSV_RESPONSE, SPLIT_STRUCTURE_NAME, STRIP_NAME_PART,
//   RSV_LABEL_MATCHES (declared in model/parameter_files/restart_retrieval.hpp).

#include "model/parameter_files/restart_retrieval.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/free_format.hpp"
#include "job/statements/line_reader.hpp"
#include "job/vocabulary/constraint_codes.hpp"
#include "model/parameter_files/restart_file.hpp"
#include "model/parameter_files/rsv_structure_conversion.hpp"

namespace miv {

namespace {

// Names are cut or blank-filled to this one length before they are compared, so a plain == ignores
// trailing blanks but also any difference beyond 48 characters.
constexpr std::size_t NAME_LENGTH = 48;
constexpr i4 LINE_READER_KIND = 1;  // neither job statements nor an INCLUDE file
constexpr i8 AIOPT_EQUATION_ORDER = 27, AIOPT_LOADINGS = 38;

std::string padded(std::string_view text, std::size_t n = NAME_LENGTH) {
  std::string s(text.substr(0, std::min(text.size(), n)));
  s.resize(n, ' ');
  return s;
}

// 1-based position of `part` in `text`, 0 when absent.
i8 position_of(std::string_view text, std::string_view part) {
  // An empty `part` is found at the start and gives 1, not 0, so a caller for whom an empty part
  // means "none" has to test for that first.
  const std::size_t at = text.find(part);
  return at == std::string_view::npos ? 0 : static_cast<i8>(at) + 1;
}

}  // namespace

// A difference costs no more than a notice, but the false ends the whole retrieval in both
// callers, header() and residuals(), before any term is read.
bool CHECK_RSV_RESPONSE(ERROR_HANDLER& eh, std::string_view written, std::string_view response) {
  if (text_eq(written, response)) return true;
  EHT_ADD_MESSAGE(eh, {.message = "ignoring initial parameter values from .rsv file, it pertains to " +
                                  trim(written) + " rather than " + trim(response),
                       .etype = ETYPE_NOTICE});
  return false;
}

// Reduces one dot-separated part of a name to the variable inside its outer brackets: "us(trait)"
// gives "trait", "ar1(row,3)" gives "row", and a part without brackets keeps its own text. The
// result is blank-filled to 48 characters, so callers trim it before searching.
std::string STRIP_NAME_PART(std::string_view part) {
  std::string p = padded(part);
  const std::size_t open = p.find('(');
  if (open != std::string::npos) {
    std::size_t close = std::string::npos;
    for (std::size_t k = open + 1; k < p.size(); ++k) {
      // The closing bracket looked for is the first one followed by two blanks, the end of the
      // text counting as blank. In "us(at(x,1))" the inner ')' is followed by another ')', so the
      // outer one is taken and "at(x,1)" remains.
      const bool blanks = (k + 1 >= p.size() || p[k + 1] == ' ') && (k + 2 >= p.size() || p[k + 2] == ' ');
      if (p[k] == ')' && blanks) {
        close = k;
        break;
      }
    }
    // Empty brackets, or an opening bracket that is never closed in this way, leave a blank part.
    p = close == std::string::npos || close == open + 1 ? std::string() : p.substr(open + 1, close - open - 1);
    p = padded(p);
  }
  const std::size_t comma = p.find(',');
  if (comma != std::string::npos) {
    const std::size_t bracket = p.find(')');
    // A comma is a separator of arguments here only when no ')' comes after it. In "row,3"
    // everything from the comma is blanked, while "at(x,1)" has its bracket behind the comma and
    // stays whole.
    if (bracket == std::string::npos || bracket < comma) p.replace(comma, std::string::npos, p.size() - comma, ' ');
  }
  return p;
}

// Cuts a name at its first two dots outside brackets and strips each part: "us(trait).id(animal)"
// gives "trait", "animal" and a blank third part. Further dots stay in the third part, so
// "a.b.c.d" gives "a", "b" and "c.d".
std::array<std::string, 3> SPLIT_STRUCTURE_NAME(std::string_view name) {
  const std::string n = padded(name);
  std::array<std::string, 3> parts{n, padded(""), padded("")};
  const std::size_t last = n.find_last_not_of(' ');
  i8 depth = 0;
  std::size_t first_dot = std::string::npos;
  for (std::size_t k = 0; last != std::string::npos && k <= last; ++k) {
    if (n[k] == '(') ++depth;
    if (n[k] == ')') --depth;
    // The bracket depth keeps a dot such as the one in "at(x,1.5)" from splitting the name.
    if (n[k] != '.' || depth != 0) continue;
    if (first_dot == std::string::npos) {
      first_dot = k;
      parts[0] = padded(n.substr(0, k));
      // For the moment the second part takes all the rest; it is shortened below if a second dot
      // turns up.
      parts[1] = padded(n.substr(k + 1));
    } else {
      parts[1] = padded(n.substr(first_dot + 1, k - first_dot - 1));
      parts[2] = padded(n.substr(k + 1));
      break;
    }
  }
  for (std::string& p : parts) p = STRIP_NAME_PART(p);
  return parts;
}

// Decides whether the name on a term line belongs to term `t` (1-based). Equal names match at
// once. Otherwise the stripped parts are searched for in the term's label, and the match is still
// refused when a later term fits better, so that the caller's upward search goes on to that one.
bool RSV_LABEL_MATCHES(std::string_view earlier, i8 t, const std::vector<std::string>& labels) {
  const std::string L = padded(earlier);
  const auto label = [&](i8 u) { return padded(labels[static_cast<std::size_t>(u - 1)]); };
  const std::string T = label(t);
  if (L == T) return true;
  const std::array<std::string, 3> parts = SPLIT_STRUCTURE_NAME(L);
  const std::string p1 = trim(parts[0]), p2 = trim(parts[1]), p3 = trim(parts[2]);
  const i8 i1 = position_of(T, p1);
  if (i1 == 0) return false;
  i8 i2 = 0;
  if (!p2.empty()) {
    i2 = position_of(T, p2);
    // The second part must start after the first, so the same variables in another order do not
    // match. An absent second part gives position 0 and fails here too.
    if (i2 <= i1) return false;
  }
  // Refuses a third part that is found where the second was, as happens with "a.b.b", since one
  // piece of the label cannot stand for both.
  if (!p3.empty() && position_of(T, p3) == i2) return false;
  // A later term of the same meaning is preferred.
  i8 r = position_of(L, ".rr");
  if (r == 0 && !L.starts_with("rr")) r = position_of(L, ".xfa");
  if (L.starts_with("xfa") || L.starts_with("rr")) r = 1;
  const auto after_bracket = [&](const std::string& text) {
    // A 1-based position used as a 0-based index starts the search one character after the dot.
    // For "id(trait).rr(animal,1)" `r` is 10, so the bracket of "id" is passed over and
    // "animal,1)" is compared.
    const std::size_t open = text.find('(', static_cast<std::size_t>(r));
    return open == std::string::npos ? text.substr(static_cast<std::size_t>(r)) : text.substr(open + 1);
  };
  const std::string A = after_bracket(L);
  for (i8 u = t + 1; u <= static_cast<i8>(labels.size()); ++u) {
    const std::string U = label(u);
    // An exact copy of the name further down the list takes precedence over a match by parts.
    if (L == U) return false;
    // Compares the first r + 1 characters, 11 in the "id(trait).rr(animal,1)" example, which is
    // "id(trait).r". With `r` 0 the first character alone has to agree, together with the text
    // after the bracket.
    if (L.compare(0, static_cast<std::size_t>(r + 1), U, 0, static_cast<std::size_t>(r + 1)) == 0 &&
        text_eq(A, after_bracket(U)))
      return false;
  }
  return true;
}

namespace {

// One reading of the ".rsv" file into the fit's tables. The steps read the same unit in sequence,
// so each must consume its lines completely, even those it has no use for, or the next step starts
// in the wrong place. The values last read sit in work_ until a step stores them, and version_,
// known from the "RSTRUCTURE" line on, selects how lines are decoded. Values go straight into the
// tables and are not taken back when a later line fails.
class Restart {
 public:
  // `s.templates` is dereferenced here, so it must be checked before an object is made;
  // AIDCON_RETRIEVE does so.
  Restart(ERROR_HANDLER& eh, std::string_view name, VARIANCE_PARAMETER_STATE& s, fmatrix<i8>& table)
      : eh_(eh), name_(trim(name)), s_(s), t_(*s.templates), table_(table) {}

  void run() {
    if (!start()) return;
    if (!header()) return;
    if (!residuals()) return;
    // Recorded once the residual part has been read, so it also stands when terms() stops early.
    EHT_ADD_MESSAGE(eh_, {.message = "restart values taken from " + name_, .etype = ETYPE_NOTICE});
    terms();
    // The root is taken when the header counts matched, the ".veo" unit was open, and terms() met
    // neither an unmatched term nor a scale parameter term. A step of 0.25 then becomes 0.5.
    if (square_root_ && s_.step_size != nullptr) *s_.step_size = std::sqrt(*s_.step_size);
  }

 private:
  // ----- reading
  // The next line of the unit as it stands; false at the end or on an error.
  bool raw(std::string& line) {
    // Sets end_of_file_ so that terms() can tell the normal end of the file from a read error;
    // both return false.
    const i8 status = UNIT_READ_LINE(RSV_UNIT, line);
    if (status == IOSTAT_END) end_of_file_ = true;
    return status == IOSTAT_OK;
  }
  // Free-form reads draw their lines from raw() and not from the line reader, so comments and
  // blank lines are not filtered out for them beforehand.
  LINE_SOURCE source() {
    return [this](std::string& line) { return raw(line); };
  }
  // The next line through the line reader (comments and blank lines passed over).
  bool logical(std::string& line) {
    i8 end = 0;
    i4 unit = RSV_UNIT;
    GTLINE(eh_, false, lines_, unit, name_, end, std::nullopt, LINE_READER_KIND);
    if (eh_.terminate || end != 0) return false;
    // The text is one character shorter than line_length; the lower bound of 0 keeps a zero length
    // from becoming a huge unsigned count.
    line = lines_.current_line.substr(0, static_cast<std::size_t>(std::max<i8>(lines_.line_length - 1, 0)));
    return true;
  }
  void failed_to_read() {
    EHT_ADD_MESSAGE(eh_, {.message = "failed to read .rsv file " + trim(name_buffer_), .etype = ETYPE_NOTICE});
  }
  std::string response() const {
    return t_.responses.empty() ? std::string() : label(t_.responses[0]);
  }
  std::string label(i8 k) const {
    return k >= 1 && k <= static_cast<i8>(t_.labels.size()) ? t_.labels[static_cast<std::size_t>(k - 1)]
                                                             : std::string();
  }
  // "Response " fills columns 1 to 9, so the name starts at index 9 and may take up to 51
  // characters.
  static std::string columns_10_to_60(const std::string& line) {
    return line.size() > 9 ? line.substr(9, 51) : std::string();
  }

  // ----- steps
  bool start() {
    if (s_.comm == nullptr || !s_.comm->OUTPUT_TO_FILE) {
      EHT_ADD_MESSAGE(eh_, {.message = "attempting to read rsv and / or veo file, but we are not using files",
                            .etype = ETYPE_INTERNAL, .terminate = true});
      return false;
    }
    // The table is sized and zeroed before anything is read, so it has its 2 x NEQ shape even when
    // the retrieval ends early.
    REALLOCATE_INTEGER_I8B_2D(eh_, table_, {.new_rows = 2, .new_columns = std::max<i8>(s_.NEQ, 0), .fill = 0});
    if (eh_.terminate) return false;
    // One element more than NGAMMA, because work_[0] is written for a term line even in a model
    // without variance parameters.
    if (!try_allocate_elements(work_, s_.NGAMMA + 1)) {
      EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = s_.NGAMMA + 1});
      return false;
    }
    UNIT_REWIND(RSV_UNIT);
    name_buffer_ = padded("");
    bool negative = false;
    for (i8 q = 1; q <= s_.NGAMMA; ++q) negative = negative || link(q) < 0;
    // The relationships in the file replace the current ones unless RP_MODE is -1, or is 0 while
    // some current link is negative. This is settled before reading, since parameter_lines()
    // changes the links as it goes.
    rebase_ = !(s_.RP_MODE == -1 || (s_.RP_MODE == 0 && negative));
    return true;
  }

  bool header() {
    std::string line;
    if (!logical(line)) {
      failed_to_read();
      return false;
    }
    i8 neq = 0, ngamma = 0, marker = 0;
    i4 status = IO_OK;
    // The file may start with a response line, with the counts on what follows, or directly with
    // the counts, which are then in the line already read.
    if (line.starts_with("Response ")) {
      if (!CHECK_RSV_RESPONSE(eh_, columns_10_to_60(line), response())) return false;
      status = free_format_read(source(), {neq, ngamma, marker});
    } else {
      status = free_format_read_text(line, {neq, ngamma, marker});
    }
    if (status != IO_OK) {
      failed_to_read();
      return false;
    }
    // Differing counts do not end the retrieval: residual structures and terms are matched one by
    // one later on. They just rule out the equation order and the square-root step.
    const bool matched = neq == s_.NEQ && ngamma == s_.NGAMMA;
    // Must be asked before RETRIEVE_EQUATION_ORDER, which closes the unit when it succeeds.
    square_root_ = matched && UNIT_IS_OPEN(VEO_UNIT);
    if (matched && s_.AIOPT != nullptr) {
      const RSV_FILE_CONTENT model{.neq = s_.NEQ,
                                   .nfact = t_.NFACT,
                                   .tyfact = t_.TYFACT,
                                   .nstruc = s_.NSTRUC,
                                   .struc = s_.STRUC,
                                   .ngamma = s_.NGAMMA,
                                   .rp_gn = s_.RP_GN->span(),
                                   .nfactors = s_.FLEVEL != nullptr ? s_.FLEVEL->size() : 0,
                                   .flevel = s_.FLEVEL != nullptr ? s_.FLEVEL->span() : std::span<const i8>(),
                                   .term_labels = t_.TERM_LABELS};
      RETRIEVE_EQUATION_ORDER(eh_, neq, ngamma, model, s_.TERM_EQUATION_COUNTS, table_,
                              (*s_.AIOPT)(AIOPT_EQUATION_ORDER));
    }
    return true;
  }

  // Passes over lines up to "RSTRUCTURE", then reads the value and the structures of each residual
  // section. The numbers of sections and of structures per section must equal the model's;
  // otherwise the retrieval ends without a message.
  bool residuals() {
    std::string line;
    for (;;) {
      if (!logical(line)) {
        failed_to_read();
        return false;
      }
      if (line.starts_with("Response ") && !CHECK_RSV_RESPONSE(eh_, columns_10_to_60(line), response()))
        return false;
      if (line.starts_with("RSTRUCTURE")) break;
    }
    // In the format below, columns 27 to 31 hold the second count, so its last digit is in column
    // 31. A blank there means the line lacks that number.
    if (line.size() < 31 || line[30] == ' ') {
      EHT_ADD_MESSAGE(eh_, {.message = "The .rsv file is from an older version of Mivern and is not compatible with "
                                       "this version. It is ignored.",
                            .etype = ETYPE_NOTICE});
      return false;
    }
    std::string word;
    i8 nsect = 0, nspat = 0;
    if (EDIT_FORMAT("(A18,I8,2I5)").read_text(line, {READ_TARGET(word, 18), nsect, nspat, version_}) != IO_OK ||
        nsect != s_.NSECT || nspat != s_.NSPAT)
      return false;
    for (i8 c = 1; c <= s_.NSECT; ++c) {
      const i8 p = (*s_.NRSECT)(2, c);
      if (version_ == 3) {
        i8 a = 0, b = 0, d = 0;
        if (free_format_read(source(), {READ_TARGET(word), a, b, d}) != IO_OK) return fail_read();
        name_buffer_ = padded(word);
        if (p >= 1 && p <= s_.NGAMMA) work_[0] = gamma(p);
        // With 0 as first parameter the line is still read, but no constraint or relationship is
        // touched.
        if (!parameter_lines(1, p >= 1 && p <= s_.NGAMMA ? p : 0)) return false;
      } else if (!older_values(1, true)) {
        return false;
      }
      if (p >= 1 && p <= s_.NGAMMA) take_unless_fixed(p, work_[0]);
      for (i8 m = 1; m <= s_.NSPAT; ++m) {
        const i8 j = (*s_.NRSECT)(3, c) + m - 1;
        i8 o = 0, count = 0, k = 0;
        const bool fits = j >= 1 && j <= s_.NSTRUC;
        bool stored = false;
        // The function gives the first parameter only when order and model code agree and the
        // count fits, so constraints and links of a different structure are not applied while its
        // lines are read.
        if (!structure(o, count, k, [&](i8 cc, i8 oo, i8 kk) {
              return fits && S(1, j) == oo && S(3, j) == kk && cc <= S(2, j) ? S(4, j) : 0;
            }, stored))
          return false;
        if (fits && stored && S(1, j) == o && S(3, j) == k && count <= S(2, j)) {
          // The file may hold fewer values than the structure has parameters. With 2 stored values
          // for 3 parameters, the first two are set and the third keeps its current value.
          for (i8 i = 1; i <= count; ++i)
            take_unless_fixed(S(4, j) + i - 1, work_[static_cast<std::size_t>(i - 1)]);
          if (count < S(2, j) && k >= 10) S(8, j) = 1;
        }
      }
    }
    return true;
  }

  // Reads term lines until the unit ends, finds the model term for each by its label, and passes
  // its values on. In version 3 the end of the file is the normal end and other failures give a
  // notice; older versions stop silently.
  void terms() {
    const std::vector<std::string> labels = term_labels();
    for (;;) {
      std::string line;
      i8 n = 0, flag = 0;
      if (!raw(line)) {
        if (version_ == 3 && end_of_file_) return;
        if (version_ == 3) failed_to_read();
        return;
      }
      std::string name;
      i4 status = IO_OK;
      if (version_ == 3) {
        status = EDIT_FORMAT("(A32,I7,I5)").read_text(line, {READ_TARGET(name, 32), n, flag});
      } else {
        i8 dummy = 0;
        // The value of an older term line is on the line itself and is read into work_[0]; version
        // 3 has it on a parameter line of its own when the flag is 1.
        work_[0] = 0.0;
        const char* form = version_ == 2   ? "(A32,I7,2I5,1X,4G14.6)"
                           : version_ == 1 ? "(A32,I7,2I5,1X,4G12.5)"
                                           : "(A20,I6,2I5,4G13.6)";
        status = EDIT_FORMAT(form).read_text(line, {READ_TARGET(name, version_ == 1 || version_ == 2 ? 32 : 20), n,
                                                    flag, dummy, work_[0]});
      }
      if (status != IO_OK) {
        if (version_ == 3) failed_to_read();
        return;
      }
      name_buffer_ = padded(name);
      // The term is not matched yet, so the first parameter is 0 and just the value is kept.
      if (version_ == 3 && flag == 1 && !parameter_lines(1, 0)) return;
      i8 t = 0;
      // The first match in ascending order wins. A term with structures is a candidate under
      // either flag, a scale parameter term only when the flag is 1.
      for (i8 u = std::max<i8>(s_.FIRST_RANDOM_TERM, 1); u <= t_.NFACT && t == 0; ++u) {
        const i8 ty = tyfact(u);
        const bool compatible = ty > 10000 || (ty >= 1 && flag == 1);
        if (compatible && RSV_LABEL_MATCHES(name_buffer_, u, labels)) t = u;
      }
      if (t == 0) {
        square_root_ = false;
        // The structures of a term that the model lacks must be read all the same, so that the
        // next read lands on a term line.
        if (flag == 0 && !pass_over(n)) return;
        continue;
      }
      const i8 ty = tyfact(t);
      if (ty <= 10000) {
        if (ty <= s_.NGAMMA) {
          const bool kept = take_unless_fixed(ty, work_[0]);
          // A free scale parameter that comes back as exactly 0 gets constraint code 7; a fixed
          // one keeps its code.
          if (!kept && gamma(ty) == 0.0) code(ty) = 7;
        }
        square_root_ = false;
        continue;
      }
      if (flag == 1) continue;
      // The code packs two numbers: 20005 means 2 structures, the first of them number 5, so
      // structures 5 and 6 are filled.
      const i8 nc = ty / 10000, j0 = ty % 10000;
      for (i8 m = 1; m <= n; ++m) {
        const i8 j = j0 + m - 1;
        const bool fits = m <= nc && j >= 1 && j <= s_.NSTRUC;
        i8 o = 0, count = 0, k = 0;
        bool stored = false;
        // Order and model code need not agree here, unlike in the residual part, because the
        // conversion below is given the stored ones.
        if (!structure(o, count, k, [&](i8 cc, i8, i8) { return fits && cc <= S(2, j) ? S(4, j) : 0; }, stored))
          return;
        // All n structures are read, but they are converted only if the term has the same number
        // of structures in the model.
        if (stored && count != 0 && fits && S(2, j) != 0 && n == nc) {
          RSV_STRUCTURE_CONVERSION(eh_, o, count, k, std::span<wp>(work_).first(static_cast<std::size_t>(count)), j,
                                   {.GAMMAS = *s_.GAMMAS, .GCODE = *s_.GCODE, .STRUC = *s_.STRUC,
                                    .AIOPT38 = (*s_.AIOPT)(AIOPT_LOADINGS), .AIOPT39_SOURCE = *penalty(),
                                    .MAXIT = s_.MAXIT, .square_root = square_root_});
          if (eh_.terminate) return;
        }
      }
    }
  }

  // A structure line and its values: `first(c, o, k)` gives the first
  // parameter that the values belong to (0: none).  `stored` tells whether
  // the values are in the work list (a count beyond it is read and passed
  // over).  False when reading ends.
  template <class FIRST>
  bool structure(i8& o, i8& c, i8& k, FIRST first, bool& stored) {
    std::string word;
    if (version_ == 3) {
      if (free_format_read(source(), {READ_TARGET(word), o, c, k}) != IO_OK) return fail_read();
      name_buffer_ = padded(word);
      stored = c >= 0 && c <= s_.NGAMMA;
      // The count decides `stored` first: more values than work_ can take are read line by line
      // and dropped.
      return parameter_lines(c, stored ? first(c, o, k) : 0);
    }
    // Older lines carry no constraint letters or relationships, so `first` is not asked.
    return older_structure(o, c, k, stored);
  }

  // The structures of an unmatched term, read and dropped.
  bool pass_over(i8 n) {
    for (i8 m = 1; m <= n; ++m) {
      i8 o = 0, c = 0, k = 0;
      bool stored = false;
      if (!structure(o, c, k, [](i8, i8, i8) { return i8{0}; }, stored)) return false;
    }
    return true;
  }

  // Returns false in all cases so that callers can return it directly; the notice is for version
  // 3.
  bool fail_read() {
    if (version_ == 3) failed_to_read();
    return false;
  }

  // READ_RSV_PARAMETER_LINES: c lines, values into the work list (when c
  // fits it) for parameters f ... f + c - 1 (f = 0: no parameter).
  bool parameter_lines(i8 c, i8 f) {
    const bool keep = c >= 0 && c <= s_.NGAMMA;
    for (i8 i = 0; i < c; ++i) {
      i8 g = 0, r = 0;
      std::string type, letter;
      wp value = 0.0, scale = 0.0;
      if (free_format_read(source(), {g, READ_TARGET(type), READ_TARGET(letter), value, r, scale}) != IO_OK) {
        failed_to_read();
        return false;
      }
      // The test comes before the value is stored and before `f` is looked at, so an implausible
      // value ends the reading even when its term is not in the model. Values stored earlier
      // remain.
      if (!(value <= 1e9)) {  // above 1e9, or not a number
        EHT_ADD_MESSAGE(eh_, {.message = "Implausible variance parameter value (" + EDIT_FORMAT("(E12.4)").write_text(
                                             std::initializer_list<FORMAT_VALUE>{value}) +
                                             " in .rsv file " + trim(name_buffer_),
                              .etype = ETYPE_WARNING});
        EHT_ADD_MESSAGE(eh_, {.message = "input from .rsv is aborted. If the value is reasonable, given the scale of "
                                         "the data, rescale the data values and restart",
                              .etype = ETYPE_CONTINUATION});
        return false;
      }
      if (keep) work_[static_cast<std::size_t>(i)] = value;
      if (f < 1) continue;
      const i8 q = f + i;
      if (q > s_.NGAMMA) continue;
      const i8 filed = letter.empty() ? 0 : CONSTRAINT_LETTER_TO_CODE(letter);
      // A constraint that differs is reported, but the current one stays in force: the file never
      // changes it here.
      if (filed >= 1 && filed <= 4 && code(q) >= 1 && code(q) <= 4 && code(q) != filed) {
        EHT_ADD_MESSAGE(eh_, {.message = std::string("Parameter constraint difference in .rsv file: ") +
                                         CONSTRAINT_CODE_TO_LETTER(code(q)) + " ==> " + CONSTRAINT_CODE_TO_LETTER(filed),
                              .etype = ETYPE_NOTICE});
        EHT_ADD_MESSAGE(eh_, {.message = "Use .msv/.tsv to reset parameter constraints.", .etype = ETYPE_NOTICE});
      }
      if (rebase_ && (r > 0 || link(q) > 0)) {
        // The link is shifted by as much as the parameter itself has moved. If the file links its
        // parameter 7 to 5 and that parameter is now number 10, the link becomes 5 + 10 - 7 = 8.
        const i8 moved = r + q - g;
        // A link that is no parameter number is refused; the current one stays.
        if (moved >= 0 && moved <= s_.NGAMMA) {
          link(q) = moved;
          (*s_.RP_SCALE)(q) = scale;
        }
        // The warning is separate from the range test above: it also comes for a link that was
        // accepted but points outside the c parameters of this group.
        if (moved < f || moved > f + c - 1)
          EHT_ADD_MESSAGE(eh_, {.message = " Possible VCC/VCM constraint problem parsing .rsv file: " +
                                           trim(name_buffer_),
                                .etype = ETYPE_WARNING});
      }
    }
    return true;
  }

  // Older versions: the section value (one value) on the section line.
  bool older_values(i8 c, bool section) {
    (void)section;
    // Placeholders: for a section, older_line() leaves order, count and code alone and takes one
    // value.
    i8 o = 0, k = 0;
    bool stored = false;
    i8 count = c;
    return older_line(o, count, k, stored, true);
  }

  bool older_structure(i8& o, i8& c, i8& k, bool& stored) { return older_line(o, c, k, stored, false); }

  // A section line (one value) or structure line (c values) of versions 1, 2
  // and others.  Values go to the work list when their count fits it;
  // otherwise their lines are read and passed over.
  bool older_line(i8& o, i8& c, i8& k, bool& stored, bool section) {
    std::string line;
    if (!raw(line)) return false;
    std::string word;
    i8 a = 0, b = 0, d = 0;
    i4 status = IO_OK;
    if (version_ == 2) {
      status = free_format_read_text(line, {READ_TARGET(word), a, b, d});
    } else {
      status = EDIT_FORMAT("(A18,I8,2I5)").read_text(line, {READ_TARGET(word, 18), a, b, d});
    }
    if (status != IO_OK) return false;
    name_buffer_ = padded(trim(word));
    const i8 count = section ? 1 : b;
    if (!section) {
      o = a;
      c = b;
      k = d;
    }
    stored = count >= 0 && count <= s_.NGAMMA;
    if (version_ == 2) return free_form_values(line, count, stored);
    // Version 1 has 5 values on the first line from column 39 and 8 on each further line, 12
    // columns wide; the others have 4 from column 37, then 6, 13 columns wide. Twelve values are
    // thus spread 5 + 7 in version 1 and 4 + 6 + 2 otherwise.
    const i8 head = version_ == 1 ? 5 : 4, per = version_ == 1 ? 8 : 6, width = version_ == 1 ? 12 : 13;
    const std::size_t start = version_ == 1 ? 18 + 8 + 10 + 2 : 18 + 8 + 10;
    i8 taken = 0;
    const auto fields = [&](const std::string& text, std::size_t from, i8 most) {
      for (i8 q = 0; q < most && taken < count; ++q, ++taken) {
        const std::size_t at = from + static_cast<std::size_t>(q * width);
        // A field that starts beyond the end of the line is empty and counts as 0.
        const std::string field = at < text.size() ? text.substr(at, static_cast<std::size_t>(width)) : std::string();
        wp v = 0.0;
        const std::string form = "(G" + std::to_string(width) + (version_ == 1 ? ".5)" : ".6)");
        if (!field.empty() && EDIT_FORMAT(form).read_text(field, {v}) != IO_OK) return false;
        // `taken` advances even when the value is not stored, so the right number of lines is
        // consumed.
        if (stored) work_[static_cast<std::size_t>(taken)] = v;
      }
      return true;
    };
    if (!fields(line, start, head)) return false;
    while (taken < count) {
      if (!raw(line) || !fields(line, 0, per)) return false;
    }
    return true;
  }

  // Version 2: the values follow the integers on the line, free form, and
  // go on over further lines as needed.
  bool free_form_values(const std::string& first_line, i8 count, bool stored) {
    std::vector<std::string> tokens;
    const auto split = [&](const std::string& text) {
      tokens.clear();
      std::size_t p = 0;
      while (p < text.size()) {
        // Blanks and commas separate alike and a run of them counts as one, so two commas in a row
        // do not make an empty value.
        p = text.find_first_not_of(" ,", p);
        if (p == std::string::npos) break;
        const std::size_t e = text.find_first_of(" ,", p);
        tokens.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
        p = e == std::string::npos ? text.size() : e;
      }
    };
    split(first_line);
    std::size_t next = 4;  // the word and the three integers
    i8 taken = 0;
    std::string line;
    while (taken < count) {
      if (next >= tokens.size()) {
        if (!raw(line)) return false;
        split(line);
        next = 0;
        // Goes back to the test because the new line may be blank and hold no tokens.
        continue;
      }
      wp v = 0.0;
      if (free_format_read_text(tokens[next++], {v}) != IO_OK) return false;
      if (stored) work_[static_cast<std::size_t>(taken)] = v;
      ++taken;
    }
    return true;
  }

  // The value into parameter p unless p is fixed; true when it was fixed
  // (the warning when the value differs).
  bool take_unless_fixed(i8 p, wp value) {
    // Code 4 marks a fixed parameter. Its value is never replaced, and a differing value in the
    // file brings the warning for that parameter.
    if (code(p) != 4) {
      gamma(p) = value;
      return false;
    }
    if (gamma(p) != value)
      EHT_ADD_MESSAGE(eh_, {.message = "Fixed variance parameters NOT updated from .rsv file", .etype = ETYPE_WARNING});
    return true;
  }

  // Element u - 1 belongs to term u, the numbering RSV_LABEL_MATCHES expects. A label number out
  // of range gives an empty label, so the list keeps its length.
  std::vector<std::string> term_labels() const {
    std::vector<std::string> l;
    for (i8 u = 1; u <= t_.NFACT; ++u) l.push_back(label(t_.TERM_LABELS[static_cast<std::size_t>(u - 1)]));
    return l;
  }
  i8 tyfact(i8 u) const { return t_.TYFACT[static_cast<std::size_t>(u - 1)]; }
  // This and the next three accessors take 1-based numbers and return references, so an assignment
  // through them changes the fit's own tables at once. They do no range check of their own;
  // callers test against NGAMMA or NSTRUC.
  i8& S(i8 r, i8 j) { return (*s_.STRUC)(r, j); }
  wp& gamma(i8 p) { return (*s_.GAMMAS)(p); }
  i8& code(i8 p) { return (*s_.GCODE)(p); }
  i8& link(i8 p) { return (*s_.RP_GN)(p); }
  // Gives the conversion a zero of this object when the fit has no penalty, so the pointer can be
  // dereferenced in either case.
  i8* penalty() { return s_.aipenalty != nullptr ? s_.aipenalty : &no_penalty_; }

  ERROR_HANDLER& eh_;
  std::string name_;
  VARIANCE_PARAMETER_STATE& s_;
  const TSVIO_ARGS& t_;
  fmatrix<i8>& table_;
  GTLINE_DATA lines_;
  std::vector<wp> work_;
  std::string name_buffer_;
  bool rebase_ = true;
  bool square_root_ = false;
  bool end_of_file_ = false;
  i8 version_ = 3;
  i8 no_penalty_ = 0;
};

}  // namespace

// Checks the tables that the steps use without testing, and ends the job with an internal error if
// one is missing. `comm`, `step_size`, `FLEVEL` and `aipenalty` may be null and are handled where
// they are used. Nothing is returned: the outcome shows in the tables and the recorded messages.
void AIDCON_RETRIEVE(ERROR_HANDLER& eh, std::string_view name, VARIANCE_PARAMETER_STATE& s, fmatrix<i8>& table) {
  MIV_ROUTINE(eh, "AIDCON_RETRIEVE");
  if (s.templates == nullptr || s.GAMMAS == nullptr || s.GCODE == nullptr || s.RP_GN == nullptr ||
      s.RP_SCALE == nullptr || s.STRUC == nullptr || s.NRSECT == nullptr || s.AIOPT == nullptr) {
    EHT_ADD_MESSAGE(eh, {.message = "the variance parameter tables of the fit are not described",
                         .etype = ETYPE_INTERNAL, .terminate = true});
    return;
  }
  Restart(eh, name, s, table).run();
}

}  // namespace miv
