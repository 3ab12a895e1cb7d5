// Holds TEMPLATE_PARAMETER_NAME, TSVIO_WRITE, WRITE_PARAMETER_LINE, TSVIO_READ.

#include "model/parameters/template_file.hpp"

#include <array>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_fields.hpp"
#include "core/text/value_to_text.hpp"
#include "run/text_output_files.hpp"

namespace miv {

namespace {

// Writes the parameter template files as a fixed header, one line for each listed parameter and a
// fixed footer. TSVIO_WRITE chooses the unit, then goes through the plain term parameters, the
// section variances and the structure parameters, building a name for each and passing it with its
// parameter number to WRITE_PARAMETER_LINE. The unit and name of the .msv file stay in file-wide
// variables between calls, so a later call for the same name rewinds it instead of opening it
// again.
constexpr std::string_view TYPE_LETTERS = "VGRCPLurpnda";
// By the last digit of the constraint code; 0, 9 and negative codes are "?".
constexpr std::string_view PSPACE_LETTERS = "?PZUFCBH ?";

// The run's ".msv" unit and the name it was opened with.
i4 g_msv_unit = -1;
std::string g_msv_name;

// Codes count from 1, so 3 gives R; the range test keeps other codes from indexing outside the
// letters.
char type_letter(i8 code) { return code >= 1 && code <= 12 ? TYPE_LETTERS[static_cast<std::size_t>(code - 1)] : '?'; }
char pspace_letter(i8 code) { return code >= 0 ? PSPACE_LETTERS[static_cast<std::size_t>(code % 10)] : '?'; }

std::string label(const TSVIO_ARGS& a, i8 k) {
  return k >= 1 && k <= static_cast<i8>(a.labels.size()) ? trim(a.labels[static_cast<std::size_t>(k - 1)])
                                                         : std::string();
}

}  // namespace

std::string TEMPLATE_PARAMETER_NAME(std::string_view name) {
  return trim(name.substr(0, std::min(name.size(), TEMPLATE_NAME_LENGTH)));
}

i8 WRITE_PARAMETER_LINE(i4 unit, std::string_view name, i8 j, const TSVIO_ARGS& a) {
  // The reference reaches into the caller's table, so the correction below outlasts this call: a
  // code of 0 is stored as 1 and written as V.
  i8& type = (*a.type_codes)(j);
  if (type <= 1) type = 1;
  std::string line;
  append_integer_field(line, j, 4);
  line += ", \"" + TEMPLATE_PARAMETER_NAME(name) + "\", ";
  line += type_letter(type);
  line += ", ";
  line += pspace_letter(a.constraint_codes[static_cast<std::size_t>(j - 1)]);
  line += ", ";
  append_real_field(line, a.GAMMAS[static_cast<std::size_t>(j - 1)], {.kind = 'G', .w = 16, .d = 8});
  line += ", ";
  const i8 rp = a.RP_GN[static_cast<std::size_t>(j - 1)];
  const auto scale = [&](i8 k) { return a.RP_SCALE[static_cast<std::size_t>(k - 1)]; };
  // g selects the layout of the last two fields. A positive link takes it from RP_MODE, a negative
  // one from the code word stored just past RP_BASE. An unlinked parameter is written as related
  // to itself with scale 1.
  i8 g = 0;
  if (rp > 0) g = a.RP_MODE;
  if (rp < 0) g = static_cast<i8>(scale(a.RP_BASE + 1));
  if (rp == 0 || g == 0) {
    append_integer_field(line, j, 4);
    line += ", ";
    append_integer_field(line, 1, 4);
  } else if (g == 1) {
    append_integer_field(line, rp, 4);
    line += ", ";
    append_real_field(line, scale(j), {.kind = 'F', .w = 8, .d = 4});
  } else {
    append_integer_field(line, rp, 4);
    line += ", ";
    // A member of a multi-value group has q scales, stored after the code word in order of
    // parameter number. l starts at -1 because the count includes j itself. With g = 2005, RP_BASE
    // = 20 and j the second member, q is 2 and l is 1, so entries 24 and 25 are written; the first
    // member has 22 and 23.
    const i8 q = g / 1000;
    i8 l = -1;
    for (i8 k = 1; k <= j; ++k)
      if (a.RP_GN[static_cast<std::size_t>(k - 1)] == rp) ++l;
    for (i8 k = a.RP_BASE + 2 + l * q; k <= a.RP_BASE + 1 + (l + 1) * q; ++k)
      append_real_field(line, scale(k), {.kind = 'F', .w = 8, .d = 4});
  }
  return UNIT_WRITE(unit, line);
}

void TSVIO_WRITE(ERROR_HANDLER& eh, const TSVIO_ARGS& a) {
  MIV_ROUTINE(eh, "TSVIO_WRITE");
  if (!a.files) return;
  if (a.iop != TSVIO_TSV && a.iop != TSVIO_MSV) {
    EHT_ADD_MESSAGE(eh, {.message = "unexpected value for IOP", .etype = ETYPE_INTERNAL, .terminate = true,
                         .iv = a.iop});
    return;
  }
  const std::string root = a.folder.empty() ? std::string(trim(a.root)) : std::string(a.folder) + std::string(trim(a.root));
  const bool msv = a.iop == TSVIO_MSV;
  const std::string ext = msv ? "msv" : "tsv";
  const std::string name = TEXT_OUTPUT_FILE_NAME(root, ext, 0);
  std::string delimiter;
  i4 unit = -1;
  // The remembered unit number is not enough: the unit must still be open and its file name must
  // match, or the rewind would overwrite another run's file.
  if (msv && g_msv_unit >= 0 && UNIT_IS_OPEN(g_msv_unit) && g_msv_name == name) {
    unit = g_msv_unit;
    UNIT_REWIND(unit);
  } else {
    // A unit left by another run (or job) is closed: every run writes its own
    // file.  A .tsv write leaves the .msv unit alone: forgetting it open would
    // keep its file connected, and the next run of the same root could not
    // open it again.
    if (msv) {
      if (g_msv_unit >= 0) UNIT_CLOSE(g_msv_unit);
      g_msv_unit = -1;
    }
    OPENTXTCSV(eh, root, ext, 0, delimiter, "ASIS", std::nullopt, &unit);
    if (eh.terminate) return;
    if (msv) {
      g_msv_unit = unit;
      g_msv_name = name;
    }
  }

  i8 status = IOSTAT_OK;
  const auto put = [&](const std::string& line) {
    const i8 s = UNIT_WRITE(unit, line);
    // Keeps the first failure; later lines are still attempted, and the call ends with at most one
    // warning.
    if (status == IOSTAT_OK) status = s;
  };
  put("# This ." + ext + " file is a mechanism for resetting initial parameter values");
  put(std::string("# by changing the values here and rerunning the job with !CONTINUE") + (msv ? " 3." : " 2."));
  put("# You may not change values in the first 3 fields");
  put("#         or RP fields where RP_GN is negative.");
  put("#");
  put("Response " + (a.responses.empty() ? std::string() : label(a, a.responses[0])));
  put("# Fields are:");
  put("# GN, Term, Type, PSpace, Initial_value, RP_GN, RP_scale.");
  put("#");

  const auto line = [&](const std::string& term, i8 gn) {
    const i8 s = WRITE_PARAMETER_LINE(unit, term, gn, a);
    if (status == IOSTAT_OK) status = s;
  };
  const std::string_view troot = trim_view(a.root);
  const bool esv = troot.size() >= 4 && troot.substr(troot.size() - 4) == ".esv";
  for (i8 i = 1; i <= a.NFACT; ++i) {
    const i8 ty = a.TYFACT[static_cast<std::size_t>(i - 1)];
    // The link only decides whether term i has a plain parameter; the number written is i itself,
    // not the link value.
    if (ty >= 1 && ty <= a.NGAMMA) line(label(a, a.TERM_LABELS[static_cast<std::size_t>(i - 1)]), i);
  }
  if (!esv)
    for (i8 i = 1; i <= a.C; ++i) line("Variance " + INTEGER_I8B_TO_STRING(i), (*a.sections)(2, i));
  for (i8 k = 1; k <= a.NSTRUC; ++k) {
    const fmatrix<i8>& S = *a.STRUC;
    const i8 n = S(2, k);
    const i8 f = S(4, k);
    if (n <= 0) continue;
    // An unstructured second structure (kind 9) holding 1, 0, 1, all fixed by code 4, is an
    // identity matrix and gets no lines. The bound on f + 2 is tested first so that the three
    // reads stay within the NGAMMA parameters.
    if (k == 2 && S(3, k) == 9 && f + 2 <= a.NGAMMA) {
      const auto g = [&](i8 p) { return a.GAMMAS[static_cast<std::size_t>(p - 1)]; };
      const auto c = [&](i8 p) { return a.constraint_codes[static_cast<std::size_t>(p - 1)]; };
      if (g(f) == 1.0 && g(f + 1) == 0.0 && g(f + 2) == 1.0 && c(f) == 4 && c(f + 1) == 4 && c(f + 2) == 4) continue;
    }
    for (i8 t = 1; t <= n; ++t) {
      const std::string tt = INTEGER_I8B_TO_STRING(t);
      std::string term;
      if (esv) {
        term = "units.us_" + tt;
      } else if (S.rows() >= 16 && S(14, k) >= 1 && S(16, k) >= 1) {
        term = label(a, S(14, k)) + ";" + label(a, S(16, k)) + "_" + tt;
      } else {
        term = "STRUCTURE_" + INTEGER_I8B_TO_STRING(k) + "_" + tt;
      }
      line(term, f + t - 1);
    }
  }

  for (const char* t : {"#", "# Valid values for Pspace are F, P, U and maybe Z.", "#",
                        "# RP_GN and RP_scale define simple parameter relationships;",
                        "# RP_GN links related parameters by the first GN number;",
                        "# RP_scale must be 1.0 for the first parameter in the set and",
                        "# otherwise specifies the size relative to the first parameter.",
                        "# Multivalue RP_scale parameters may not be altered here.", "#",
                        "# Notice that this file is overwritten if not being read."})
    put(t);
  // The .msv unit is only flushed because the next call rewinds it. The status counts too, since
  // buffered text may fail to reach the file only at this point.
  const i8 last = msv ? UNIT_FLUSH(unit) : UNIT_CLOSE(unit);
  if (status == IOSTAT_OK) status = last;
  if (status != IOSTAT_OK)
    EHT_ADD_MESSAGE(eh, {.message = "failed writing file " + name, .etype = ETYPE_WARNING});
}

}  // namespace miv
