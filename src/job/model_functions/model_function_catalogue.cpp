// Holds MODEL_FUNCTION_NAME, GET_MODEL_FUNCTION_INFO.

#include "job/model_functions/model_function_catalogue.hpp"

#include <initializer_list>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"

namespace miv {

namespace {

// Keeps a fixed table of argument lists and turns a function name into a filled description. The
// table is built on the first call and is constant afterwards; a flat list then gives each name a
// pointer to the row it shares with its siblings. A lookup walks that list, sizes the description,
// copies the row's arguments in positional order, sets where a call may stand and finalises last,
// since the partner links need every argument name in place.
enum ARG_TYPE : i8 { ANY = 0, INT = 1, REAL = 2, STR = 3, LOG = 4 };
enum ARG_DIM : i8 { S = 0, V = 1 };

// One argument of a catalogue row.
struct ARG_ROW {
  const char* name;
  ARG_TYPE type;
  ARG_DIM dim;
  // Emptiness, not the value, tells that there is no default: {0} or {false} is a real default, an
  // empty vector is none.
  std::vector<wp> rval{};
  std::vector<i8> ival{};
  const char* sval = nullptr;
  std::vector<bool> lval{};
  // A default does not make an argument optional: in "pow", p and offset keep this flag, so
  // MFT_FINALISE counts 3 required arguments.
  bool required = true;
  const char* partner = nullptr;
  bool drop = false;
};

enum PLACEMENT { PLACE_ANY, PLACE_OFFSET, PLACE_AT, PLACE_VM };

// Functions that share one argument list.
struct ROW {
  std::vector<const char*> names;
  // The order here is the positional order of the call; ARGS[i] of the description is filled from
  // args[i].
  std::vector<ARG_ROW> args;
  PLACEMENT placement = PLACE_ANY;
};

ARG_ROW variable_name() { return {"variable_name", ANY, S}; }
ARG_ROW optional_init(bool drop = false) {
  ARG_ROW a{"init", REAL, V};
  a.required = false;
  a.drop = drop;
  return a;
}
ARG_ROW real_default(const char* name, wp v) {
  ARG_ROW a{name, REAL, S};
  a.rval = {v};
  return a;
}
ARG_ROW int_default(const char* name, i8 v) {
  ARG_ROW a{name, INT, S};
  // The braces store one element holding v, so 2 gives the vector {2} and not two zeros.
  a.ival = {v};
  return a;
}
// Works on a copy, so the row passed in stays as it was. Both flags are overwritten: a drop set
// earlier is lost unless it is passed again.
ARG_ROW optional(ARG_ROW a, bool drop = false) {
  a.required = false;
  a.drop = drop;
  return a;
}
// Only one side of a pair names its partner; MFT_FINALISE looks the name up and writes the link
// back on the other side.
ARG_ROW paired(ARG_ROW a, const char* partner) {
  a.partner = partner;
  return a;
}

const std::vector<ROW>& catalogue() {
  // NAMED_ROW entries point into this vector, so it must keep its size and place once built; being
  // static and const, it does.
  static const std::vector<ROW> rows = [] {
    std::vector<ROW> r;
    ARG_ROW pd{"singG", STR, S};
    pd.sval = "PD";
    ARG_ROW invert{"invert", LOG, S};
    invert.lval = {false};
    ARG_ROW ric_init{"init", REAL, V};
    ric_init.rval = {0.2, 0.1};
    ARG_ROW mtrn_init{"init", REAL, V};
    mtrn_init.rval = {0.1};
    const std::vector<ARG_ROW> mtrn_args = {{"x", ANY, S},
                                            paired({"y", ANY, S}, "x"),
                                            optional({"phi", REAL, S}),
                                            real_default("nu", 0.5),
                                            real_default("delta", 1.0),
                                            real_default("alpha", 0.0),
                                            int_default("lambda", 2)};
    // A copy with init appended as the eighth argument, which leaves the positions of the first
    // seven the same as in "mtrn".
    std::vector<ARG_ROW> mtrnv_args = mtrn_args;
    mtrnv_args.push_back(mtrn_init);

    // The order of the rows, and of the names within a row, fixes the numbers of
    // MODEL_FUNCTION_NAME: offset is 1, con 2, lin 3, pow 4. A name put in the middle shifts all
    // later numbers, and MODEL_FUNCTION_COUNT has to be changed by hand with the table.
    r.push_back({{"offset"}, {variable_name()}, PLACE_OFFSET});
    r.push_back({{"con", "lin"}, {variable_name()}});
    r.push_back({{"pow"}, {variable_name(), real_default("p", 1.0), real_default("offset", 0.0)}});
    r.push_back({{"pol", "leg"}, {variable_name(), int_default("t", 1)}});
    r.push_back({{"spl"}, {variable_name(), int_default("k", 0)}});
    r.push_back({{"dev"}, {variable_name(), optional_init(true)}});
    r.push_back({{"at"}, {variable_name(), optional({"lvls", ANY, V})}, PLACE_AT});
    r.push_back({{"sat"}, {variable_name(), optional({"lvls", ANY, V})}});
    r.push_back({{"fac"}, {{"x", ANY, S}, optional({"y", ANY, S})}});
    r.push_back({{"and"}, {variable_name(), real_default("times", 1.0)}});
    r.push_back({{"grp", "id"}, {variable_name()}});
    r.push_back({{"idv",  "idh",  "ar1",  "ar1v",  "ar1h", "ar2",  "ar2v", "ar2h", "ar3",  "ar3v",
                  "ar3h", "sar",  "sarv", "sarh",  "sar2", "sar2v", "sar2h", "ma1", "ma1v", "ma1h",
                  "ma2",  "ma2v", "ma2h", "arma",  "armav", "armah", "cor", "corv", "corh"},
                 {variable_name(), optional_init()}});
    r.push_back({{"corb", "corbv", "corbh"}, {variable_name(), int_default("b", 1), optional_init()}});
    r.push_back({{"corg", "corgv", "corgh", "diag", "us"}, {variable_name(), optional_init()}});
    r.push_back({{"chol", "cholc", "ante", "sfa", "facv"}, {variable_name(), int_default("k", 1), optional_init()}});
    // Here k has type ANY and no default, unlike the integer k of the row above, so MAT_VALIDATE
    // lets any value of it through.
    r.push_back({{"fa", "rr"}, {variable_name(), {"k", ANY, S}, optional_init()}});
    r.push_back({{"exp", "expv", "exph", "gau", "gauv", "gauh", "lvr", "lvrv", "lvrh"},
                 {{"x", ANY, S}, optional_init(), optional({"dist", ANY, S}, true)}});
    r.push_back({{"iexp", "iexpv", "iexph", "aexp", "aexpv", "aexph", "igau", "igauv", "igauh", "agau", "agauv",
                  "agauh", "ieuc", "ieucv", "ieuch", "ilv",   "ilvv",  "ilvh",  "sph",   "sphv",  "sphh",  "cir",
                  "cirv",  "cirh"},
                 {{"x", ANY, S}, paired({"y", ANY, S}, "x"), optional_init()}});
    r.push_back({{"mtrn"}, mtrn_args});
    r.push_back({{"mtrnv", "mtrnh"}, mtrnv_args});
    r.push_back({{"str"}, {{"form", STR, S}, {"vmodel", STR, S}}});
    r.push_back({{"vm"}, {variable_name(), {"source", ANY, S}, pd, invert, real_default("ldet", 0.0)}, PLACE_VM});
    r.push_back({{"ide"}, {variable_name(), {"source", ANY, S}}});
    r.push_back({{"ric"}, {variable_name(), {"source", ANY, S}, pd, ric_init}});
    r.push_back({{"zero"}, {{"k", INT, S}}});
    r.push_back({{"dsum"}, {{"model", STR, S}, {"cond", STR, S}, optional({"levels", ANY, S})}});
    r.push_back({{"mthr"}, {variable_name(), optional_init(true)}});
    r.push_back({{"uni"}, {variable_name(), int_default("k", 0), optional({"n", INT, S})}});
    r.push_back({{"vect"}, {variable_name()}});
    // A user-defined structure whose matrices the job's own_program computes:
    // k is the number of its parameters.
    r.push_back({{"own"}, {variable_name(), int_default("k", 1), optional_init()}});
    // A term of basis functions read from the covariate file that the job's
    // "mbf" statement names for it: k, when given, is the number of the
    // file's columns the term takes.
    r.push_back({{"mbf"}, {variable_name(), optional({"k", INT, S})}});
    // A factor whose levels are the codes that the file of the job's "fam"
    // statement gives the levels of its key.
    r.push_back({{"fam"}, {variable_name()}});
    return r;
  }();
  return rows;
}

// The catalogue names in order, with their rows.
struct NAMED_ROW {
  // Views a string literal of the table, so it stays valid for the whole run.
  std::string_view name;
  const ROW* row;
};

const std::vector<NAMED_ROW>& names() {
  static const std::vector<NAMED_ROW> n = [] {
    std::vector<NAMED_ROW> out;
    for (const ROW& row : catalogue()) {
      for (const char* name : row.names) out.push_back({name, &row});
    }
    return out;
  }();
  return n;
}

}  // namespace

std::string_view MODEL_FUNCTION_NAME(int k) {
  // k counts from 1: 1 gives "offset", 106 gives "fam", while 0 and 107 give an empty view.
  if (k < 1 || k > static_cast<int>(names().size())) return {};
  return names()[static_cast<std::size_t>(k - 1)].name;
}

void GET_MODEL_FUNCTION_INFO(ERROR_HANDLER& eh, std::string_view name, MODEL_FUN_INFO& info) {
  MIV_ROUTINE(eh, "GET_MODEL_FUNCTION_INFO");
  // The reset comes before the search, so name must not be a view of info.NAME. It also leaves
  // info in the state wanted for an unknown name.
  info.MFT_RESET();
  const NAMED_ROW* found = nullptr;
  for (const NAMED_ROW& n : names()) {
    if (text_eq(n.name, name)) {
      found = &n;
      break;
    }
  }
  if (found != nullptr) {
    const ROW& row = *found->row;
    // Passes the table's own spelling, so NAME carries no trailing blanks from the caller.
    info.MFT_SET(eh, found->name, static_cast<i8>(row.args.size()));
    // ARGS may still be empty when MFT_SET has failed, and the loop below indexes it unchecked.
    if (eh.terminate) return;
    for (std::size_t i = 0; i < row.args.size(); ++i) {
      const ARG_ROW& a = row.args[i];
      MAT_SET_ARGS args{.ndim = a.dim, .type = a.type};
      if (!a.rval.empty()) args.rval = a.rval;
      if (!a.ival.empty()) args.ival = a.ival;
      if (!a.lval.empty()) args.lval = a.lval;
      // A single text goes through svalue; the sval member of MAT_SET_ARGS is a pointer to a whole
      // STRING_ARRAY.
      if (a.sval != nullptr) args.svalue = a.sval;
      args.required = a.required;
      if (a.partner != nullptr) args.paired_with = a.partner;
      args.drop_from_facname = a.drop;
      info.ARGS[i].MAT_SET(eh, a.name, args);
    }
    switch (row.placement) {
      case PLACE_OFFSET:
        info.IN_FUN = false;
        info.IN_INTER = false;
        info.WHERE.SAT_ADD_STRING(eh, "fixed");
        break;
      case PLACE_AT:
        // All five parts are listed because an empty WHERE shuts out "response"; the full list is
        // what admits "at" there.
        for (const char* part : {"fixed", "random", "sparse", "response", "residual"}) info.WHERE.SAT_ADD_STRING(eh, part);
        break;
      case PLACE_VM:
        info.WHERE.SAT_ADD_STRING(eh, "random");
        break;
      case PLACE_ANY:
        break;
    }
  }
  // Also runs for an unknown name, where NARGS is 0 and nothing is counted or paired; the blank
  // NAME is what MFT_VALIDATE later reports.
  info.MFT_FINALISE(eh);
}

}  // namespace miv
