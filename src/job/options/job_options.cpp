// Holds UPDATE_OPTIONS_FROM_JPTR (declared in job/options/job_options.hpp).

#include "job/options/job_options.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "run/core_data_type.hpp"
#include "run/debug_switches.hpp"
#include "core/base/ftext.hpp"
#include "core/text/text_to_number.hpp"
#include "core/text/value_to_text.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "json/json_list_getters.hpp"

namespace miv {

namespace {

// Elements of AIOPT and of the real option vector written here.
constexpr i8 AIOPT_DF = 9, AIOPT_SLOW = 12, AIOPT_BEND = 26, AIOPT_TESTMODE = 32, AIOPT_EMFLAG = 33,
             AIOPT_AILOADINGS = 38, AIOPT_TOLERANCE_1 = 40, AIOPT_TOLERANCE_2 = 41, AIOPT_OUTLIER = 51,
             AIOPT_CMAT = 63, AIOPT_FREEGH = 64, AIOPT_CAMAT = 66, AIOPT_S2LIMIT = 69;
constexpr i8 AIROPT_ARLIMIT = 7, AIROPT_YSS = 8, AIROPT_ADJUST = 9, AIROPT_AIV = 19;

// The continuation mode that "continue", "final", "tsv" and "msv" set.
void set_continuation(JOB_SETTINGS& s, i8 mode) {
  // A mode of 0 or less changes no flag, so it does not cancel a continuation that an earlier key
  // switched on. Mode 1 clears both the TSV and MSV flags, 2 and 3 set one and clear the other,
  // and a higher mode continues with neither.
  if (mode <= 0) return;
  s.CONTINUE_RUN = true;
  s.CONTINUE_TSV = mode == 2;
  s.CONTINUE_MSV = mode == 3;
}

// Reads one member of the options object; false when its key is not known.
bool read_option(ERROR_HANDLER& eh, JSON_CORE& json, JPTR child, const std::string& key, CORE_DATA& cd) {
  // The result tells only whether the key is known. A known key with a rejected value still
  // returns true, so the caller has to look at eh.terminate for failure; returning false there
  // would add a "not implemented" warning to the real error.
  JOB_SETTINGS& s = cd.settings;
  const auto integer = [&](i8& place, i8 def) {
    GET_VALUE_FROM_JPTR_INTEGER(eh, json, child, place, {.default_value = def});
  };
  const auto real = [&](wp& place, wp def) {
    GET_VALUE_FROM_JPTR_REAL_WP(eh, json, child, place, {.default_value = def});
  };
  const auto logical = [&](bool& place) { GET_VALUE_FROM_JPTR_LOGICAL(eh, json, child, place); };
  // A logical that sets an AIOPT element when true and leaves it when false.
  const auto flag = [&](i8 element, i8 value) {
    // The value is read into a local, so false cannot clear an element that another key has set.
    // "wvr" and "cmat" share one element with values 3 and 1: when both are true, the later member
    // decides.
    bool on = false;
    GET_VALUE_FROM_JPTR_LOGICAL(eh, json, child, on);
    if (!eh.terminate && on) cd.AIOPT(element) = value;
  };
  const auto continuation = [&](i8 def) {
    // The file name is reset before the mode is read, so these keys replace a file name that an
    // earlier "continue" stored. The key supplies only the default mode: "tsv" with the value 3
    // selects the MSV continuation.
    s.CONTINUE_FILE = "*DEFAULT*";
    i8 mode = 1;
    GET_VALUE_FROM_JPTR_INTEGER(eh, json, child, mode, {.default_value = def});
    if (!eh.terminate) set_continuation(s, mode);
  };

  // Integer settings named after their keys, with their defaults.
  struct INTEGER_KEY {
    const char* key;
    i8 JOB_SETTINGS::*place;
    i8 def;
  };
  // Several keys write the same setting: "asmv" and "asuv" share asuv, and "ddf" and "kenward"
  // share kenward with the different defaults 6 and 3. When both of a pair are present, the later
  // member of the options object overwrites the earlier one. A new plain integer option needs only
  // a row here.
  static const INTEGER_KEY integer_keys[] = {
      {"aipenalty", &JOB_SETTINGS::aipenalty, 20}, {"aisingularities", &JOB_SETTINGS::aisingularities, -1},
      {"asmv", &JOB_SETTINGS::asuv, 1},           {"asuv", &JOB_SETTINGS::asuv, 1},
      {"blup", &JOB_SETTINGS::blup, 2},           {"brief", &JOB_SETTINGS::brief, 1},
      {"ddf", &JOB_SETTINGS::kenward, 6},         {"dense", &JOB_SETTINGS::dense, 0},
      {"extra", &JOB_SETTINGS::extra, 1},         {"gdense", &JOB_SETTINGS::gdense, 1},
      {"gkrige", &JOB_SETTINGS::gkrige, 1},       {"glmm", &JOB_SETTINGS::glmm, 2},
      {"idlimit", &JOB_SETTINGS::idlimit, 4},     {"impute", &JOB_SETTINGS::impute, 10},
      {"imregress", &JOB_SETTINGS::imregress, 50}, {"kadj", &JOB_SETTINGS::kadj, 1},
      {"kenward", &JOB_SETTINGS::kenward, 3},     {"knots", &JOB_SETTINGS::knots, 20},
      {"nocheck", &JOB_SETTINGS::nocheck, 1},     {"oscillate", &JOB_SETTINGS::oscillate, 1},
      {"ppoints", &JOB_SETTINGS::ppoints, 21},    {"pvsform", &JOB_SETTINGS::pvsform, 1},
      {"rename", &JOB_SETTINGS::rename, 1},       {"report", &JOB_SETTINGS::report, 1},
      {"residuals", &JOB_SETTINGS::residuals, 1}, {"score", &JOB_SETTINGS::score, 1},
      {"screen", &JOB_SETTINGS::screen, 1},       {"slnform", &JOB_SETTINGS::slnform, 1},
      {"smx", &JOB_SETTINGS::smx, 1},             {"summary", &JOB_SETTINGS::summary, 1},
      {"tabform", &JOB_SETTINGS::tabform, 1},     {"txtform", &JOB_SETTINGS::txtform, 1},
      {"typeiii", &JOB_SETTINGS::typeiii, 1},     {"varscale", &JOB_SETTINGS::varscale, 1},
      {"vgsectors", &JOB_SETTINGS::vgsectors, 6}, {"yhtform", &JOB_SETTINGS::yhtform, 1},
  };
  for (const INTEGER_KEY& k : integer_keys) {
    // The comparison is exact, so a key in capitals matches no row and ends up reported as
    // unknown.
    if (key == k.key) {
      integer(s.*k.place, k.def);
      return true;
    }
  }
  // Integer options kept in AIOPT.
  struct AIOPT_KEY {
    const char* key;
    i8 element;
    i8 def;
  };
  // "emflag" and "pxem" write one element and differ only in the default, 1 against 2; an explicit
  // value has the same effect under either key.
  static const AIOPT_KEY aiopt_keys[] = {
      {"ailoadings", AIOPT_AILOADINGS, -1}, {"bend", AIOPT_BEND, 1},     {"df", AIOPT_DF, 0},
      {"emflag", AIOPT_EMFLAG, 1},         {"pxem", AIOPT_EMFLAG, 2},    {"freegh", AIOPT_FREEGH, 5},
      {"maximum_number_of_threads", AIOPT_NTHREADS, 16},                {"s2limit", AIOPT_S2LIMIT, 1},
      {"slow", AIOPT_SLOW, 1},
  };
  for (const AIOPT_KEY& k : aiopt_keys) {
    if (key == k.key) {
      integer(cd.AIOPT(k.element), k.def);
      return true;
    }
  }
  // Real options kept in the real option vector.
  struct AIROPT_KEY {
    const char* key;
    i8 element;
    wp def;
  };
  static const AIROPT_KEY airopt_keys[] = {
      {"adjust", AIROPT_ADJUST, 0.0}, {"aiv", AIROPT_AIV, 1.0}, {"arlimit", AIROPT_ARLIMIT, 0.75},
      {"yss", AIROPT_YSS, 0.0},
  };
  for (const AIROPT_KEY& k : airopt_keys) {
    if (key == k.key) {
      real(s.AIROPT(k.element), k.def);
      return true;
    }
  }
  // Logical settings named after their keys (nodisplay shares nographs).
  struct LOGICAL_KEY {
    const char* key;
    bool JOB_SETTINGS::*place;
  };
  static const LOGICAL_KEY logical_keys[] = {
      {"design", &JOB_SETTINGS::design},   {"logfile", &JOB_SETTINGS::logfile},
      {"nodisplay", &JOB_SETTINGS::nographs}, {"nographs", &JOB_SETTINGS::nographs},
      {"onerun", &JOB_SETTINGS::onerun},   {"spatial", &JOB_SETTINGS::spatial},
      {"testmode", &JOB_SETTINGS::testmode}, {"twoway", &JOB_SETTINGS::twoway},
      {"vrb", &JOB_SETTINGS::vrb},
  };
  for (const LOGICAL_KEY& k : logical_keys) {
    if (key == k.key) {
      logical(s.*k.place);
      return true;
    }
  }
  // Keys that other steps read from the same object.
  for (const char* k : {"cinv", "columnfactor", "kcv", "knot_points", "outfolder", "rowfactor", "section", "tau",
                        "xml"}) {
    // Nothing is read here, but the key must be accepted, or the walk would warn that it is
    // ignored although another step uses it.
    if (key == k) return true;
  }

  if (key == "maxiterations") {
    integer(cd.MAXIT(), 1);
  } else if (key == "yvar") {
    GET_VALUE_FROM_JPTR_INTEGER(eh, json, child, s.yvar);
  } else if (key == "debug") {
    GET_VALUE_FROM_JPTR_INTEGER(eh, json, child, eh.debug_level, {.default_value = DEBUG_ALL_SWITCHES});
  } else if (key == "display") {
    // The value is read and then dropped, so a value the getter rejects still raises its error.
    i8 discarded = 0;
    integer(discarded, 15);
  } else if (key == "scale") {
    real(s.scale, 1.0);
  } else if (key == "step_size") {
    real(s.step_size, 0.1);
  } else if (key == "drop_small_variance") {
    logical(cd.fit_options.drop_small_variance);
  } else if (key == "w7kxxail_tol_42") {
    logical(cd.fit_options.w7kxxail_tol_42);
  } else if (key == "fcon") {
    bool on = false;
    GET_VALUE_FROM_JPTR_LOGICAL(eh, json, child, on);
    // Unlike the flag keys, this one writes both ways: false sets typeiii to 0 and so undoes an
    // earlier "typeiii".
    if (!eh.terminate) s.typeiii = on ? 1 : 0;
  } else if (key == "outlier") {
    flag(AIOPT_OUTLIER, 1);
  } else if (key == "wvr") {
    flag(AIOPT_CMAT, 3);
  } else if (key == "cmat") {
    flag(AIOPT_CMAT, 1);
  } else if (key == "camat") {
    // The coefficient matrix after the symbolic step, with the equation
    // order that places its rows, and the absorbed matrix.
    flag(AIOPT_CAMAT, 1);
    // The same member is read a second time for the neighbouring element, 67 after 66, so the two
    // are set together or not at all.
    flag(AIOPT_CAMAT + 1, 1);
  } else if (key == "hold") {
    GET_VALUE_FROM_JPTR_INTEGER_1D(eh, json, child, s.hold);
  } else if (key == "tolerance") {
    std::vector<i8> t;
    GET_VALUE_FROM_JPTR_INTEGER_1D(eh, json, child, t, {.max_size = 2});
    if (eh.terminate) return true;
    // The second element changes only when two values are given: [5] sets element 40 to 5 and
    // leaves 41, [5, 7] sets both, and an empty list puts 2 in element 40 alone.
    if (t.empty()) {
      cd.AIOPT(AIOPT_TOLERANCE_1) = 2;
    } else {
      cd.AIOPT(AIOPT_TOLERANCE_1) = t[0];
      if (t.size() >= 2) cd.AIOPT(AIOPT_TOLERANCE_2) = t[1];
    }
  } else if (key == "continue") {
    s.CONTINUE_FILE = "*DEFAULT*";
    std::string text;
    GET_VALUE_FROM_JPTR_STRING(eh, json, child, text, {.default_value = s.CONTINUE_FILE});
    if (eh.terminate) return true;
    i8 mode = 1;
    // The text is a mode when it reads as an integer and a file name otherwise. "2" selects the
    // TSV continuation of the default file, while "0" leaves the flags alone. Without a value the
    // text is "*DEFAULT*", which is no integer, so the file branch runs and gives the same state
    // as mode 1.
    if (STRING_TO_INTEGER_I8B(text, mode)) {
      set_continuation(s, mode);
    } else {
      s.CONTINUE_FILE = text;
      s.CONTINUE_RUN = true;
      s.CONTINUE_TSV = false;
      s.CONTINUE_MSV = false;
    }
  } else if (key == "final") {
    continuation(1);
  } else if (key == "tsv") {
    continuation(2);
  } else if (key == "msv") {
    continuation(3);
  } else if (key == "missing_values" || key == "y_missing_values") {
    std::string text;
    GET_VALUE_FROM_JPTR_STRING(eh, json, child, text);
    // Blank text leaves both settings as they were, since the mappings below would turn it into 1
    // or false.
    if (eh.terminate || is_blank(text)) return true;
    if (key == "missing_values") {
      // Any text other than the two known words gives 1 and draws no message; "y_missing_values"
      // likewise treats everything but "mv_fail" as false.
      s.missing_values = text_eq(text, "mv_remove") ? -1 : text_eq(text, "mv_fail") ? 0 : 1;
    } else {
      s.y_missing_values = text_eq(text, "mv_fail");
    }
  } else if (key == "own_program") {
    GET_VALUE_FROM_JPTR_STRING(eh, json, child, s.own_program);
  } else if (key == "process_stage") {
    std::string stage;
    GET_VALUE_FROM_JPTR_STRING(eh, json, child, stage);
    if (eh.terminate) return true;
    if (text_eq(stage, "preprocess")) {
      s.STAGE_STOP = STAGE_STOP_PREPROCESS;
    } else if (text_eq(stage, "all")) {
      s.STAGE_STOP = STAGE_STOP_NEVER;
    } else {
      // Control still falls through to the final return true, because the key is known and only
      // its value is wrong.
      EHT_ADD_MESSAGE(eh, {.message = "invalid value supplied for option process_stage, was expecting one of: "
                                      "preprocess or all",
                           .ecode = ehc_invalid_syntax});
    }
  } else {
    return false;
  }
  return true;
}

// The rules applied after the walk, in their order.
void closing_rules(ERROR_HANDLER& eh, CORE_DATA& cd) {
  JOB_SETTINGS& s = cd.settings;
  // These three replacements act on the stored settings wherever they came from, so an explicit 0
  // for aipenalty ends as -1 and an explicit knots of 2 ends as 50, not as the key's own default
  // of 20.
  if (s.aipenalty == 0) s.aipenalty = -1;
  if (s.knots <= 2) s.knots = 50;
  if (s.ppoints == 0) s.ppoints = 21;
  const wp a = s.AIROPT(AIROPT_ADJUST);
  // Both values are copied before either is written, so the two branches judge the state the walk
  // left behind.
  const i8 d = cd.AIOPT(AIOPT_DF);
  // The adjust option and the df option stand in for each other when just one is negative and the
  // other is 0. An adjust of -2.7 with df 0 gives df -2, as trunc cuts toward zero, and a df of -3
  // with adjust 0 gives adjust -3.0. An adjust between -1 and 0 truncates to 0 and so leaves df at
  // 0. When both are nonzero, neither changes.
  if (a < 0.0 && d == 0) {
    cd.AIOPT(AIOPT_DF) = static_cast<i8>(std::trunc(a));
  } else if (a == 0.0 && d < 0) {
    s.AIROPT(AIROPT_ADJUST) = static_cast<wp>(d);
  }
  if (cd.AIOPT(AIOPT_BEND) == 9) cd.AIOPT(AIOPT_BEND) = 1;
  // This runs after the walk, so test mode replaces whatever the element held before.
  if (s.testmode) cd.AIOPT(AIOPT_TESTMODE) = 15;
  // The seeds are put in a note only when imputation is on; the note reads the stream state and
  // does not advance it.
  if (s.impute > 0) {
    const RANDOM_NUMBER_STATE& r = cd.random_streams;
    EHT_ADD_MESSAGE(eh, {.message = "random number seed " + INTEGER_I4B_TO_STRING(r.seed(1, 1)) + ", " +
                                    INTEGER_I4B_TO_STRING(r.seed(1, 2)) + ", " + INTEGER_I4B_TO_STRING(r.seed(1, 3)) +
                                    ", " + INTEGER_I4B_TO_STRING(r.seed(2, 1)),
                         .etype = ETYPE_NOTE});
  }
  if (s.design) s.REORDER_TERMS = false;
  // Only forms still at 0 take the common value, so a nonzero form given by its own key wins:
  // txtform 2 with tabform 1 leaves tabform at 1 and sets the other unset forms to 2. This has to
  // wait until the walk is over, since the keys may come in any order.
  if (s.txtform > 0) {
    for (i8* f : {&s.pvsform, &s.tabform, &s.slnform, &s.yhtform}) {
      if (*f == 0) *f = s.txtform;
    }
  }
}

}  // namespace

void UPDATE_OPTIONS_FROM_JPTR(ERROR_HANDLER& eh, JSON_CORE& json, JPTR options, CORE_DATA& cd) {
  MIV_ROUTINE(eh, "UPDATE_OPTIONS_FROM_JPTR");
  // A null node counts as zero members, so the loop is skipped and the closing rules work on the
  // settings as they stand.
  const i8 n = options != nullptr ? json.count(options) : 0;
  for (i8 i = 1; i <= n; ++i) {
    JPTR child = json.child_at(options, i);
    const std::string key = trim(json.name(child));
    // Members are handled in their order in the object, so where two keys share a setting the last
    // one wins. Children are counted from 1.
    if (!read_option(eh, json, child, key, cd)) {
      REPORT_JSON_ERROR(eh, {.key = key, .kind = JSON_REPORT_NOT_IMPLEMENTED, .etype = ETYPE_WARNING,
                             .json = &json, .jptr = child, .jptr_is_value = true});
    }
    // The test follows the unknown-key report so that it covers both ways an iteration can end;
    // the members after a rejected value are not read.
    if (eh.terminate) break;
  }
  // The closing rules combine several settings, so they are skipped when the walk stopped early
  // and some of those may not have been read. The JSON error check below runs on both paths.
  if (!eh.terminate) closing_rules(eh, cd);
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
