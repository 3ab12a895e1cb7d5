// Tabulate statements: simple tables of counts, means, extremes and standard
// deviations of response variates over the cells of up to six classifying
// factors, written to the job's tabulation file (<root>.tab).  Nothing is
// kept in the output store.
//
// A statement is one text of the job language, for example
//   tabulate yield height ~ site variety !COUNT !SD !WT w
// Its first word is skipped; the responses come before the "~", the factors
// after it; qualifiers (any case, longer names allowed) are taken out of the
// text in this order, each at its first occurrence, its value at most 13
// blanks away (an integer, a variable by name, or for !SEL a quoted label):
//   !FIL field   (0)  only records whose field (fraction dropped) equals !SEL
//   !DEC d       (2)  decimals: 1 ... 6 fixed, 7 or more 7, else automatic
//   !SEL value   (0)
//   !COU         (1)  the Count column          !SUM (1) an unprinted row
//   !ST          (1)  exactly 1: Count, StandDevn, Minimum and Maximum
//   !S           (1)  the StandDevn column      !R   (2) Minimum and Maximum
//   !WT variate  (0)  the weight of each record (0: weight 1)
//   !PR          (1)  print cells of total weight at least 1 - !PR
// (the value in brackets is the one a qualifier takes without a value; an
// absent qualifier is 0).
// Tabulate statements: HANDLE_TABULATE, MI_AITABL
#pragma once

#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/statements/level_numbers.hpp"
#include "job/statements/statement_model.hpp"
#include "json/json_core.hpp"
#include "model/design/design_matrix.hpp"
#include "results/solutions/factor_level_text.hpp"
#include "store/data_store_type.hpp"

namespace miv {

// What the tabulation reads.  The factor table is the statement model's: a
// qualifier that names an interaction of variables appends an entry to it.
// Of that table, FLEVEL holds each entry's level count and NLEV the number
// of record fields it reads (the variable table's convention).
struct TABULATE_DATA {
  STATEMENT_MODEL& model;                  // the factor table, the known matrices, OUTPUT_TO_FILE (ct)
  const MI_LEVNUM_TABLES* levels = nullptr;  // level labels, for a quoted !SEL value
  DATA_STORE& data;                        // the data records
  AIDSGN_READING reading;                  // how DST_READ_ROW translates them
  const FACTOR_LEVEL_TABLES& texts;        // the level texts of the printed cells
  const fmatrix<i8>* links = nullptr;      // link table (matrix id, -, count) of coding -33
  i8 record_length = 0;                    // fields of a data record
  i8 records = 0;                          // data records
  std::string_view title;                  // the job's title, the file's first line
  std::string_view file_root;
  std::string_view position;               // "ASIS" or "APPEND"
  i8 form = 0;                             // the output form (job option tabform)
};

// Walks the members of the job in order and tabulates every "tabulate"
// statement: the tabulation file is opened (OPENTXTCSV, extension tab) at
// the first, its first line the title after one blank, and closed at the
// end.  A job without the key makes no file.  Stops at the first statement
// that terminates the handler, still closing the file.
void HANDLE_TABULATE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, TABULATE_DATA& d);

// Reads one statement (padded with 20 blanks; changed in place) and writes
// its tables on `unit` with the form's 4-character separator.  `cells`
// receives the number of cells the statement created in sparse storage.
//
// Messages (the statement quoted as it is after its qualifiers are taken
// out):
//   Warning "TABULATE ignored because of unrecognised  qualifier: <text>"
//     (a "!" left after the first blank: the statement is skipped);
//   Warning "Covariate <name> is excluded from <first 40 characters>";
//   Error "<name> is not in TABULATE factor" (also a factor without levels);
//   Error "<first 70 characters> has an invalid variable, wrong syntax, too
//     many factors or is too large", its location telling the check: 1 no
//     "~", 2 a response is no term, 3 its entry out of range, 4 it reads not
//     exactly one field, 5 a factor is no term, 6 its entry out of range, 7
//     only covariates after the "~", 8 a polynomial entry, 9 too many cells,
//     10 a seventh factor, 11 !FIL outside 1 ... record length, 12 !WT not an
//     entry reading one field of the record.
void MI_AITABL(ERROR_HANDLER& eh, TABULATE_DATA& d, i4 unit, std::string& statement, std::string_view separator,
               i8& cells);

}  // namespace miv
