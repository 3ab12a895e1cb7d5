// The pieces of the mivern host that do not talk to the library: reading a
// CSV file into a matrix with its dataset description, taking the host's own
// section out of a job text, and laying out a table that the library handed
// back as flat arrays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mivern_host {

// The value the engine reads as a missing datum.
inline constexpr double MISSING_VALUE = -1e-37;

// A CSV file read into a column-major matrix: element (observation o,
// variable v), both from 0, at values[o + v * observations].
struct CsvData {
  std::vector<std::string> names;  // from the header line
  std::vector<double> values;
  std::int64_t observations = 0;
};

// Reads CSV text: a header line of variable names, then one line per
// observation with one number per variable.  Fields are separated by commas
// and may be quoted ("a, b" or "say ""x"""); blank lines are skipped; an
// empty field, NA, * or . is a missing value.  On failure returns false with
// a message naming the line and field.
bool read_csv(const std::string& text, CsvData& out, std::string& error);

// The dataset description of a CSV matrix:
//   {"name": NAME, "number_of_observations": n, "storage_order": "so_column_major",
//    "variables": [{"name": ...}, ...]}
// `variables`, when not empty, is a JSON object whose member V holds further
// members of the variable V (a factor's "field_type" and "number_of_levels",
// say), appended to its object in the order given.  A member V that is no
// variable of the data, or that is not an object, is an error (false).
bool dataset_description(const std::string& name, const CsvData& data, const std::string& variables,
                         std::string& description, std::string& error);

// What a job text asks of the host, in its top-level member "mivern_host":
//   "data":    [{"name": NAME, "file": CSV, "variables": {...}}, ...]
//              (CSV relative to the job file; "variables" as for
//              dataset_description, optional)
//   "outputs": [ID, ...]  (items printed after processing)
struct HostRequest {
  struct Data {
    std::string name;
    std::string file;
    std::string variables;  // JSON object text, or empty
  };
  std::vector<Data> data;
  std::vector<std::string> outputs;
};

// Takes the member "mivern_host" out of a job text.  A text without it (or
// one that is not a JSON object) is left byte for byte; otherwise it is
// rewritten without the member.  Returns false with a message when the
// member is malformed.
bool take_host_request(std::string& job, HostRequest& request, std::string& error);

// The name of a job file without its folder and its extension
// ("herdbook/job.json" gives "job"), the root of the files its run writes.
std::string job_root(const std::string& path);

// The text handing in the API option tmp_file_root:
//   {"api_options": {"tmp_file_root": ROOT}}
std::string root_option(const std::string& root);

// A table as the library describes it (the item AVAILABLE_OUTPUT:<table>).
struct TableColumn {
  std::string tag;
  char kind = '?';  // 'r' real, 'i' integer, 's' text, '?' anything else
  std::int64_t pos = 0;  // position among the columns of its kind, from 1
};
struct TableLayout {
  std::string name;
  std::int64_t nrows = 0, lrv = 0, liv = 0, lcv = 0;
  std::vector<TableColumn> columns;
};

// Reads the description; false when the text describes no table (a scalar,
// an empty text, anything else).
bool parse_table_layout(const std::string& json, TableLayout& layout);

// The table as CSV: a header of column tags, then one line per row.  The
// arrays are laid out row by row: the reals of a row in the order of their
// positions, likewise the integers, and every text cell followed by one NUL.
std::string format_table(const TableLayout& layout, const std::vector<double>& reals,
                         const std::vector<std::int32_t>& integers, const std::vector<char>& texts);

// The shortest text that reads back to the same double.
std::string number_text(double value);

// The host's exit status after a processing call that returned `status`:
// EXIT_PROCESSED when it recorded nothing above a notice, EXIT_WARNING when
// its highest message was a warning (a fit that did not converge, say: the
// results are there but must be read with the messages), EXIT_FAILED when
// it stopped or recorded an error.
inline constexpr int EXIT_PROCESSED = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_WARNING = 3;
int exit_status(std::int32_t status);

// What a model object reports of its fit after processing: its convergence
// flag (0: the fit did not converge; 1 or 2: it converged, or the job
// stopped before a fit) and its final message ("LogL Converged", say).
// `reported` is false when the object holds no such scalars (a pedigree
// object, a job that failed first).
struct FitOutcome {
  bool reported = false;
  std::int32_t flag = 0;
  std::string final_message;
};

// The exit status as above, raised to EXIT_WARNING when the fit did not
// converge (flag 0, or a final message that is neither a converged one nor
// that of a job ending before a fit) even though no warning was recorded:
// such results must never pass for a sound fit.
int exit_status(std::int32_t status, const FitOutcome& fit);

// The outcome from the JSON texts of the items SCALAR_CONVERGENCE_FLG and
// SCALAR_FINAL_MESSAGE ({"SCALAR_CONVERGENCE_FLG": 1}); not reported when
// the flag's text holds no such member.
FitOutcome fit_outcome(const std::string& flag_json, const std::string& message_json);


// The plain report of a run, read from the JSON texts the library hands back.

// The messages of an ERROR_INFORMATION text (or of a monitor record of type
// "einfo") as lines "Note: text", "Notice: ...", "Warning: ...", "Error:
// ..."; a continuation is indented under its message.  With `verbose` each
// message is followed by its routine stack.
std::string plain_messages(const std::string& json, bool verbose);

// A monitor record as one plain line (no newline): a pass of the fit reads
// "iteration 3  LogL -51380.480  sigma2 1.4301  0.52 s"; a record of
// messages, those messages; another record, its text on one line.
std::string plain_progress(const std::string& record);

// A number to `digits` significant digits.
std::string significant(double value, int digits);

// The table as aligned text under its column names: text cells to the left,
// numbers to the right, reals to 6 significant digits (F and z statistics
// to 4).  At most `max_rows` rows are printed; the line after them says how
// many more there are and how to get them.
std::string text_table(const TableLayout& layout, const std::vector<double>& reals,
                       const std::vector<std::int32_t>& integers, const std::vector<char>& texts,
                       std::int64_t max_rows);

// The table as CSV with plain cells: text cells without their padding,
// numbers in full, a header row of column names.
std::string plain_csv(const TableLayout& layout, const std::vector<double>& reals,
                      const std::vector<std::int32_t>& integers, const std::vector<char>& texts);

// The footnotes of a TABLE:FOOTNOTES text as lines "Note: text" ("Notice:",
// "Warning:" for footnotes of those types; a continuation indented).
std::string plain_footnotes(const std::string& json);

// The names of the items of an AVAILABLE_OUTPUT text, in order.
std::vector<std::string> available_items(const std::string& json);

// The value of a scalar item's text ({"SCALAR_LOGLIK": -12.5}) as plain
// text; empty when the text holds no scalar.
std::string scalar_text(const std::string& json);

// The version number of a VERSION_INFORMATION text ("1.0.0.26").
std::string version_number(const std::string& json);

}  // namespace mivern_host
