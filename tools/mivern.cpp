// mivern: a command-line host of the library.  It drives the engine through
// the exported calls of mivern_api.h alone, as any host program would.
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_support.hpp"
#include "mivern_api.h"

namespace {

using mivern_host::CsvData;
using mivern_host::HostRequest;

// Printed on standard output by --help; a usage error prints one line on standard error instead.
// The exit numbers at its end describe what run and main return, some written there as plain
// numbers and some as EXIT_ constants of mivern_host, so a change to either side must be carried
// to the other.
const char* const USAGE =
    "Usage: mivern [OPTIONS] JOB.json [MORE.json ...]\n"
    "\n"
    "Runs a job with the Mivern engine: creates an object, hands it the job\n"
    "file(s) and any CSV data, processes it and prints a report on standard\n"
    "output: a header line, the job's messages, the fit's outcome (final\n"
    "message, iterations, LogL, AIC and BIC) and its tables as aligned text.\n"
    "Progress of a fit is shown on standard error, one line a pass.\n"
    "\n"
    "Examples:\n"
    "  mivern examples/dyestuff/job.json\n"
    "  mivern --csv results -o TABLE_VARCOMP -o TABLE_SLN examples/rcb/job.json\n"
    "\n"
    "Options:\n"
    "  -t, --type WORD       kind of object: MIV (model object, the default) or\n"
    "                        AINV (pedigree-inverse object)\n"
    "  -d, --data NAME=FILE  hand in the CSV file FILE as the dataset NAME\n"
    "  -o, --output ID       after processing, print the output item ID;\n"
    "                        repeatable.  Without any, the items the job files\n"
    "                        list under \"outputs\" are printed, else the variance\n"
    "                        components, the Wald tests and the predictions (of\n"
    "                        a pedigree: its summary and inbreeding coefficients)\n"
    "      --json            print the JSON sections instead of the report: the\n"
    "                        version, the messages (ERROR_INFORMATION) and each\n"
    "                        item as JSON, a table then as CSV (without -o and\n"
    "                        \"outputs\", AVAILABLE_OUTPUT)\n"
    "      --csv DIR         write each table of the report to DIR/NAME.csv\n"
    "  -v, --verbose         print the routine stack under each message\n"
    "      --options TEXT    the options text handed to the process call\n"
    "      --here            read the files the job names (data, pedigree,\n"
    "                        matrices) relative to the current folder and write\n"
    "                        its files there; without it, the job file's folder\n"
    "      --root NAME       name the files the job writes NAME.* (without it,\n"
    "                        the job file's name without its extension)\n"
    "      --dump            print the object's diagnostic dump before processing\n"
    "  -q, --quiet           no progress on standard error\n"
    "      --version         print the version information and stop\n"
    "  -h, --help            print this text and stop\n"
    "\n"
    "Job files are JSON texts, handed in in the order given.  A job file may\n"
    "hold a top-level member for the host, which is taken out before the text\n"
    "is handed in:\n"
    "  \"mivern_host\": {\"data\": [{\"name\": \"trial\", \"file\": \"trial.csv\"}],\n"
    "                  \"outputs\": [\"AVAILABLE_OUTPUT\"]}\n"
    "Data files named there, like every file the job names, are read relative\n"
    "to the job file's folder, where the job runs (unless --here is given).\n"
    "\n"
    "CSV data: a header line of variable names, then one line of numbers per\n"
    "observation; an empty field, NA, * or . is a missing value.  The dataset's\n"
    "description names the file's variables in their order.\n"
    "\n"
    "Exit status:\n"
    "  0  the job was processed; its messages hold nothing above a notice\n"
    "  3  the job was processed but ended with a warning, or its fit did not\n"
    "     converge (whatever its messages say): its results are printed,\n"
    "     read them with its messages\n"
    "  1  a call of the library failed, or the job stopped or recorded an error\n"
    "  2  the host could not read its arguments or files\n";

// Set by the signal handler and read by monitor while the engine works. A volatile sig_atomic_t is
// the kind of object a signal handler may write without a data race with the code it interrupts.
volatile std::sig_atomic_t g_interrupted = 0;
// The four settings below are globals because monitor has a fixed callback signature with no room
// for a context pointer, and the printing functions read them as well. parse_arguments sets the
// three flags before anything runs; monitor writes g_iterations.
bool g_quiet = false;
bool g_json = false;     // print the JSON sections, not the report
bool g_verbose = false;  // the routine stacks with the messages
int g_iterations = 0;    // the passes of the fit, from its progress

// Does nothing but store the flag: printing or calling the library is not allowed in a signal
// handler. The request takes effect when the engine next calls monitor.
void on_interrupt(int) { g_interrupted = 1; }

// Progress of a fit; an interrupt (Ctrl-C) asks the engine to abort.
void monitor(int32_t* code, const char* text, int32_t text_length) {
  // A call without text still has to reach the assignment to *code at the end, since that is how
  // an interrupt is passed on.
  if (text != nullptr && text_length > 0) {
    // The text comes with a length and need not end in a NUL; strnlen stops at the first NUL or at
    // text_length, whichever comes first, so padding after a NUL is dropped.
    const std::string record(text, strnlen(text, static_cast<std::size_t>(text_length)));
    const std::string line = mivern_host::plain_progress(record);
    // The offset 10 is the length of "iteration ", so a line starting "iteration 7" stores 7. The
    // last such line wins, and print_outcome shows that number. The count is taken before the
    // quiet test, so -q hides the lines but keeps the number.
    if (line.rfind("iteration ", 0) == 0) g_iterations = std::atoi(line.c_str() + 10);
    if (!g_quiet && !line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
  }
  *code = g_interrupted ? 1 : 0;
}

// Reads in binary mode so that the bytes reach the JSON and CSV readers unchanged. Returns false
// when the file cannot be opened; in that case text is left as it was.
bool read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return static_cast<bool>(in) || in.eof();
}

// Keeps the trailing slash so that a file name can be appended directly: "jobs/a/job.json" gives
// "jobs/a/". A path without a slash gives an empty string, which callers take as the current
// folder.
std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The library takes each text as a pointer with an int32_t length, so every string handed over
// passes through here.
int32_t length_of(const std::string& s) { return static_cast<int32_t>(s.size()); }

// An output item as JSON text; false when the library refused it (status in
// *status).  An item that yields nothing gives an empty text.
bool output_json(void** handle, const std::string& id, std::string& text, int32_t* status) {
  // The first call offers a capacity of 0, so it only asks for the size: status 4 with a positive
  // size means the text exists and needs that many bytes. The one-byte probe merely supplies a
  // valid address.
  char probe[1] = {0};
  int32_t size = 0;
  cmiv_output_json(status, handle, id.c_str(), length_of(id), probe, &size);
  // Cleared before any return, so a caller that ignores the result still finds an empty text
  // rather than an old one.
  text.clear();
  if (*status == 0 && size == 0) return true;
  // Anything other than the request for a larger buffer ends here. A zero or negative status
  // counts as success with an empty text; a positive one is a refusal, and the caller finds it in
  // *status.
  if (*status != 4 || size <= 0) return *status <= 0;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  // The capacity goes in as a copy because the call may change it, while buffer keeps its own size
  // for the strnlen below.
  int32_t capacity = size;
  cmiv_output_json(status, handle, id.c_str(), length_of(id), buffer.data(), &capacity);
  if (*status > 0) return false;
  // Cuts at the first NUL if there is one, otherwise takes the whole buffer, so no terminator has
  // to be present.
  text.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
  return true;
}

// The flush keeps sections in order with the lines written to standard error when both streams go
// to the same terminal or file, as standard output may be buffered.
void print_section(const std::string& title, const std::string& text) {
  std::printf("== %s\n%s\n", title.c_str(), text.c_str());
  std::fflush(stdout);
}

// The object's messages, as the last call that recorded any left them.
void print_messages(void** handle) {
  std::string text;
  int32_t status = 0;
  if (output_json(handle, "ERROR_INFORMATION", text, &status)) {
    if (g_json) {
      print_section("ERROR_INFORMATION", text);
    } else {
      std::fputs(mivern_host::plain_messages(text, g_verbose).c_str(), stdout);
      std::fflush(stdout);
    }
  } else
    std::fprintf(stderr, "mivern: the messages could not be read (status %d)\n", status);
}

// Prints one output item; a table is also printed cell by cell, read back
// through the flat-array call.  Returns false when the library refused it.
// In the report a table comes as aligned text under its title with its
// footnotes, cut after its first rows; a scalar as one line; anything else
// as its JSON text.  With a CSV folder each table is also written there.
struct Report {
  std::string csv_folder;  // empty: no CSV files
};

// Gives the heading of a table in the report. The item ID stays in brackets because it is what -o
// expects: TABLE_WALD becomes "Wald tests (TABLE_WALD)". An ID that is not known here is its own
// title.
std::string title_of(const std::string& id) {
  static const std::pair<const char*, const char*> titles[] = {
      {"TABLE_VARCOMP", "Variance components"}, {"TABLE_WALD", "Wald tests"}, {"TABLE_SLN", "Solutions"},
      {"TABLE_YHT", "Fitted values"}, {"TABLE_AINV_INBREEDING", "Inbreeding coefficients"},
      {"TABLE_PVC", "Functions of the variance components"}};
  for (const auto& [name, title] : titles)
    if (id == name) return std::string(title) + " (" + id + ")";
  // 14 is the length of "TABLE_PREDICT_". Only digits may follow, so TABLE_PREDICT_2 becomes
  // "Predictions 2 (TABLE_PREDICT_2)", while an ID with other characters after the prefix falls
  // through to the plain ID.
  if (id.rfind("TABLE_PREDICT_", 0) == 0 && id.find_first_not_of("0123456789", 14) == std::string::npos)
    return "Predictions " + id.substr(14) + " (" + id + ")";
  return id;
}

// Limits the rows shown on the screen only; the call that makes the CSV text is not given this
// limit.
constexpr int64_t kReportRows = 20;

// A null report selects the JSON mode: the item's text is printed, and after it the cells if the
// item is a table. With a report the item's text is fetched but not printed, and only tables get
// any output, which is why print_report_item checks for a table before it calls this.
bool print_output(void** handle, const std::string& id, const Report* report = nullptr) {
  std::string text;
  int32_t status = 0;
  if (!output_json(handle, id, text, &status)) {
    std::fprintf(stderr, "mivern: the output %s could not be read (status %d)\n", id.c_str(), status);
    print_messages(handle);
    return false;
  }
  if (report == nullptr) print_section(id, text);

  std::string described;
  mivern_host::TableLayout layout;
  // Not being a table is no failure: the item itself has been read by now, so the function returns
  // true. An ID that contains a colon is never looked up, as the colon separates the parts of a
  // composed request such as the one built here.
  if (id.find(':') != std::string::npos ||
      !output_json(handle, "OPTIONAL:AVAILABLE_OUTPUT:" + id, described, &status) ||
      !mivern_host::parse_table_layout(described, layout))
    return true;
  // The layout gives the number of cells of each kind. Each array gets at least one element, so
  // that data() points to real storage even when the table has no cells of that kind.
  std::vector<double> reals(static_cast<std::size_t>(std::max<int64_t>(layout.lrv, 1)));
  std::vector<int32_t> integers(static_cast<std::size_t>(std::max<int64_t>(layout.liv, 1)));
  std::vector<char> texts(static_cast<std::size_t>(std::max<int64_t>(layout.lcv, 1)) + 1);
  // The sizes go in as capacities and are variables because the call takes their addresses. They
  // are read from the arrays themselves, so they match what was allocated, including the extra
  // character of texts.
  int32_t nr = static_cast<int32_t>(reals.size()), ni = static_cast<int32_t>(integers.size()),
          nt = static_cast<int32_t>(texts.size());
  cmiv_output_table_data(&status, handle, id.c_str(), length_of(id), reals.data(), &nr, integers.data(), &ni,
                         texts.data(), &nt);
  if (status > 0) {
    std::fprintf(stderr, "mivern: the cells of %s could not be read (status %d)\n", id.c_str(), status);
    print_messages(handle);
    return false;
  }
  // Drops the spare characters so that the formatters see exactly the text cells. With lcv = 0 the
  // array was allocated with 2 characters and shrinks to 0 here.
  texts.resize(static_cast<std::size_t>(std::max<int64_t>(layout.lcv, 0)));
  if (report == nullptr) {
    print_section(id + " (" + std::to_string(layout.nrows) + " rows)",
                  mivern_host::format_table(layout, reals, integers, texts));
    return true;
  }
  // The layout was parsed from a description of the item, so its name is set to the plain ID
  // before the report formatters use it.
  layout.name = id;
  std::string footnotes;
  // The result is not tested because footnotes are optional: when there are none, the string stays
  // empty and the table is still printed.
  output_json(handle, "OPTIONAL:" + id + ":FOOTNOTES", footnotes, &status);
  std::printf("\n%s\n%s%s", title_of(id).c_str(),
              mivern_host::text_table(layout, reals, integers, texts, kReportRows).c_str(),
              mivern_host::plain_footnotes(footnotes).c_str());
  std::fflush(stdout);
  if (!report->csv_folder.empty()) {
    // csv_folder was made absolute in run before the working folder changed, so this path still
    // leads to the folder the user named.
    const std::string path = report->csv_folder + "/" + id + ".csv";
    std::ofstream out(path, std::ios::binary);
    out << mivern_host::plain_csv(layout, reals, integers, texts);
    // A failed open leaves the stream in a failed state, and writing to it keeps it so; one test
    // after the write therefore covers both cases.
    if (!out) {
      std::fprintf(stderr, "mivern: cannot write %s\n", path.c_str());
      return false;
    }
  }
  return true;
}

// An item of the report that is no table: a scalar on one line, anything
// else as its JSON text.
bool print_report_item(void** handle, const std::string& id, const Report& report) {
  std::string described;
  int32_t status = 0;
  mivern_host::TableLayout layout;
  if (id.find(':') == std::string::npos && output_json(handle, "OPTIONAL:AVAILABLE_OUTPUT:" + id, described, &status) &&
      mivern_host::parse_table_layout(described, layout))
    return print_output(handle, id, &report);
  std::string text;
  if (!output_json(handle, id, text, &status)) {
    std::fprintf(stderr, "mivern: the output %s could not be read (status %d)\n", id.c_str(), status);
    print_messages(handle);
    return false;
  }
  // An empty result means that the text is not a scalar, and the JSON text is then printed under
  // the ID as it came.
  const std::string value = mivern_host::scalar_text(text);
  if (!value.empty())
    std::printf("%s  %s\n", id.c_str(), value.c_str());
  else
    std::printf("\n%s\n%s\n", id.c_str(), text.c_str());
  std::fflush(stdout);
  return true;
}

// The tables a user expects after a run when none were asked for: the
// variance components, the Wald tests and each table of predictions of a
// fit; the summary scalars and the inbreeding coefficients of a pedigree.
std::vector<std::string> default_report(void** handle) {
  std::string available;
  int32_t status = 0;
  output_json(handle, "AVAILABLE_OUTPUT", available, &status);
  const std::vector<std::string> items = mivern_host::available_items(available);
  std::vector<std::string> out;
  // The order of this list is the order in the report, whatever order the library lists its items
  // in. The prediction tables that follow keep the library's order.
  for (const char* id : {"TABLE_VARCOMP", "TABLE_WALD"})
    if (std::find(items.begin(), items.end(), id) != items.end()) out.emplace_back(id);
  // The size test comes first because a bare "TABLE_PREDICT_" has no characters after position 14,
  // and the search for a non-digit would then accept it.
  for (const std::string& id : items)
    if (id.rfind("TABLE_PREDICT_", 0) == 0 && id.size() > 14 && id.find_first_not_of("0123456789", 14) == std::string::npos)
      out.push_back(id);
  // This table serves as the sign of a pedigree object. Only then are the scalars added, so a fit
  // does not list its SCALAR_ items here; its main ones appear in the outcome line.
  if (std::find(items.begin(), items.end(), "TABLE_AINV_INBREEDING") != items.end()) {
    for (const std::string& id : items)
      if (id.rfind("SCALAR_", 0) == 0) out.push_back(id);
    out.push_back("TABLE_AINV_INBREEDING");
  }
  return out;
}

// The fit's outcome in one line: its final message, the passes, the LogL
// and the information criteria where the object holds them.
void print_outcome(void** handle, const mivern_host::FitOutcome& fit) {
  // Without a reported fit, as with an object that has no convergence items, the whole line is
  // left out.
  if (!fit.reported) return;
  std::string line = "Outcome: " + fit.final_message;
  if (g_iterations > 0) line += "  iterations " + std::to_string(g_iterations);
  for (const auto& [id, name] : {std::pair{"SCALAR_LOGLIK", "LogL"}, {"SCALAR_AIC", "AIC"}, {"SCALAR_BIC", "BIC"}}) {
    double value = 0.0;
    int32_t status = 0;
    std::string text;
    // The OPTIONAL: form is asked first to find out whether the object holds the value. A missing
    // one is skipped, and the line simply carries fewer figures.
    if (!output_json(handle, std::string("OPTIONAL:") + id, text, &status) || text.empty()) continue;
    // The number is read again as a double, so that it can be printed with three decimals instead
    // of in the form the JSON text uses: -203.2267 appears as "LogL -203.227".
    cmiv_output_real_scalar(&status, handle, id, length_of(id), &value);
    if (status > 0) continue;
    std::array<char, 64> buf{};
    std::snprintf(buf.data(), buf.size(), "  %s %.3f", name, value);
    line += buf.data();
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The defaults here are what a run uses when an option is absent. Empty strings carry meaning: an
// empty csv writes no CSV files, and an empty root takes the name from the first job file.
struct Arguments {
  std::string type = "MIV";
  std::vector<std::string> jobs;
  std::vector<HostRequest::Data> data;
  std::vector<std::string> outputs;
  std::string options;
  bool dump = false;
  bool version_only = false;
  bool here = false;  // process in the current folder, not the job file's
  std::string root;   // the root of the names of the files the engine writes
  std::string csv;    // the folder of the CSV files of the tables printed
};

// 0 to run, 2 on a usage error, -1 after --help.
int parse_arguments(int argc, char** argv, Arguments& a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and advances i, so that the loop does not see
    // it again. It is taken as it stands, even when it starts with a dash, which lets --options
    // receive any text.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "mivern: %s needs a value\n", arg.c_str());
        return false;
      }
      into = argv[++i];
      return true;
    };
    std::string v;
    // Stops at once, so arguments after --help are not checked; an error in an argument before it
    // is still reported first.
    if (arg == "-h" || arg == "--help") {
      std::fputs(USAGE, stdout);
      return -1;
    } else if (arg == "--version") {
      a.version_only = true;
    } else if (arg == "-t" || arg == "--type") {
      if (!value(a.type)) return 2;
    } else if (arg == "-d" || arg == "--data") {
      if (!value(v)) return 2;
      const auto eq = v.find('=');
      // Splits at the first equals sign, and neither side may be empty: "trial=a=b.csv" gives the
      // name "trial" and the file "a=b.csv", while "=a.csv" and "trial=" are refused.
      if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) {
        std::fprintf(stderr, "mivern: --data takes NAME=FILE, not %s\n", v.c_str());
        return 2;
      }
      // The third member, the list of variables, stays empty; only a request inside a job file can
      // fill it.
      a.data.push_back({v.substr(0, eq), v.substr(eq + 1), {}});
    } else if (arg == "-o" || arg == "--output") {
      if (!value(v)) return 2;
      a.outputs.push_back(v);
    } else if (arg == "--options") {
      if (!value(a.options)) return 2;
    } else if (arg == "--here") {
      a.here = true;
    } else if (arg == "--root") {
      if (!value(a.root)) return 2;
      // The root becomes the start of file names in the folder where the job runs, so a slash,
      // which would point to another folder, is refused.
      if (a.root.empty() || a.root.find('/') != std::string::npos) {
        std::fprintf(stderr, "mivern: --root takes a name without a folder, not \"%s\"\n", a.root.c_str());
        return 2;
      }
    } else if (arg == "--json") {
      g_json = true;
    } else if (arg == "--csv") {
      if (!value(a.csv)) return 2;
    } else if (arg == "-v" || arg == "--verbose") {
      g_verbose = true;
    } else if (arg == "--dump") {
      a.dump = true;
    } else if (arg == "-q" || arg == "--quiet") {
      g_quiet = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "mivern: unknown option %s (see mivern --help)\n", arg.c_str());
      return 2;
    } else {
      a.jobs.push_back(arg);
    }
  }
  if (a.jobs.empty() && !a.version_only) {
    std::fprintf(stderr, "mivern: no job file given (see mivern --help)\n");
    return 2;
  }
  return 0;
}

