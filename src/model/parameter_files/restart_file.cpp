// Holds WRITE_RSV_PARAMETER_LINES, WRITE_RSV_FILE, WRITE_EQUATION_ORDER_FILE,
//   RETRIEVE_EQUATION_ORDER (declared in model/parameter_files/restart_file.hpp).

#include "model/parameter_files/restart_file.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"

namespace miv {
namespace {

// Indexed by type code less 1: code 1 shows V, code 12 shows a. The length must match the upper
// bound tested in type_letter.
constexpr std::string_view TYPE_LETTERS = "VGRCPLurpnda";
// By the last decimal digit of a constraint code; digit 9 shows as H, as a
// code of 8 or more does in the job's letters.
constexpr std::string_view CONSTRAINT_LETTERS = "aPZUFCSBHH";

char type_letter(i8 type) {
  return type >= 1 && type <= 12 ? TYPE_LETTERS[static_cast<std::size_t>(type - 1)] : '?';
}
// Only the last digit counts, so 4 and 14 both show F. Negative codes are caught first, as their
// remainder would be a negative index.
char constraint_letter(i8 code) {
  return code < 0 ? '.' : CONSTRAINT_LETTERS[static_cast<std::size_t>(code % 10)];
}

std::string edit(std::string_view format, std::initializer_list<FORMAT_VALUE> values) {
  return EDIT_FORMAT(format).write_text(values);
}

// A field that keeps its columns unless it would touch the text before it or
// does not fit: then one blank and the number in the columns it needs.
void append_field(std::string& line, std::string field, const std::string& minimal) {
  // A number too wide for its field is edited as asterisks: 12345 under I4 gives "****", and the
  // line gets " 12345" instead.
  const bool overflow = field.find('*') != std::string::npos;
  const bool touches = !line.empty() && line.back() != ' ' && !field.empty() && field.front() != ' ';
  if (overflow || touches) field = " " + minimal;
  line += field;
}

// A header word held in 18 columns, as the A18 of its line shows it.
std::string word18(std::string_view word) {
  std::string w(word);
  w.resize(18, ' ');
  return w;
}

// An all-blank string ends up empty: the first erase removes everything, and the second then
// starts at position 0.
std::string trimmed(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Keeps the first nonzero status of a series of writes. Later writes are still attempted, and
// their success does not hide the earlier failure.
struct STATUS {
  i8 first = 0;
  void operator+=(i8 s) {
    if (first == 0) first = s;
  }
};

i8 write_record(i4 unit, const std::vector<i8>& values) {
  return UNIT_WRITE_RECORD(unit, values.data(), values.size() * sizeof(i8));
}

// The unit must still be open here, as its file name is looked up from it.
void warn_unwritten(ERROR_HANDLER& eh, i4 unit, std::string_view what, i8 status) {
  const std::string name = UNIT_FILE_NAME(unit).value_or("");
  EHT_ADD_MESSAGE(eh, {.message = "the " + std::string(what) + " " + name + " could not be written completely (" +
                                  UNIT_IOSTAT_TEXT(status) + "); a later run cannot continue from it",
                       .etype = ETYPE_WARNING});
}

}  // namespace

// Parameter numbers are 1-based and the spans 0-based, and each span must reach first + count - 1.
// Returns the first nonzero write status, or 0; a count of 0 writes nothing.
i8 WRITE_RSV_PARAMETER_LINES(i4 unit, i8 first, i8 count, std::span<const i8> type_codes,
                             std::span<const i8> constraint_codes, std::span<const wp> gammas,
                             std::span<const i8> rp_gn, std::span<const wp> rp_scale) {
  STATUS status;
  for (i8 g = first; g < first + count; ++g) {
    const auto at = static_cast<std::size_t>(g - 1);
    std::string line;
    append_field(line, edit("(I4)", {g}), std::to_string(g));
    line += ", ";
    line += type_letter(type_codes[at]);
    line += ", ";
    line += constraint_letter(constraint_codes[at]);
    line += ", ";
    const std::string value = edit("(G16.8)", {gammas[at]});
    line += value;
    const i8 gn = rp_gn[at];
    // A value in exponent form can fill its 16 columns to the end, so a four-digit gn such as 1234
    // would run into it; append_field then puts a blank between them.
    append_field(line, edit("(I4)", {gn}), std::to_string(gn));
    // The scale is printed only for a positive gn; otherwise a plain 0 holds its place, so the
    // line keeps its number of fields.
    if (gn > 0) {
      const std::string scale = edit("(G13.6)", {rp_scale[at]});
      append_field(line, scale, trimmed(scale));
    } else {
      line += "   0";
    }
    status += UNIT_WRITE(unit, line);
  }
  return status.first;
}

// Writes the record sequence that RETRIEVE_EQUATION_ORDER reads back: sizes and tag, factor
// levels, term labels, one record per structure, then the order in pieces. A change to the number,
// order or length of the records must be made in both routines.
i8 WRITE_EQUATION_ORDER_FILE(const RSV_FILE_CONTENT& c, i8& aiopt27, i4 veo_unit) {
  // A positive aiopt27 means the order is already on file or was taken from it, so nothing is
  // written and 0 is returned.
  if (!UNIT_IS_OPEN(veo_unit) || aiopt27 > 0) return 0;
  STATUS status;
  status += write_record(veo_unit, {c.neq, c.ngamma, aiopt27, c.nfactors, c.nfact, c.nstruc, VEO_FORMAT_TAG});
  status += write_record(veo_unit, std::vector<i8>(c.flevel.begin(), c.flevel.begin() + c.nfactors));
  status += write_record(veo_unit, std::vector<i8>(c.term_labels.begin(), c.term_labels.begin() + c.nfact));
  for (i8 j = 1; j <= c.nstruc; ++j)
    status += write_record(veo_unit, {(*c.struc)(1, j), (*c.struc)(2, j), (*c.struc)(3, j), (*c.struc)(4, j)});
  std::vector<i8> order;
  // Each record holds at most VEO_ORDER_RECORD equations and the last one the rest; neq one above
  // that limit gives a second record with a single value.
  for (i8 k0 = 1; k0 <= c.neq; k0 += VEO_ORDER_RECORD) {
    order.clear();
    for (i8 e = k0; e <= std::min(k0 + VEO_ORDER_RECORD - 1, c.neq); ++e) order.push_back((*c.equation_order)(2, e));
    status += write_record(veo_unit, order);
  }
  status += UNIT_FLUSH(veo_unit);
  UNIT_CLOSE(veo_unit);
  // Set even if a write failed. With a positive neq the guard at the top then turns later calls
  // away, so the order is written on one pass only.
  aiopt27 = c.neq;
  // An obsolete file of earlier versions must not survive the first pass.
  std::remove("EQNORD.BIN");
  return status.first;
}

// Called again, it rewrites the restart file from the start with the current values; the order
// file is written at most on the first such pass. Failed writes end in warnings, so the fit goes
// on.
void WRITE_RSV_FILE(ERROR_HANDLER& eh, bool files_in_use, const RSV_FILE_CONTENT& c, i8& aiopt27, i4 rsv_unit,
                    i4 veo_unit) {
  MIV_ROUTINE(eh, "WRITE_RSV_FILE");
  if (!files_in_use) return;
  STATUS status;
  status += UNIT_REWIND(rsv_unit);
  const auto lines = [&](std::string_view format, const std::vector<FORMAT_VALUE>& values) {
    for (const std::string& line : EDIT_FORMAT(format).write_lines(values)) status += UNIT_WRITE(rsv_unit, line);
  };
  const auto params = [&](i8 first, i8 count) {
    status += WRITE_RSV_PARAMETER_LINES(rsv_unit, first, count, c.type_codes, c.constraint_codes, c.gammas, c.rp_gn,
                                        c.rp_scale);
  };
  const std::string structure_word = word18(" STRUCTURE");
  const std::string variance_word = word18(" VARIANCE");
  const std::string header_word = word18("RSTRUCTURE");
  // Row 4 of struc is the structure's first parameter and row 2 its parameter count, which is also
  // printed in the heading.
  const auto structure = [&](i8 j) {
    lines("(A18,I8,2I5)", {std::string_view(structure_word), (*c.struc)(1, j), (*c.struc)(2, j), (*c.struc)(3, j)});
    params((*c.struc)(4, j), (*c.struc)(2, j));
  };

  // The response number is 1-based into labels; without a response the label is blank.
  std::string label = c.response.empty() ? std::string() : c.labels[static_cast<std::size_t>(c.response[0] - 1)];
  // Pads to the declared length but does not cut a longer label.
  label.resize(std::max(c.label_length, label.size()), ' ');
  status += UNIT_WRITE(rsv_unit, "Response " + label);
  // aiopt27 is written as it stands now. On the pass that also writes the order file it becomes
  // neq only at the end, so this line still shows the earlier value.
  status += UNIT_WRITE(rsv_unit, " " + std::to_string(c.neq) + " " + std::to_string(c.ngamma) + " " +
                                     std::to_string(aiopt27));
  for (const char* text : {"This .rsv file holds parameter values between runs of Mivern and",
                           "is not normally modified by the User.  The current values of the",
                           "the variance parameters are listed as a block on the following lines.",
                           "They are then listed again with identifying information", "in a form that the user may edit."})
    status += UNIT_WRITE(rsv_unit, std::string("# ") + text);
  std::vector<FORMAT_VALUE> values(c.gammas.begin(), c.gammas.begin() + c.ngamma);
  // Eight values to a line: 20 parameters take lines of 8, 8 and 4.
  lines("(8G15.7)", values);
  lines("(A18,I8,2I5)", {std::string_view(header_word), c.nsect, c.nspat, RSV_FORMAT_VERSION});
  for (i8 s = 1; s <= c.nsect; ++s) {
    lines("(A18,I8,2I5)", {std::string_view(variance_word), s, i8{1}, i8{0}});
    // Row 2 of nrsect is the number of the section's variance parameter, and row 3 its first
    // structure; the section's nspat structures follow one another from there.
    params((*c.nrsect)(2, s), 1);
    for (i8 j = (*c.nrsect)(3, s); j < (*c.nrsect)(3, s) + c.nspat; ++j) structure(j);
  }
  for (i8 t = 1; t <= c.nfact; ++t) {
    const i8 ty = c.tyfact[static_cast<std::size_t>(t - 1)];
    // A positive code up to 10000 is itself a parameter number. Above that it packs a count and a
    // first structure: 20005 means 2 structures from number 5, so 5 and 6 are listed. Codes of 0
    // or less have nothing to list.
    if (ty <= 0) continue;
    // The label with its declared length, so that A32 cuts or fills it on the right.
    std::string term = c.labels[static_cast<std::size_t>(c.term_labels[static_cast<std::size_t>(t - 1)] - 1)];
    term.resize(std::max<std::size_t>({c.label_length, term.size(), 32}), ' ');
    const i8 n = ty > 10000 ? ty / 10000 : 1;
    lines("(A32,I7,I5)", {std::string_view(term), n, i8{ty > 10000 ? 0 : 1}});
    if (ty > 10000) {
      for (i8 j = ty % 10000; j < ty % 10000 + n; ++j) structure(j);
    } else {
      params(ty, 1);
    }
  }
  status += UNIT_FLUSH(rsv_unit);
  // Checked after the flush, so that an error showing up only when buffers are emptied is reported
  // too.
  if (status.first != 0) warn_unwritten(eh, rsv_unit, "restart file", status.first);

  if (UNIT_IS_OPEN(veo_unit) && aiopt27 <= 0) {
    // Fetched before the call below, which closes the unit.
    const std::string name = UNIT_FILE_NAME(veo_unit).value_or("");
    const i8 veo_status = WRITE_EQUATION_ORDER_FILE(c, aiopt27, veo_unit);
    if (veo_status != 0)
      EHT_ADD_MESSAGE(eh, {.message = "the equation order file " + name + " could not be written completely (" +
                                      UNIT_IOSTAT_TEXT(veo_status) + "); a later run will order the equations again",
                           .etype = ETYPE_WARNING});
  }
}

// Takes the order over only if every record agrees with the present model. Success fills both rows
// of order, sets aiopt27 to neq and closes the unit; a mismatch sets aiopt27 to 0, so the order
// can be written anew.
void RETRIEVE_EQUATION_ORDER(ERROR_HANDLER& eh, i8 rsv_neq, i8 rsv_ngamma, const RSV_FILE_CONTENT& m,
                             std::span<const i8> term_equation_counts, fmatrix<i8>& order, i8& aiopt27,
                             i4 veo_unit) {
  MIV_ROUTINE(eh, "RETRIEVE_EQUATION_ORDER");
  // With other sizes or no open unit, order and aiopt27 stay as they were.
  if (rsv_neq != m.neq || rsv_ngamma != m.ngamma || !UNIT_IS_OPEN(veo_unit)) return;
  // One record of exactly `n` values; false on a read error or another length.
  std::vector<i8> rec;
  const auto read = [&](std::size_t n) {
    std::vector<char> payload;
    // The length must match exactly, so a short or long record is a mismatch rather than a partly
    // filled rec.
    if (UNIT_READ_RECORD_ALL(veo_unit, payload) != 0 || payload.size() != n * sizeof(i8)) return false;
    rec.resize(n);
    std::copy(payload.begin(), payload.end(), reinterpret_cast<char*>(rec.data()));
    return true;
  };
  // Compares as many values as rec holds, so want must be at least that long; the callers read a
  // record of the same length just before.
  const auto same = [&](std::span<const i8> want) { return std::equal(rec.begin(), rec.end(), want.begin()); };
  const auto restored = [&]() {
    // rec[2], the aiopt27 of the writing run, is the one value not compared.
    if (!read(7) || rec[6] != VEO_FORMAT_TAG || rec[0] != rsv_neq || rec[1] != rsv_ngamma || rec[3] != m.nfactors ||
        rec[4] != m.nfact || rec[5] != m.nstruc)
      return false;
    if (!read(static_cast<std::size_t>(m.nfactors)) || !same(m.flevel.first(static_cast<std::size_t>(m.nfactors))))
      return false;
    if (!read(static_cast<std::size_t>(m.nfact)) || !same(m.term_labels.first(static_cast<std::size_t>(m.nfact))))
      return false;
    for (i8 j = 1; j <= m.nstruc; ++j) {
      const std::vector<i8> want{(*m.struc)(1, j), (*m.struc)(2, j), (*m.struc)(3, j), (*m.struc)(4, j)};
      if (!read(4) || !same(want)) return false;
    }
    const auto gn = m.rp_gn.first(static_cast<std::size_t>(m.ngamma));
    // At least one rp_gn must lie below 4 neq: with 100 equations, a smallest value of 400 or more
    // refuses the file, as does a model without parameters.
    if (gn.empty() || *std::min_element(gn.begin(), gn.end()) >= 4 * m.neq) return false;
    // The order must be a permutation of the equations, or the
    // factorisation would be handed nonsense.
    std::vector<bool> seen(static_cast<std::size_t>(m.neq) + 1, false);
    for (i8 k0 = 1; k0 <= m.neq; k0 += VEO_ORDER_RECORD) {
      const i8 k1 = std::min(k0 + VEO_ORDER_RECORD - 1, m.neq);
      if (!read(static_cast<std::size_t>(k1 - k0 + 1))) return false;
      for (i8 e = k0; e <= k1; ++e) {
        const i8 v = rec[static_cast<std::size_t>(e - k0)];
        // The range test must come before seen is indexed. With neq values, all within 1 to neq
        // and none repeated, each equation occurs exactly once; for neq = 3 the order 2, 3, 2
        // fails at its third value.
        if (v < 1 || v > m.neq || seen[static_cast<std::size_t>(v)]) return false;
        seen[static_cast<std::size_t>(v)] = true;
        // Stored as it is checked, so a refusal further on leaves the earlier entries in row 2;
        // aiopt27 = 0 tells the caller not to use them.
        order(2, e) = v;
      }
    }
    return true;
  };
  if (!restored()) {
    // The unit stays open and goes back to its start, so WRITE_EQUATION_ORDER_FILE can write over
    // the refused records.
    UNIT_REWIND(veo_unit);
    aiopt27 = 0;
    return;
  }
  aiopt27 = m.neq;
  EHT_ADD_MESSAGE(eh, {.message = "Equation order retrieved from .veo file.", .etype = ETYPE_NOTICE});
  if (m.neq >= 1) order(1, 1) = 0;
  // p is the last equation given to a term. Equation 1 belongs to term 0, so the terms start at 2:
  // counts 3, 0 and 2 give equations 2 to 4 to term 1 and 5 to 6 to term 3.
  i8 p = 1;
  for (i8 t = 1; t <= m.nfact; ++t) {
    const i8 count = term_equation_counts[static_cast<std::size_t>(t - 1)];
    if (count <= 0) continue;
    // The bound neq keeps counts that add up to more than the equations from writing past the end
    // of order.
    for (i8 e = p + 1; e <= std::min(p + count, m.neq); ++e) order(1, e) = t;
    p += count;
  }
  UNIT_CLOSE(veo_unit);
}

}  // namespace miv
