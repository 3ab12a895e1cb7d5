// The job's vpredict lines: NEW_HANDLE_VPREDICT (the only form; caller: drivers/aidata_body)

#include "results/vpredict/vpredict_run.hpp"

#include <string>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "job/statements/qualifier_reader.hpp"
#include "json/json_errors.hpp"
#include "output/tables/spanning_labels.hpp"
#include "results/vpredict/match_vpredict_names.hpp"
#include "results/vpredict/vpredict_evaluator.hpp"
#include "results/vpredict/vpredict_kvectors.hpp"
#include "results/vpredict/vpredict_pvc_table.hpp"
#include "results/vpredict/vpredict_state.hpp"

namespace miv {

namespace {

// Carries out a job's requests for functions of its variance parameters, one text line after
// another. NEW_HANDLE_VPREDICT holds the working state and fills it in a fixed order: estimates
// and labels, the results table, the variance matrix, then the lines and the listing.
// READ_VPREDICT_LINES sorts each line into statement, component row or unknown, and passes
// statements on for evaluation. The entry count, labels, values and matrix travel by reference, so
// a statement can use what earlier ones appended.
constexpr std::string_view LINE_FORMAT_NOTICE =
    "VPREDICT line format is: [C|D|F|K|M|S|V|X|R|H] in position 1, a label starting in position 3 and an "
    "expression depending of line type";
// Searched with two-character pieces, so the blanks belong to the codes: " P" is found. Two blanks
// are not, since no two stand together here, and thus a short padded line is not taken for a
// component row.
constexpr std::string_view CONSTRAINT_CODES = " B P U ? F C";
// Even an empty text becomes long enough for columns 2 and 74-75 to be read.
constexpr i8 LINE_PADDING = 75;

// Reports a line as a notice plus a continuation showing it. Neither terminates, so reading goes
// on with the next line.
void skipping(ERROR_HANDLER& eh, const std::string& shown) {
  EHT_ADD_MESSAGE(eh, {.message = std::string(LINE_FORMAT_NOTICE), .etype = ETYPE_NOTICE, .terminate = false});
  EHT_ADD_MESSAGE(eh, {.message = "skipping line: " + trim(shown), .etype = ETYPE_CONTINUATION, .terminate = false});
}

// The text of a line: strings as they stand, other values in their text
// form; an array or an object (no text form) in its compact JSON text, and
// never a statement.
std::string line_text(JSON_CORE& json, JPTR child, bool& structured) {
  const JSON_KIND kind = json.kind(child);
  structured = kind == json_array || kind == json_object;
  std::string text;
  if (structured) {
    JSON_CORE compact({.compact = true});
    text = compact.print_to_string(child);
  } else {
    json.get_string(child, text);
  }
  return text;
}

}  // namespace

void READ_VPREDICT_LINES(ERROR_HANDLER& eh, const COMMUNICATION& comm, OUTPUT_TABLE_STORE& store, JSON_CORE& json,
                         JPTR vpredict_node, i8 nlines, i8& ncomp, fixed_text_vector& labels, i8 pvc_table,
                         fvector<wp>& values, fvector<wp>& varmat, const std::vector<std::string>* kinds) {
  KVECTOR_SET kset;
  KVECTOR_SET_INITIALISE(eh, kset);
  if (eh.terminate) return;
  if (!allocation_permitted(500)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 500, .id = 2});
    return;
  }
  OUTPUT_TABLE* pvc = store.table(pvc_table);
  if (nlines < 2 || pvc == nullptr) return;

  std::string line, copy;
  i8 numbered = 0;
  i8 unrecognised = 0;
  // Starting as true clears the counters for the first line read.
  bool after_statement = true;
  for (i8 k = 2; k <= nlines; ++k) {
    bool structured = false;
    const std::string text = line_text(json, json.child_at(vpredict_node, k), structured);
    line = text + std::string(LINE_PADDING, ' ');
    const auto length = static_cast<i8>(line.size());
    // Counters restart only on the line after an evaluated statement. A statement that was skipped
    // does not begin a new block, so numbering runs on past it.
    if (after_statement) numbered = unrecognised = 0;

    // Index 1 is column 2. A text of fewer than two characters also counts as a statement, because
    // the padding supplies the blank.
    if (!structured && (line[1] == ' ' || line[1] == ',')) {
      // The echo shows the text as given and is written before evaluation, so the result rows
      // follow beneath it.
      OTT_INSERT_TEXT(*pvc, eh, trim(text));
      if (eh.terminate) return;
      const i8 di = MI_OPTION(eh, line, "!DI!di", 3, 1);
      if (eh.terminate) return;
      i8 skip = 0;
      MATCH_VPREDICT_NAMES(eh, line, copy, labels, kset.nk, ncomp, kset.klabels, skip, length);
      if (skip == 1) {
        skipping(eh, copy);
        after_statement = false;
        continue;
      }
      // ncomp, labels, values and varmat may all have grown on return; the next line is matched
      // against the larger set.
      NEW_VCFUNC(eh, comm, *pvc, labels, kset, values, varmat, ncomp, line, di, length, kinds);
      after_statement = true;
      if (eh.terminate) return;
      continue;
    }
    after_statement = false;
    // The count is tested before it is raised: with ncomp = 3, a fourth row still passes and a
    // fifth does not.
    if (!structured && line.size() >= 75 && numbered <= ncomp &&
        CONSTRAINT_CODES.find(std::string_view(line).substr(73, 2)) != std::string_view::npos) {
      ++numbered;
      OTT_INSERT_TEXT(*pvc, eh, INTEGER_I8B_TO_STRING(numbered) + trim(line));
    } else if (unrecognised == 0) {
      // Only the first unknown line of a block is reported; the rest are merely counted, which
      // keeps long foreign text from flooding the messages.
      skipping(eh, line);
      unrecognised = 1;
    } else {
      ++unrecognised;
    }
    if (eh.terminate) return;
  }
}