// Takes a copy because it edits the word: ASCII letters are raised and trailing blanks removed, so
// "ainv " matches AINV. run uses the answer to decide whether to register the monitor and to name
// the output files.
bool is_pedigree_type(std::string word) {
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  while (!word.empty() && word.back() == ' ') word.pop_back();
  return word == "AINV" || word == "AINVERSE";
}

// Reads the job files and the data they and the command line name.  The data
// stay in `matrices` for as long as the object may read them.
bool gather_input(const Arguments& a, std::vector<std::string>& jobs, std::vector<std::string>& data_names,
                  std::vector<std::string>& descriptions, std::vector<CsvData>& matrices,
                  std::vector<std::string>& outputs) {
  std::vector<HostRequest::Data> data = a.data;
  outputs = a.outputs;
  // Kept parallel to data, so that an error in a dataset's description can name the job file or
  // the command line it came from. Each push to data needs one here.
  std::vector<std::string> origins(data.size(), "the command line");
  for (const std::string& path : a.jobs) {
    std::string text;
    if (!read_file(path, text)) {
      std::fprintf(stderr, "mivern: cannot read the job file %s\n", path.c_str());
      return false;
    }
    HostRequest request;
    std::string error;
    // Also removes the host's own member from text, so what is stored in jobs below is the text
    // meant for the engine.
    if (!mivern_host::take_host_request(text, request, error)) {
      std::fprintf(stderr, "mivern: %s: %s\n", path.c_str(), error.c_str());
      return false;
    }
    for (HostRequest::Data& d : request.data) {
      // With the job "jobs/a/job.json" the file "trial.csv" becomes "jobs/a/trial.csv"; an
      // absolute path is kept. Files given with --data do not pass through here and stay relative
      // to the starting folder.
      if (d.file.empty() || d.file[0] != '/') d.file = directory_of(path) + d.file;
      data.push_back(d);
      origins.push_back(path);
    }
    // A single -o on the command line replaces the lists of all job files; without one, the lists
    // are joined in the order of the files.
    if (a.outputs.empty()) outputs.insert(outputs.end(), request.outputs.begin(), request.outputs.end());
    jobs.push_back(std::move(text));
  }
  // Datasets from the command line come first, then those of the job files in order, and run hands
  // them to the engine in this same order.
  for (std::size_t i = 0; i < data.size(); ++i) {
    const HostRequest::Data& d = data[i];
    std::string text, error, description;
    CsvData csv;
    if (!read_file(d.file, text)) {
      std::fprintf(stderr, "mivern: cannot read the data file %s\n", d.file.c_str());
      return false;
    }
    if (!mivern_host::read_csv(text, csv, error)) {
      std::fprintf(stderr, "mivern: %s: %s\n", d.file.c_str(), error.c_str());
      return false;
    }
    if (!mivern_host::dataset_description(d.name, csv, d.variables, description, error)) {
      std::fprintf(stderr, "mivern: %s: %s\n", origins[i].c_str(), error.c_str());
      return false;
    }
    data_names.push_back(d.name);
    descriptions.push_back(std::move(description));
    matrices.push_back(std::move(csv));
  }
  return true;
}

