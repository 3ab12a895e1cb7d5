// Holds HANDLE_SPLINE, HANDLE_MBF, HANDLE_FAM, HANDLE_GINDEX, RESOLVE_GINDEX_TERM, HANDLE_PVAL.

#include "job/definitions/definition_handlers.hpp"

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "job/vocabulary/factor_entries.hpp"
#include "job/statements/qualifiers.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "json/json_list_getters.hpp"
#include "job/vocabulary/term_kinds.hpp"
#include "job/vocabulary/name_lookup.hpp"
#include "job/formula/standardise_formula.hpp"

namespace miv {

namespace {

// Turns the definition keys of a JSON job into entries of the statement model: factor table rows,
// known-matrix entries and the GINDEX vector. The mbf and fam handlers take the same path: find
// the statement, let a reader resolve its factor, reserve a known-matrix id, let a second reader
// fill that entry, then register it in DEFTAB. The spline handler builds its entry straight from
// JSON values. The gindex handler works in two stages, because its term may exist only once the
// model has been read; RESOLVE_GINDEX_TERM does the second. Failures travel through eh.terminate,
// which has to be tested after each call that can set it.
constexpr i8 GINDEX_ROOM = 20;

// The terminating error "issue processing the <key> information" about the
// job's key.
void refuse_key(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, const std::string& key) {
  REPORT_JSON_ERROR(eh, {.msg = "issue processing the " + key + " information", .key = key, .etype = ETYPE_ERROR,
                         .terminate = true, .json = &json, .jptr = job});
}

// The statement text of the node, padded with 20 blanks; false when it
// cannot be read.
bool statement_text(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, std::string& text) {
  GET_VALUE_FROM_JPTR_STRING(eh, json, node, text);
  if (eh.terminate) return false;
  PAD_WITH_20_BLANKS(text);
  return true;
}

// The statement under the job's key, padded with 20 blanks, with the factor
// that its qualifier (`names`, 4 characters a form) names; false when the
// key is missing or reading stopped.
bool qualified_statement(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, STATEMENT_MODEL& m,
                         STATEMENT_READERS& readers, std::string_view key, std::string_view names, std::string& text,
                         i8& factor) {
  // An absent key gives false with no message, so to the handlers a job without the statement is a
  // normal case and they simply return.
  bool found = false;
  const JPTR node = json.child_named(job, key, found);
  PARSE_ANY_JSON_ERRORS(eh, json);
  if (!found || eh.terminate) return false;
  if (!statement_text(eh, json, node, text)) return false;
  // The names string packs its accepted forms end to end: "!MBF!mbf" with width 4 is the two forms
  // !MBF and !mbf.
  factor = readers.option_full(eh, m, text, names, 4, 10);
  return !eh.terminate;
}

// Known-matrix entry `id` becomes of the given storage kind, order and
// column count; DEFTAB gains the column (id, order, order), whose number
// goes to INTER(2, E).  False when that stopped processing.
bool record_definition(ERROR_HANDLER& eh, STATEMENT_MODEL& m, i8 id, i8 storage, i8 order, i8 columns, i8 E,
                       fmatrix<i8>& DEFTAB, i8& NDEFTAB) {
  AINV_MTX& entry = m.known.entry(id);
  // The order has to be in the entry before AMTX_DEFINE runs, since the call itself passes just
  // the storage kind and the column count.
  entry.nrow = order;
  AMTX_DEFINE(entry, eh, {.storage = storage, .nnz = columns});
  if (eh.terminate) return false;
  // Grows the table by one column and keeps the earlier ones. NDEFTAB is raised after this has
  // succeeded, so a failed growth leaves the count matching the columns in use.
  REALLOCATE_INTEGER_I8B_2D(eh, DEFTAB, {.new_rows = 3, .new_columns = NDEFTAB + 1, .keep = true, .fill = 0});
  if (eh.terminate) return false;
  NDEFTAB += 1;
  DEFTAB(1, NDEFTAB) = id;
  DEFTAB(2, NDEFTAB) = order;
  DEFTAB(3, NDEFTAB) = order;
  // For mbf and fam, INTER(2, E) is a DEFTAB column, and the known-matrix id is found in row 1 of
  // that column. HANDLE_SPLINE stores the id itself there, so code reading INTER(2) must look at
  // the kind of term first.
  m.factors.INTER(2, E) = NDEFTAB;
  return true;
}

// The term that a "!GIN" qualifier names, as written: the text after it up
// to a blank outside brackets; empty when a number (an entry given by its
// position) or nothing follows.
std::string gindex_term_text(std::string_view text) {
  const std::size_t q = text.find("!GIN");
  if (q == std::string_view::npos) return {};
  // Skips blanks, "-" and the characters from ":" to "@", which include "=", so "!GIN=Geno" and
  // "!GIN Geno" both give "Geno".
  std::size_t a = q + 4;
  while (a < text.size() && (text[a] == ' ' || text[a] == '-' || (text[a] >= ':' && text[a] <= '@'))) ++a;
  // Digits and most punctuation sort at or below "@", so "!GIN 3 0.5" yields an empty term. The
  // unsigned cast keeps a name that starts with a byte above 127 from comparing as negative and
  // being taken for a number.
  if (a >= text.size() || static_cast<unsigned char>(text[a]) <= '@' || text[a] == '!') return {};
  std::size_t b = a;
  i8 depth = 0;
  for (; b < text.size(); ++b) {
    const char c = text[b];
    if (c == '(') ++depth;
    if (c == ')') --depth;
    // Brackets shield blanks: "!GIN at(Site, 2) 1 0.5" gives "at(Site, 2)", as the blank after the
    // comma is met at depth 1 and the next one at depth 0.
    if ((c == ' ' || c == '!') && depth <= 0) break;
  }
  return std::string(text.substr(a, b - a));
}

}  // namespace

// Second stage of HANDLE_GINDEX, to be called when FACTOR holds the terms of the model. It
// replaces GINDEX(0) by the position of the named term, or by 0 with a notice when neither
// spelling is found.
void RESOLVE_GINDEX_TERM(ERROR_HANDLER& eh, const COMMUNICATION& ct, const std::string& term, i8 NFACT,
                         const fixed_text_vector& FACTOR, fvector<wp>& GINDEX) {
  MIV_ROUTINE(eh, "RESOLVE_GINDEX_TERM");
  // An empty term means the entry was given by position or not at all, so GINDEX(0) stays as it
  // is. The bounds test catches the empty vector that HANDLE_GINDEX leaves for a job without the
  // key.
  if (term.empty() || GINDEX.size() < 2 || GINDEX.lbound() > -1) return;
  std::string name;
  STANDARDISE_FORMULA_STRING(eh, ct, term, name);
  if (eh.terminate) return;
  i8 e = FIND_NAME_IN_LIST(NFACT, FACTOR.vec(), name);
  if (e == 0) {
    // The statement form of an interaction joins its factors with ".".
    std::string dotted = name;
    i8 depth = 0;
    for (std::size_t i = 0; i < dotted.size(); ++i) {
      if (dotted[i] == '(') ++depth;
      if (dotted[i] == ')') --depth;
      // Colons inside brackets belong to a function's arguments and stay: "A:f(B:C)" becomes
      // "A.f(B:C)".
      if (dotted[i] == ':' && depth == 0) dotted[i] = '.';
    }
    if (dotted != name) e = FIND_NAME_IN_LIST(NFACT, FACTOR.vec(), dotted);
  }
  GINDEX(0) = static_cast<wp>(e);
  if (e == 0)
    EHT_ADD_MESSAGE(eh, {.message = "gindex ignored as " + term + " is not in the model.", .etype = ETYPE_NOTICE});
}

// Attaches the knot points of a job to its spline term, adding that term to the factor table when
// the model does not have it yet. A job without knot points is left alone.
void HANDLE_SPLINE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, STATEMENT_MODEL& m) {
  MIV_ROUTINE(eh, "HANDLE_SPLINE");
  bool found = false;
  JPTR knots = nullptr;
  const JPTR spline = json.child_named(job, "spline", found);
  if (found) knots = json.child_named(spline, "knot_points", found);
  // The flag is false when the spline key is absent and also when it is present without
  // knot_points; both cases fall back to the options key.
  if (!found) {
    const JPTR options = json.child_named(job, "options", found);
    if (found) knots = json.child_named(options, "knot_points", found);
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
  if (!found || eh.terminate) return;

  std::string name;
  GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, knots, "name", name, {.found = &found});
  if (eh.terminate) return;
  if (!found) {
    REPORT_JSON_ERROR(eh, {.key = "name", .kind = JSON_REPORT_MISSING_KEY, .json = &json, .jptr = knots});
    return;
  }
  std::vector<wp> values;
  GET_VALUE_FROM_JPTR_REAL_WP_1D_BY_KEY(eh, json, knots, "values", values, {.found = &found});
  if (eh.terminate) return;
  if (!found) {
    REPORT_JSON_ERROR(eh, {.key = "values", .kind = JSON_REPORT_MISSING_KEY, .json = &json, .jptr = knots});
    return;
  }
  name = trim(name);
  const i8 n = static_cast<i8>(values.size());
  // The term's name is rebuilt from the variable and the number of knots so that it can be looked
  // up. With round brackets and a comma as the separators, variable age and 5 knots give
  // "spl(age,5)".
  const COMMUNICATION& ct = m.ct;
  const std::string derived = "spl" + trim(ct.FUN_OPEN_BRACE) + name + trim(ct.FUN_ARG_SEP) +
                              INTEGER_I8B_TO_STRING(n) + trim(ct.FUN_CLOSE_BRACE);

  FACTOR_TABLES& f = m.factors;
  i8 v = FIND_NAME_IN_LIST(f.NFACT, f.FACTOR.vec(), derived);
  if (v > 0) {
    // An entry of that name is reused only if it is a spline with the same number of knots;
    // otherwise the values would be tied to a term of another kind or size.
    if (f.INTER(1, v) != TERM_KIND_SPL || f.INTER(4, v) != n) {
      REPORT_JSON_ERROR(eh, {.msg = "issue processing the spline information", .key = "spline",
                             .etype = ETYPE_ERROR, .terminate = true, .json = &json, .jptr = job});
      return;
    }
  } else {
    const i8 x = FIND_NAME_IN_LIST(f.NFACT, f.FACTOR.vec(), name);
    if (x == 0) {
      EHT_ADD_MESSAGE(eh, {.message = "variable supplied with knot points (" + name + ") does not appear in the model",
                           .ecode = ehc_invalid_syntax});
      return;
    }
    ADD_DERIVED_FACTOR(eh, derived, f, x, true, n);
    if (eh.terminate) return;
    // The derived factor is appended, so its position is the new NFACT.
    v = f.NFACT;
  }

  const i8 id = AMTXS_NEW_ID(m.known, eh);
  if (eh.terminate) return;
  AINV_MTX& entry = m.known.entry(id);
  entry.nrow = n;
  AMTX_DEFINE(entry, eh, {.storage = storage_spline});
  if (eh.terminate) return;
  for (i8 i = 1; i <= n; ++i) entry.AINV(i) = values[static_cast<std::size_t>(i - 1)];
  f.INTER(2, v) = id;
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void HANDLE_MBF(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, STATEMENT_MODEL& m, STATEMENT_READERS& readers,
                i8 brief, fmatrix<i8>& DEFTAB, i8& NDEFTAB) {
  MIV_ROUTINE(eh, "HANDLE_MBF");
  std::string text;
  i8 E = 0;
  if (!qualified_statement(eh, json, job, m, readers, "mbf", "!MBF!mbf", text, E)) return;
  FACTOR_TABLES& f = m.factors;
  // Read after qualified_statement, because reading the qualifier can append an entry.
  const i8 L = f.NFACT;
  // The qualifier must name an entry of the list, the last one an mbf term.
  if (L < 1 || f.INTER(1, L) != TERM_KIND_MBF || E < 1 || E > L) {
    refuse_key(eh, json, job, "mbf");
    return;
  }
  if (E != L) EHT_ADD_MESSAGE(eh, {.message = "ignoring redefinition of " + trim(f.FACTOR(E)), .etype = ETYPE_NOTICE});

  const i8 id = AMTXS_NEW_ID(m.known, eh);
  if (eh.terminate) return;
  i8 columns = 0, rows = 0, failed = 0;
  {
    AINV_MTX& entry = m.known.entry(id);
    readers.read_mbf(eh, m, entry.AINV, entry.LAINV, E, text, columns, rows, brief, failed);
  }
  if (failed != 0 || eh.terminate) {
    refuse_key(eh, json, job, "mbf");
    return;
  }
  if (!record_definition(eh, m, id, storage_mbf, rows, columns, E, DEFTAB, NDEFTAB)) return;
  // The kind is tested after the reading, which can change INTER(1, E) from the plain mbf kind.
  // One kind takes the column count as its number of levels; the other stores its own kind code
  // there as a marker, not as a count.
  if (f.INTER(1, E) == TERM_KIND_MDF) f.FLEVEL(E) = columns;
  if (f.INTER(1, E) == TERM_KIND_MDZ) f.FLEVEL(E) = TERM_KIND_MDZ;
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void HANDLE_FAM(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, STATEMENT_MODEL& m, STATEMENT_READERS& readers,
                fmatrix<i8>& DEFTAB, i8& NDEFTAB) {
  MIV_ROUTINE(eh, "HANDLE_FAM");
  std::string text;
  i8 E = 0;
  if (!qualified_statement(eh, json, job, m, readers, "fam", "!FAM!fam", text, E)) return;
  FACTOR_TABLES& f = m.factors;
  // The qualifier must have resolved to the last entry, so unlike mbf an earlier factor is
  // refused. E < 1 is tested first, which keeps INTER from being indexed at 0.
  if (E < 1 || E != f.NFACT || f.INTER(1, E) != TERM_KIND_FAM) {
    refuse_key(eh, json, job, "fam");
    return;
  }

  const i8 id = AMTXS_NEW_ID(m.known, eh);
  if (eh.terminate) return;
  i8 largest = 0, count = 0, failed = 0;
  readers.read_fam(eh, m, m.known.entry(id).LAINV, E, text, largest, count, failed);
  if (failed != 0) {
    refuse_key(eh, json, job, "fam");
    return;
  }
  if (eh.terminate) return;
  if (!record_definition(eh, m, id, storage_fam, count, largest, E, DEFTAB, NDEFTAB)) return;
  // The largest level found by the reader becomes both the declared size and the number of levels
  // of the term.
  f.INTER(4, E) = largest;
  f.FLEVEL(E) = largest;
  PARSE_ANY_JSON_ERRORS(eh, json);
}

// Leaves GINDEX laid out as the number of values at -1, the factor entry at 0 and the values from
// 1 on; three values give GINDEX(-1) = 3 and GINDEX(1) to GINDEX(3). Without the key GINDEX is
// allocated but empty. A caller passing `term` gets the name needed by RESOLVE_GINDEX_TERM.
void HANDLE_GINDEX(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, STATEMENT_MODEL& m, STATEMENT_READERS& readers,
                   fvector<wp>& GINDEX, std::string* term) {
  MIV_ROUTINE(eh, "HANDLE_GINDEX");
  GINDEX.release();
  if (term != nullptr) term->clear();
  bool found = false;
  const JPTR node = json.child_named(job, "gindex", found);
  PARSE_ANY_JSON_ERRORS(eh, json);
  if (eh.terminate) return;
  if (found) {
    REPORT_IF_JSON_KEY_DUPLICATED(eh, json, job, "gindex");
    if (eh.terminate) return;
    std::string text;
    if (!statement_text(eh, json, node, text)) return;
    REALLOCATE_REAL_WP_1D(eh, GINDEX, {.new_size = GINDEX_ROOM, .fill = 0.0, .lower_bound = -1});
    if (eh.terminate) return;
    // Taken while the text is still as written, before option_full works on the same string. The
    // counts on the next line must also precede that call, as FORGET_APPENDED_ENTRIES goes back to
    // them.
    const std::string named = gindex_term_text(text);
    const i8 entries = m.factors.NFACT, traits = m.NTRAIT;
    const i8 e = readers.option_full(eh, m, text, "!GIN!GIN", 4, 1);
    if (eh.terminate) return;
    // The index refers to a term of the model: entries its reading made are
    // dropped, or the model would take them for its own term.  A term that
    // is not yet an entry is found by its name once the model is read.
    FORGET_APPENDED_ENTRIES(eh, m, entries, traits);
    if (eh.terminate) return;
    // With 12 entries before the reading, a named term resolved to 13 has just been dropped and is
    // stored as 0, while one resolved to 5 keeps 5. A number given by position is kept even above
    // 12.
    GINDEX(0) = static_cast<wp>(e > entries && !named.empty() ? 0 : e);
    if (term != nullptr) *term = named;
    i8 position = 0, n = 0;
    bool error = false;
    // The span starts at GINDEX(1), past the two leading slots, and offers room for 20 values.
    readers.value_list(eh, text, position, std::span<wp>(&GINDEX(1), GINDEX_ROOM), n, false, error);
    if (eh.terminate) return;
    if (error) {
      refuse_key(eh, json, job, "gindex");
      return;
    }
    GINDEX(-1) = static_cast<wp>(n);
    REALLOCATE_REAL_WP_1D(eh, GINDEX, {.new_size = n, .keep = true, .lower_bound = -1});
    if (eh.terminate) return;
  }
  if (!GINDEX.allocated()) REALLOCATE_REAL_WP_1D_OUT(eh, GINDEX, 0);
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void HANDLE_PVAL(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, STATEMENT_MODEL& m, STATEMENT_READERS& readers) {
  MIV_ROUTINE(eh, "HANDLE_PVAL");
  const i8 count = json.count(job);
  JPTR node = count > 0 ? json.child_at(job, 1) : nullptr;
  // Walks the children instead of asking for the key by name, so a job may hold several pval
  // statements, read in file order.
  for (i8 i = 1; i <= count && node != nullptr; ++i, node = json.next(node)) {
    if (json.name(node) != "pval") continue;
    std::string text;
    if (!statement_text(eh, json, node, text)) return;
    bool error = false;
    readers.read_pval(eh, m, text, error);
    // Tested before eh.terminate so that a failed reading is reported against the node it came
    // from.
    if (error) {
      REPORT_JSON_ERROR(eh, {.msg = "issue processing the pval information", .etype = ETYPE_ERROR,
                             .terminate = true, .json = &json, .jptr = node, .jptr_is_value = true});
      return;
    }
    if (eh.terminate) return;
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
