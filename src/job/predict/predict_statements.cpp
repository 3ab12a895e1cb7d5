// Holds NEW_W7KPRS (declared in job/predict/predict_statements.hpp).

#include "job/predict/predict_statements.hpp"

#include <string>

#include "core/base/ftext.hpp"
#include "job/predict/predict_associate.hpp"
#include "job/predict/predict_classify.hpp"
#include "job/predict/predict_factors.hpp"
#include "job/predict/predict_lists.hpp"
#include "job/predict/predict_options.hpp"
#include "job/predict/predict_use_lists.hpp"
#include "json/json_errors.hpp"
#include "json/json_value.hpp"

namespace miv {

namespace {

// Rebuilds the prediction tables from the job's predict array, one statement at a time. Columns of
// PRDFAC come in blocks of NPFAC: block 0 describes the prediction factors of the model and block
// s holds what statement s does with them, while PRDCTL has one column of controls per statement.
// Within a statement the options and classify set are read first, the other members follow in key
// order, and the table size and its limits are worked out last. Positions in the shared value
// stores run on from statement to statement.
inline constexpr i8 PREDICT_CELL_LIMIT = 5000;      // cells of one ordinary statement
inline constexpr i8 PREDICT_TOTAL_LIMIT = 50000;    // cells of all ordinary statements
inline constexpr i8 PREDICT_IGNORE_LIMIT = 100000;  // cells beyond which a statement is dropped
inline constexpr wp NO_TRANSFORMATION = -1e-37;

void message(ERROR_HANDLER& eh, const std::string& text, i8 etype) {
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = etype, .ecode = ehc_invalid_syntax});
}

const std::string factor_name(const PREDICTION_TABLES& p, const PREDICT_MODEL& model, i8 j) {
  return trim(model.name(p.PRDFAC(1, j)));
}

// Moves the classify factor at position `from` of statement block b to the
// end of its classify order (row 8).
void move_classify_last(PREDICTION_TABLES& p, i8 b, i8 from, i8 count) {
  // Here the column offset is a place in the classify order, not a factor number. With from = 2
  // and count = 4, the order A B C D becomes A C D B; the moved entry is saved first because the
  // shift overwrites its place.
  const i8 moved = p.PRDFAC(8, b + from);
  for (i8 c = from; c < count; ++c) p.PRDFAC(8, b + c) = p.PRDFAC(8, b + c + 1);
  p.PRDFAC(8, b + count) = moved;
}

// True when the associate block's outer factor (its first member) is in
// the present list of statement block b; the warning is then given.
bool associate_outer_present(ERROR_HANDLER& eh, const PREDICTION_TABLES& p, const PREDICT_MODEL& model,
                             i8 b) {
  const i8 c = p.PRDCTL(9, 1);
  if (c < 1 || c + 1 > p.IVALS.size()) return false;
  const i8 j = p.IVALS(c + 1);
  if (j < 1 || j > p.NPFAC || p.PRDFAC(4, b + j) >= 0) return false;
  message(eh, "the associate qualifier outer factor " + factor_name(p, model, j) + " may not also be specified in present",
          ETYPE_WARNING);
  return true;
}

// The cells of the table of statement block b: the product of the value
// counts of its classify factors, a data-keyed factor's count divided by the
// fields it reads, parallel factors multiplying once.
i8 table_size(ERROR_HANDLER& eh, const PREDICTION_TABLES& p, const PREDICT_MODEL& model, i8 b) {
  i8 size = 1, parallel = 0;
  for (i8 j = 1; j <= p.NPFAC; ++j) {
    if (p.PRDFAC(1, b + j) == 0) continue;
    i8 c = p.PRDFAC(3, b + j);
    if (c == 0) continue;
    const i8 fields = model.FLEVEL(p.PRDFAC(1, j));
    // Such a factor holds several numbers per prediction point: 6 values read from 2 fields make 3
    // points. The zero test also guards the division.
    if (p.PRDFAC(2, j) > 0 && fields != 0) c /= fields;
    const i8 previous = size;
    size *= c;
    if (p.PRDFAC(7, b + j) == 0) continue;
    if (parallel != 0) {
      // Parallel factors step together, so only the first one found multiplies. With counts 3,
      // then 4 and 4 in parallel, size goes 3, 12, 48 and back to 12; a later parallel count that
      // differs brings a notice and leaves the size alone.
      size = previous;
    } else {
      parallel = c;
    }
    if (c != parallel) {
      message(eh,
              "predict levels for " + factor_name(p, model, j) + " with " + std::to_string(c) +
                  " values differs in length from other terms in parallel statements (" + std::to_string(parallel) +
                  ")",
              ETYPE_NOTICE);
    }
  }
  return size;
}

// The size limits of statement s; true when the statement is dropped.
bool exceeds_limits(ERROR_HANDLER& eh, const PREDICTION_TABLES& p, i8 s) {
  const i8 size = p.PRDCTL(12, s);
  if (size >= 1 && size <= PREDICT_CELL_LIMIT) {
    // The sum takes in statement s itself, so row 12 must be stored before this call. With ten
    // earlier tables of 4600 cells, an eleventh makes 50600 and is dropped.
    i8 total = 0;
    for (i8 t = 1; t <= s; ++t) total += p.PRDCTL(12, t);
    if (total <= PREDICT_TOTAL_LIMIT) return false;
    message(eh,
            "Number of predictions is > " + std::to_string(PREDICT_TOTAL_LIMIT) +
                " so skipping one or more prediction statements",
            ETYPE_WARNING);
    return true;
  }
  message(eh, "The predict table is of size " + std::to_string(size) + " which appears excessively large.",
          ETYPE_WARNING);
  EHT_ADD_MESSAGE(eh, {.message = std::string("If correct, it may take a long time, you could try to predict "
                                              "sections of the table in separate ") +
                                  "runs",
                       .etype = ETYPE_CONTINUATION});
  // From 5001 up to and including 100000 cells the statement is kept with its warning, and the
  // running total is not tested.
  if (size <= PREDICT_IGNORE_LIMIT) return false;
  EHT_ADD_MESSAGE(eh, {.message = "This predict is being ignored since it requests more than " +
                                  std::to_string(PREDICT_IGNORE_LIMIT) + " values",
                       .etype = ETYPE_CONTINUATION});
  return true;
}