// Reports a call's status; true when the call did not fail.
bool call_ok(void** handle, const char* what, int32_t status) {
  if (status == 0) return true;
  if (status < 0) {
    std::fprintf(stderr, "mivern: %s: the engine reported messages (status %d)\n", what, status);
    return true;
  }
  std::fprintf(stderr, "mivern: %s failed (status %d)\n", what, status);
  if (status != 1) print_messages(handle);
  return false;
}

int run(const Arguments& a) {
  std::vector<std::string> jobs, data_names, descriptions, outputs;
  std::vector<CsvData> matrices;
  // All files are read before an object exists, so a bad path ends with status 2 and nothing has
  // to be cleaned up.
  if (!a.version_only && !gather_input(a, jobs, data_names, descriptions, matrices, outputs)) return 2;

  void* handle = nullptr;
  int32_t status = 0;
  const std::string type = a.version_only ? std::string("GENERAL_INFO") : a.type;
  cmiv_initialise(&status, &handle, type.c_str(), length_of(type));
  if (status != 0) {
    std::fprintf(stderr, "mivern: cannot create an object of type %s (status %d)\n", type.c_str(), status);
    return status == 1 ? 2 : 1;
  }

  std::string version;
  // If the version cannot be read, the run goes on: the JSON section is left out, while the
  // report's header is still printed.
  const bool have_version = output_json(&handle, "VERSION_INFORMATION", version, &status);
  if (g_json && have_version) print_section("VERSION_INFORMATION", version);
  if (!g_json) {
    std::string header = "mivern " + mivern_host::version_number(version);
    if (!a.version_only) header += "  job " + a.jobs.front() + "  object " + a.type;
    std::printf("%s\n", header.c_str());
  }
  int result = 0;
  if (a.version_only) {
    cmiv_cleanup(&handle);
    return 0;
  }

  // The CSV folder is named from where the host was started.
  Report report;
  if (!a.csv.empty()) {
    std::error_code error;
    // The error of this call is overwritten by the next one, which resets the code on success. A
    // folder that could not be made is caught by the is_directory test instead; one that already
    // exists passes.
    std::filesystem::create_directories(a.csv, error);
    // Has to come before the change of folder below. With --csv results started in /work and a job
    // in examples/rcb, the tables go to /work/results, not to /work/examples/rcb/results.
    report.csv_folder = std::filesystem::absolute(a.csv, error).string();
    if (error || !std::filesystem::is_directory(report.csv_folder)) {
      std::fprintf(stderr, "mivern: cannot make the folder %s for the CSV files\n", a.csv.c_str());
      cmiv_cleanup(&handle);
      return mivern_host::EXIT_USAGE;
    }
  }

  // The job reads its own files (data, pedigree, matrices) relative to the
  // folder of the (first) job file, and writes its files there.
  if (!a.here) {
    const std::string folder = directory_of(a.jobs.front());
    std::error_code error;
    // A job given without a folder leaves the working folder alone, as an empty path is not one
    // that can be entered. Only the first job's folder counts; the texts of the others are already
    // in memory.
    if (!folder.empty()) std::filesystem::current_path(folder, error);
    if (error) {
      std::fprintf(stderr, "mivern: cannot work in the folder %s of the job: %s\n", folder.c_str(),
                   error.message().c_str());
      cmiv_cleanup(&handle);
      return mivern_host::EXIT_USAGE;
    }
  }

  // From here on each step runs only while ok holds, so the first failed call skips the rest and
  // control still reaches the cleanup at the end.
  bool ok = true;
  if (!is_pedigree_type(a.type)) {
    const std::string name = "MONITOR_FUNCTION";
    cmiv_register_function(&status, &handle, monitor, name.c_str(), length_of(name));
    ok = call_ok(&handle, "registering the monitor", status);
  }
  // The files the engine writes are named after the job.  Where the texts
  // handed in name them more than once the first name holds: the job's own
  // name beats the job file's, --root beats both.
  const bool named_files = !is_pedigree_type(a.type);
  const std::string root = mivern_host::root_option(a.root.empty() ? mivern_host::job_root(a.jobs.front()) : a.root);
  // Shared by the two places below, of which at most one runs. It captures by reference and so
  // updates status and ok of the surrounding function.
  const auto name_files = [&] {
    cmiv_input_info(&status, &handle, root.c_str(), length_of(root));
    ok = call_ok(&handle, "naming the job's files", status);
  };
  // With --root the name goes in ahead of the job texts and therefore wins. Without it the name
  // taken from the job file goes in after them, and counts only if none of them gave one.
  if (ok && named_files && !a.root.empty()) name_files();
  for (std::size_t i = 0; ok && i < jobs.size(); ++i) {
    cmiv_input_info(&status, &handle, jobs[i].c_str(), length_of(jobs[i]));
    ok = call_ok(&handle, ("handing in " + a.jobs[i]).c_str(), status);
  }
  if (ok && named_files && a.root.empty()) name_files();
  for (std::size_t i = 0; ok && i < matrices.size(); ++i) {
    const CsvData& m = matrices[i];
    const std::string& description = descriptions[i];
    // The engine receives a pointer into matrices, along with the numbers of observations and
    // variables. The vector is not changed after this point and outlives the cmiv_cleanup call at
    // the end of the function.
    cmiv_input_real_2d(&status, &handle, description.c_str(), length_of(description), m.values.data(),
                       static_cast<int32_t>(m.observations), static_cast<int32_t>(m.names.size()));
    ok = call_ok(&handle, ("handing in the data " + data_names[i]).c_str(), status);
  }
  if (ok && a.dump) cmiv_dump(&handle);

  if (ok) {
    // The handler is in place only during processing, where monitor can pass the request on.
    // Before and after, Ctrl-C ends the program in the usual way.
    std::signal(SIGINT, on_interrupt);
    cmiv_process(&status, &handle, a.options.c_str(), length_of(a.options));
    std::signal(SIGINT, SIG_DFL);
    const bool processed = status <= 0;
    if (!processed) std::fprintf(stderr, "mivern: processing failed (status %d)\n", status);
    // Printed whether or not processing succeeded, and before any results, as the messages explain
    // a failure and qualify what follows.
    print_messages(&handle);
    ok = processed;
    if (processed) {
      std::string flag, final_message;
      // These optional queries get a status of their own, so that status still holds the result of
      // cmiv_process when the exit code is worked out below.
      int32_t ignored = 0;
      output_json(&handle, "OPTIONAL:SCALAR_CONVERGENCE_FLG", flag, &ignored);
      output_json(&handle, "OPTIONAL:SCALAR_FINAL_MESSAGE", final_message, &ignored);
      const mivern_host::FitOutcome fit = mivern_host::fit_outcome(flag, final_message);
      result = mivern_host::exit_status(status, fit);
      // Compares the exit code with and without the fit. If the status alone would give
      // EXIT_PROCESSED, the warning can only come from the fit, so the message speaks of
      // convergence; otherwise it points to the engine's messages.
      if (result == mivern_host::EXIT_WARNING && mivern_host::exit_status(status) == mivern_host::EXIT_PROCESSED)
        std::fprintf(stderr, "mivern: the fit did not converge (%s): read its results with care\n",
                     fit.final_message.c_str());
      else if (result == mivern_host::EXIT_WARNING)
        std::fprintf(stderr, "mivern: processing ended with a warning (status %d): see the messages\n", status);
      else if (result != mivern_host::EXIT_PROCESSED)
        std::fprintf(stderr, "mivern: processing recorded an error (status %d): see the messages\n", status);
      if (g_json) {
        if (outputs.empty()) outputs.push_back("AVAILABLE_OUTPUT");
        // The call stands before "&& ok" on purpose: the other way round, one refused item would
        // keep all later ones from being printed. A failure still sticks, because ok cannot become
        // true again.
        for (const std::string& id : outputs) ok = print_output(&handle, id) && ok;
      } else {
        print_outcome(&handle, fit);
        if (outputs.empty()) outputs = default_report(&handle);
        for (const std::string& id : outputs) ok = print_report_item(&handle, id, report) && ok;
      }
    }
  }
  // Overrides whatever the fit gave: a run that would end with EXIT_WARNING but had an item that
  // could not be printed ends with EXIT_FAILED.
  if (!ok) result = mivern_host::EXIT_FAILED;
  cmiv_cleanup(&handle);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments a;
  const int parsed = parse_arguments(argc, argv, a);
  // A negative value means that the help was printed, which is a success, so it becomes 0; the 2
  // of a usage error is passed on unchanged.
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  return run(a);
}