void NEW_HANDLE_VPREDICT(ERROR_HANDLER& eh, const COMMUNICATION& comm, OUTPUT_TABLE_STORE& store, JSON_CORE& json,
                         JPTR root, std::string_view folder, std::string_view file_root, std::string_view position) {
  // The routine name goes on the stack before the results table is set up, as the table records
  // the name on top as its creator.
  MIV_ROUTINE(eh, "NEW_HANDLE_VPREDICT");
  VPREDICT_STATE st;
  st.vpredict_node = nullptr;
  bool found = false;
  // A null root leaves found false, which skips all the work but not the closing JSON check and
  // the releases.
  st.vpredict_node = root != nullptr ? json.get(root, "vpredict", found) : nullptr;
  if (found) st.nlines = json.count(st.vpredict_node);
  if (found && st.nlines > 0) {
    const i8 varcomp = OTST_FIND_TABLE(store, "TABLE_VARCOMP");
    if (varcomp == 0) {
      EHT_ADD_MESSAGE(eh, {.message = "TABLE_VARCOMP not found", .etype = ETYPE_INTERNAL});
    } else {
      L_GET_VARCOMP_COMPONENTS(eh, *store.table(varcomp), st.ncomp, st.values, st.labels);
      // What kind of parameter each entry is, from its label in the table:
      // the conversions of XFA and CORUH blocks recognise them by it.
      st.kinds = VPREDICT_KIND_CODES(*store.table(varcomp));
      // The state keeps the table's position, and each user fetches the pointer from the store by
      // it.
      st.pvc_table = OTST_REGISTER_TABLE(store, eh);
      if (!eh.terminate) {
        L_START_PVC_TABLE(eh, *store.table(varcomp), *store.table(st.pvc_table), st.labels, st.values);
        const i8 varvar = OTST_FIND_TABLE(store, "TABLE_VARVAR");
        if (varvar == 0) {
          EHT_ADD_MESSAGE(eh, {.message = "could not find TABLE_VARVAR", .etype = ETYPE_INTERNAL});
        } else {
          // Needs ncomp from the component step, since it fixes the expected matrix size.
          L_GET_VARVAR_MATRIX(eh, *store.table(varvar), st.ncomp, st.varmat);
          // A table that could not be set up is not evaluated into.
          if (!eh.terminate) {
            READ_VPREDICT_LINES(eh, comm, store, json, st.vpredict_node, st.nlines, st.ncomp, st.labels,
                                st.pvc_table, st.values, st.varmat, &st.kinds);
          }
          // Also reached when evaluation has failed; the writer decides for itself whether
          // anything is printed.
          L_WRITE_PVC_FILE(eh, comm, store, st.pvc_table, folder, file_root, position);
        }
      }
    }
  }
  // Stands outside the nested tests so that JSON errors are picked up on every route through them.
  PARSE_ANY_JSON_ERRORS(eh, json);
  st.labels.release();
  st.values.release();
  st.varmat.release();
}

}  // namespace miv