// Reads statement s; false when a reader terminated the handler.
bool read_statement(ERROR_HANDLER& eh, JSON_CORE& json, JPTR statement, const PREDICT_MODEL& model, wp power,
                    PREDICTION_TABLES& p, i8 s, i8& first_list_size) {
  // With NPFAC = 4, statement 2 gets b = 8 and owns columns 9 to 12.
  const i8 b = s * p.NPFAC;
  PREDICT_STATEMENT_STATE st;
  RESET_PREDICT_STATEMENT(p, s, model.link);
  for (i8 j = b + 1; j <= b + p.NPFAC; ++j)
    for (i8 r = 1; r <= 7; ++r) p.PRDFAC(r, j) = 0;

  // Read ahead of the member loop so that crossass is known to the associate reader wherever the
  // options stand in the statement.
  PROCESS_PREDICT_OPTIONS(eh, json, statement, p, s, st);
  if (eh.terminate) return false;
  PROCESS_PREDICT_CLASSIFY(eh, json, statement, p, s, model, st);
  if (eh.terminate) return false;

  const i8 n = json.count(statement);
  JPTR member = n > 0 ? json.child_at(statement, 1) : nullptr;
  for (; member != nullptr; member = json.next(member)) {
    const std::string key = json.name(member);
    bool drop = false;
    if (key == "associate") {
      PROCESS_PREDICT_ASSOCIATE(eh, json, member, p, s, model, first_list_size, st.crossass);
    } else if (key == "average") {
      PROCESS_PREDICT_AVERAGE(eh, json, member, p, s, model);
    } else if (key == "present") {
      PROCESS_PREDICT_PRESENT(eh, json, member, p, s, model, st);
    } else if (key == "prwts") {
      // The weights are sized from the first present table, so present has to precede prwts in the
      // statement.
      PROCESS_PREDICT_PRWTS(eh, json, member, p, s);
    } else if (key == "parallel") {
      PROCESS_PREDICT_PARALLEL(eh, json, member, p, s, model);
    } else if (key == "use" || key == "except" || key == "onlyuse" || key == "ignore") {
      PROCESS_PREDICT_IUEO(eh, json, statement, member, key, p, s, model, drop);
    }
    if (eh.terminate) return false;
    if (drop) {
      DROP_PREDICT_STATEMENT(p, s);
      // True lets the caller go on to the next statement; the members of this one that follow stay
      // unread.
      return true;
    }
  }

  if (st.move_last >= 1 && st.move_last < st.classify_count) move_classify_last(p, b, st.move_last, st.classify_count);
  if (st.present_count > 0 && associate_outer_present(eh, p, model, b)) {
    DROP_PREDICT_STATEMENT(p, s);
    return true;
  }
  p.PRDCTL(12, s) = table_size(eh, p, model, b);
  // Row 9 is read from column 1 whichever statement is at hand, so an associate list recorded
  // there lifts the limits for this statement as well.
  if (p.PRDCTL(9, 1) == 0 && st.present_count == 0 && exceeds_limits(eh, p, s)) {
    DROP_PREDICT_STATEMENT(p, s);
    return true;
  }
  // Comes last so that it overrides a link code chosen in the options.
  if (power != NO_TRANSFORMATION) p.PRDCTL(11, s) = 11;
  return true;
}

}  // namespace

void NEW_W7KPRS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, const PREDICT_MODEL& model, wp power,
                PREDICTION_TABLES& p) {
  MIV_ROUTINE(eh, "NEW_W7KPRS");
  PST_RELEASE(p);
  bool found = false;
  const JPTR predict = json.child_named(job, "predict", found);
  if (found && json.kind(predict) != json_array) {
    REPORT_JSON_ERROR(eh, {.msg = "expected predict node to be an array of objects",
                           .key = "predict",
                           .kind = JSON_REPORT_GENERAL,
                           .etype = ETYPE_ERROR});
  } else if (found) {
    PST_ALLOCATE_STATEMENTS(eh, p, json.count(predict));
    if (!eh.terminate) FIND_BASE_FACTORS(eh, p, model);
    if (!eh.terminate) {
      p.LPVALS = 1;
      p.LIVALS = 1;
      i8 first_list_size = 0;
      JPTR statement = p.NPRED > 0 ? json.child_at(predict, 1) : nullptr;
      for (i8 s = 1; s <= p.NPRED && statement != nullptr; ++s, statement = json.next(statement)) {
        if (!read_statement(eh, json, statement, model, power, p, s, first_list_size)) break;
      }
    }
  }
  // These two calls are reached on every path, including a missing or malformed predict node and a
  // terminated reader, so the tables are finished whatever happened above.
  PARSE_ANY_JSON_ERRORS(eh, json);
  PST_FINISH(eh, p);
}

}  // namespace miv
