// Holds HANDLE_GIV_GRM_MARKER_FILES (declared in relmat/genomic/relationship_file_entries.hpp).

#include "relmat/genomic/relationship_file_entries.hpp"

#include <string>

#include "core/base/ftext.hpp"
#include "core/fileio/file_names.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "relmat/user_matrices/g_matrix_request.hpp"
#include "relmat/genomic/genomic_relationship.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {
namespace {

struct FILE_WALK {
  ERROR_HANDLER& eh;
  const COMMUNICATION& ct;
  JSON_CORE& json;
  CORE_DATA& cd;
  const GIV_GRM_FILE_ARGS& a;
  const GIV_GRM_READERS& seam;

  // One G, GRM or G-inverse entry; false when the walk is to stop.
  bool g_matrix(JPTR entry, const std::string& name) {
    const i8 id = AMTXS_REGISTER_TO_AINV(cd.known_matrices, eh);
    if (eh.terminate) return false;
    AINV_MTX& matrix = cd.known_matrices.entry(id);
    // GETGIV counts the matrix on success; the name goes under the code of
    // that count, written (and counted) by the name table itself.
    i8 count = cd.known_matrix_count();
    if (seam.getgiv) {
      seam.getgiv(eh, json, entry, cd.NGIV, matrix, count, cd.user_datasets);
    } else {
      GETGIV(eh, json, entry, cd.NGIV, matrix, count, cd.user_datasets);
    }
    if (eh.terminate) return false;
    // Row i of a G file (or dataset) belongs to the level numbered i; with
    // "extend" the levels it lacks take identity rows.
    AINV_MTX& made = cd.known_matrices.entry(id);
    made.row_naming = AMTX_ROWS_NUMBERED;
    GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, entry, "extend", made.extend_with_identity, {.if_missing = false});
    if (eh.terminate) return false;
    if (count != cd.known_matrix_count()) CDT_ADD_KNOWN_MATRIX_NAME(cd, eh, name);
    return !eh.terminate;
  }

  // One marker or regressor entry; false when the walk is to stop.
  bool markers(JPTR entry, const std::string& name) {
    const GETMARKERS_ARGS args{.echo = ct.OUTPUT_TO_FILE,
                               .json = &json,
                               .entry = entry,
                               .tables = &cd.data_variables,
                               .NVAR = cd.NFACT(),
                               .file_text = a.file_text,
                               .file_root = a.file_root,
                               .pedigree_ids = a.pedigree_ids};
    if (seam.getmarkers) {
      seam.getmarkers(eh, args, cd.marker_data);
    } else {
      GETMARKERS(eh, args, cd.marker_data);
    }
    if (eh.terminate) return false;
    cd.NGIV += 1;
    cd.LASTGIV = cd.NGIV;
    CDT_ADD_KNOWN_MATRIX_NAME(cd, eh, name);
    if (eh.terminate) return false;
    const i8 id = AMTXS_REGISTER_TO_AINV(cd.known_matrices, eh, cd.NGIV + 1);
    if (eh.terminate) return false;
    AINV_MTX& matrix = cd.known_matrices.entry(id);
    if (seam.gblupgiv) {
      seam.gblupgiv(eh, matrix, cd.marker_data, false);
    } else {
      GBLUPGIV(eh, matrix, cd.marker_data, ct.OUTPUT_TO_FILE);
    }
    if (eh.terminate) return false;
    matrix.name = name;
    matrix.LC4 = 1;
    // The rows follow the genotype records: named by their identifiers, or
    // numbered when the file has none.
    matrix.row_naming = cd.marker_data.genotype_ids.empty() ? AMTX_ROWS_NUMBERED : AMTX_ROWS_NAMED;
    matrix.row_names = cd.marker_data.genotype_ids;
    matrix.named_rows = cd.marker_data.ids;
    return true;
  }

  // One member of the job; false when the walk is to stop.
  bool file(JPTR entry, bool grm_file) {
    std::string name;
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, entry, "name", name, {.if_missing = ""});
    if (eh.terminate) return false;
    std::string extension;
    SPLIT_FILE_NAME(name, nullptr, nullptr, &extension);
    if (grm_file) {
      bool typed = false;
      std::string type;
      GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, entry, "type", type, {.found = &typed});
      if (eh.terminate) return false;
      if (typed && text_eq(type, "ft_data")) extension = "GIV";
    }
    if (IS_GIV_FILE(extension) || IS_GRM_FILE(extension)) return g_matrix(entry, name);
    if (IS_MARKER_FILE(extension) || IS_GRR_FILE(extension)) return markers(entry, name);
    EHT_ADD_MESSAGE(eh, {.message = "unexpected extension on file " + name +
                                    " was expecting one of: giv, bgiv, sgiv, dgiv, grm, bgrm, sgrm, dgrm, mkr, mat or grr",
                         .ecode = ehc_invalid_syntax});
    return false;
  }
};

}  // namespace

void HANDLE_GIV_GRM_MARKER_FILES(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR job,
                                 CORE_DATA& cd, const GIV_GRM_FILE_ARGS& a) {
  MIV_ROUTINE(eh, "HANDLE_GIV_GRM_MARKER_FILES");
  MDT_RESET(cd.marker_data);
  cd.LASTGIV = 0;
  cd.NGIV = 1;

  const GIV_GRM_READERS real;
  FILE_WALK walk{.eh = eh, .ct = ct, .json = json, .cd = cd, .a = a,
                 .seam = cd.file_readers != nullptr ? *cd.file_readers : real};
  const i8 n = job != nullptr ? json.count(job) : 0;
  for (JPTR entry = n > 0 ? json.child_at(job, 1) : nullptr; entry != nullptr; entry = json.next(entry)) {
    const std::string key = json.name(entry);
    if (key != "grm_file" && key != "marker_file") continue;
    if (!walk.file(entry, key == "grm_file")) break;
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
