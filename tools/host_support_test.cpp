#include "host_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace mivern_host {
namespace {

TEST(HostCsv, ReadsColumnMajorWithMissingValues) {
  CsvData d;
  std::string error;
  ASSERT_TRUE(read_csv("plot, \"yield, t/ha\",rep\r\n1,2.5,NA\n\n2,,3\n3,1e3,*\n", d, error)) << error;
  EXPECT_EQ(d.names, (std::vector<std::string>{"plot", "yield, t/ha", "rep"}));
  EXPECT_EQ(d.observations, 3);
  const std::vector<double> expected{1, 2, 3, 2.5, MISSING_VALUE, 1000, MISSING_VALUE, 3, MISSING_VALUE};
  EXPECT_EQ(d.values, expected);
  std::string description;
  ASSERT_TRUE(dataset_description("trial", d, "", description, error));
  EXPECT_EQ(description,
            R"({"name":"trial","number_of_observations":3,"storage_order":"so_column_major",)"
            R"("variables":[{"name":"plot"},{"name":"yield, t/ha"},{"name":"rep"}]})");

  // Further members of chosen variables, in the order given.
  ASSERT_TRUE(dataset_description("trial", d, R"({"rep": {"field_type": "f", "number_of_levels": 3}})",
                                  description, error));
  EXPECT_NE(description.find(R"({"name":"rep","field_type":"f","number_of_levels":3})"), std::string::npos)
      << description;
  EXPECT_FALSE(dataset_description("trial", d, R"({"block": {}})", description, error));
  EXPECT_EQ(error, "block is not a variable of the data trial");
  EXPECT_FALSE(dataset_description("trial", d, R"({"rep": 3})", description, error));
  EXPECT_EQ(error, "the members of the variable rep must be given as an object");
}

TEST(HostCsv, RefusesWhatIsNotAMatrixOfNumbers) {
  using namespace std::string_view_literals;
  struct {
    std::string_view text;  // may hold a NUL
    const char* error;
  } cases[] = {
      {"a,b\n1,2\n3\n", "line 3: 1 fields, expected 2"},
      {"a,b\n1,4\0.18\n"sv, "line 2: a field holds a NUL character"},
      {"a\0x,b\n1,2\n"sv, "line 1: a field holds a NUL character"},
      {"a,b\n1,x2\n", "line 2, column b: \"x2\" is not a number"},
      {"a,b\n1,1e999\n", "line 2, column b: \"1e999\" is not a number"},
      {"a,,c\n1,2,3\n", "line 1: column 2 has no name"},
      {"a\n\"1\n", "line 2: a quoted field is not closed"},
      {"a,b\n", "the file has no data lines"},
      {"\n\n", "the file has no header line"},
  };
  for (const auto& c : cases) {
    CsvData d;
    std::string error;
    EXPECT_FALSE(read_csv(std::string(c.text), d, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(HostJob, TakesOutTheHostSectionOnly) {
  std::string job = R"({"model": "y ~ 1", "mivern_host": {"data": [{"name": "d", "file": "d.csv",
                        "variables": {"x": {"field_type": "f"}}}],
                        "outputs": ["AVAILABLE_OUTPUT", "TABLE_X"]}, "options": {"maxit": 3}})";
  HostRequest r;
  std::string error;
  ASSERT_TRUE(take_host_request(job, r, error)) << error;
  ASSERT_EQ(r.data.size(), 1u);
  EXPECT_EQ(r.data[0].name, "d");
  EXPECT_EQ(r.data[0].file, "d.csv");
  EXPECT_EQ(r.data[0].variables, R"({"x":{"field_type":"f"}})");
  EXPECT_EQ(r.outputs, (std::vector<std::string>{"AVAILABLE_OUTPUT", "TABLE_X"}));
  EXPECT_EQ(job.find("mivern_host"), std::string::npos);
  EXPECT_NE(job.find("\"maxit\": 3"), std::string::npos) << job;

  // Without the section, or not JSON at all: untouched.
  for (std::string text : {std::string(R"({"model":   "y ~ 1"})"), std::string("{broken")}) {
    const std::string before = text;
    HostRequest none;
    EXPECT_TRUE(take_host_request(text, none, error));
    EXPECT_EQ(text, before);
    EXPECT_TRUE(none.data.empty() && none.outputs.empty());
  }

  // Nesting deeper than the library reads is handed on untouched (and
  // without recursing through it).
  std::string deep = R"({"mivern_host": {}, "x": )" + std::string(300000, '[') + std::string(300000, ']') + "}";
  const std::string deep_before = deep;
  HostRequest none;
  EXPECT_TRUE(take_host_request(deep, none, error));
  EXPECT_EQ(deep, deep_before);

  std::string bad = R"({"mivern_host": {"data": [{"name": "d"}]}})";
  EXPECT_FALSE(take_host_request(bad, r, error));
  EXPECT_EQ(error, "every entry of \"mivern_host.data\" needs a \"name\" and a \"file\"");
}

// Taking the host section out rewrites the job; every number in it, and in
// the further members of a variable, must read back as the same double.
TEST(HostJob, NumbersSurviveTheRewrite) {
  const char* const numbers[] = {"0.046471423480668468", "1563.7225466244759", "0.060352444770772964",
                                 "9.5998012756364456e-283"};
  for (const char* n : numbers) {
    std::string job = std::string(R"({"init": )") + n +
                      R"(, "mivern_host": {"data": [{"name": "d", "file": "d.csv", "variables": {"x": {"v": )" +
                      n + "}}}]}}";
    HostRequest r;
    std::string error;
    ASSERT_TRUE(take_host_request(job, r, error)) << error;
    const auto value_after = [](const std::string& text, const std::string& key) {
      const std::size_t at = text.find(key);
      return at == std::string::npos ? 0.0 : std::strtod(text.c_str() + at + key.size(), nullptr);
    };
    EXPECT_EQ(value_after(job, "\"init\": "), std::strtod(n, nullptr)) << job;
    ASSERT_EQ(r.data.size(), 1u);
    EXPECT_EQ(value_after(r.data[0].variables, "\"v\":"), std::strtod(n, nullptr)) << r.data[0].variables;

    CsvData d;
    ASSERT_TRUE(read_csv("x\n1\n", d, error)) << error;
    std::string description;
    ASSERT_TRUE(dataset_description("d", d, r.data[0].variables, description, error)) << error;
    EXPECT_EQ(value_after(description, "\"v\":"), std::strtod(n, nullptr)) << description;
  }
}

TEST(HostTable, LaysOutFlatArraysRowByRow) {
  const std::string described = R"({"TABLE_T": {"lrv": 4, "liv": 2, "lcv": 8, "type": "x", "nrows": 2,
      "ncols": 4, "columns": [
        {"tag": "name", "type": "ot_col_type_string", "pos": 1},
        {"tag": "est", "type": "ot_col_type_real", "pos": 1},
        {"tag": "df", "type": "ot_col_type_integer", "pos": 1},
        {"tag": "se", "type": "ot_col_type_real", "pos": 2}]}})";
  TableLayout layout;
  ASSERT_TRUE(parse_table_layout(described, layout));
  EXPECT_EQ(layout.name, "TABLE_T");
  EXPECT_EQ(layout.nrows, 2);
  EXPECT_EQ(layout.lcv, 8);
  const std::vector<double> reals{1.5, 0.25, -2, 0.1};
  const std::vector<std::int32_t> integers{10, 11};
  const std::string texts("mu\0a, b\0", 8);
  EXPECT_EQ(format_table(layout, reals, integers, std::vector<char>(texts.begin(), texts.end())),
            "name,est,df,se\nmu,1.5,10,0.25\n\"a, b\",-2,11,0.1\n");

  // The library hands an item of AVAILABLE_OUTPUT asked for by name bare,
  // without the table's name around it.
  const std::string bare = described.substr(described.find(':') + 1, described.rfind('}') - described.find(':') - 1);
  ASSERT_TRUE(parse_table_layout(bare, layout)) << bare;
  EXPECT_EQ(layout.nrows, 2);
  EXPECT_EQ(layout.columns.size(), 4U);
  EXPECT_EQ(format_table(layout, reals, integers, std::vector<char>(texts.begin(), texts.end())),
            "name,est,df,se\nmu,1.5,10,0.25\n\"a, b\",-2,11,0.1\n");

  EXPECT_FALSE(parse_table_layout(R"({"SCALAR_X": {"type": "ot_col_type_real"}})", layout));
  EXPECT_FALSE(parse_table_layout("", layout));
}

// The report's table: text cells to the left without their padding,
// numbers to the right, reals to 6 significant digits and F statistics to
// 4, cut after the rows asked for with a line that counts the rest.  Its
// CSV form keeps the numbers whole and drops the padding of text cells.
TEST(HostTable, ReportsAlignedTextAndPlainCsv) {
  TableLayout layout;
  ASSERT_TRUE(parse_table_layout(R"({"TABLE_T": {"lrv": 6, "liv": 3, "lcv": 15, "nrows": 3, "columns": [
        {"tag": "LABEL", "type": "ot_col_type_string", "pos": 1},
        {"tag": "SIGMA", "type": "ot_col_type_real", "pos": 1},
        {"tag": "DF", "type": "ot_col_type_integer", "pos": 1},
        {"tag": "FINC", "type": "ot_col_type_real", "pos": 2}]}})", layout));
  const std::vector<double> reals{1764.0500001, 50.613020289, 2451.25, 0.5, 1.0 / 3.0, 12345.678};
  const std::vector<std::int32_t> integers{3, 12, 1};
  const std::string texts("batch  \0Residual\0long name\0", 27);
  const std::vector<char> cells(texts.begin(), texts.end());
  EXPECT_EQ(text_table(layout, reals, integers, cells, 20),
            "LABEL         SIGMA  DF       FINC\n"
            "batch       1764.05   3      50.61\n"
            "Residual    2451.25  12        0.5\n"
            "long name  0.333333   1  1.235e+04\n");
  EXPECT_EQ(text_table(layout, reals, integers, cells, 2),
            "LABEL       SIGMA  DF   FINC\n"
            "batch     1764.05   3  50.61\n"
            "Residual  2451.25  12    0.5\n"
            "... 1 more rows (3 in all): --csv DIR writes them to DIR/TABLE_T.csv, --json -o TABLE_T prints them\n");
  EXPECT_EQ(plain_csv(layout, reals, integers, cells),
            "LABEL,SIGMA,DF,FINC\nbatch,1764.0500001,3,50.613020289\nResidual,2451.25,12,0.5\n"
            "long name,0.3333333333333333,1,12345.678\n");
}

// Messages as plain lines by their type, a continuation indented, the
// stack only when asked for; the monitor's records as plain progress.
TEST(HostReport, MessagesAndProgressAsPlainLines) {
  const std::string info = R"({"error_information": {"messages": [
      {"etype": "note", "message": "16 records retained of 16 read", "stack": ["CMIV_PROCESS", "READ"]},
      {"etype": "notice", "message": "1 singularities"},
      {"etype": "continuation", "message": "V=Mu(1-Mu)/N"},
      {"etype": "warning", "message": "LogL not converged"},
      {"etype": "error", "message": "no data"}]}})";
  EXPECT_EQ(plain_messages(info, false),
            "Note: 16 records retained of 16 read\nNotice: 1 singularities\n    V=Mu(1-Mu)/N\n"
            "Warning: LogL not converged\nError: no data\n");
  const std::string stacked = "Note: 16 records retained of 16 read\n    [CMIV_PROCESS > READ]\nNotice: ";
  EXPECT_EQ(plain_messages(info, true).substr(0, stacked.size()), stacked);
  EXPECT_EQ(plain_progress(R"({"moninfo_type": "trace", "iteration": 3, "logl": -51380.4804, "sigma2": 1.430123,
                               "time": 0.523, "gammas": [0.1]})"),
            "iteration 3  LogL -51380.480  sigma2 1.4301  0.52 s");
  EXPECT_EQ(plain_progress(R"({"moninfo_type": "einfo", "messages": [{"etype": "note", "message": "60 identities"}]})"),
            "Note: 60 identities");
  EXPECT_EQ(plain_footnotes(R"({"footnotes": [{"text": "overall SED 0.1376", "type": "tft_sed"},
                                              {"text": "DenDF ignores bounds", "type": "tft_notice"}]})"),
            "Note: overall SED 0.1376\nNotice: DenDF ignores bounds\n");
  EXPECT_EQ(scalar_text(R"({"SCALAR_FINAL_MESSAGE": "LogL Converged   "})"), "LogL Converged");
}

// The exit status tells a clean end from one at warning level and from a
// failure: notes and notices are a clean end, a warning (a fit that did not
// converge) is not, an error recorded or a stop is a failure.
TEST(HostExitStatus, FromTheStatusOfTheProcessingCall) {
  const struct {
    std::int32_t status;
    int exit;
  } cases[] = {{0, EXIT_PROCESSED}, {-1, EXIT_PROCESSED}, {-2, EXIT_PROCESSED}, {-3, EXIT_WARNING},
               {-4, EXIT_FAILED},   {-5, EXIT_FAILED},    {4, EXIT_FAILED},     {999, EXIT_FAILED},
               {1, EXIT_FAILED}};
  for (const auto& c : cases) EXPECT_EQ(exit_status(c.status), c.exit) << c.status;
}

// A fit that did not converge never exits as a sound one, even when its
// messages hold nothing above a note (a quadrature fit that ends
// "Convergence failure", say); a converged fit, one with a note after its
// convergence and a job that stops before a fit exit clean; a worse status
// of the call is kept.
TEST(HostExitStatus, AFitThatDidNotConvergeIsAWarning) {
  const struct {
    std::int32_t status;
    FitOutcome fit;
    int exit;
  } cases[] = {
      {0, {true, 1, "LogL Converged"}, EXIT_PROCESSED},
      {-1, {true, 2, "LogL Converged; sigma fixed"}, EXIT_PROCESSED},
      {-1, {true, 2, "Forming Design Matrices"}, EXIT_PROCESSED},
      {-2, {false, 0, ""}, EXIT_PROCESSED},
      {-1, {true, 0, "Convergence failure"}, EXIT_WARNING},
      {0, {true, 0, "LogL not converged"}, EXIT_WARNING},
      {0, {true, 0, "Parameters unchanged after one iteration."}, EXIT_WARNING},
      {-2, {true, 0, "RBG run finished"}, EXIT_PROCESSED},
      {0, {true, 1, "Iteration stopped"}, EXIT_WARNING},
      {-3, {true, 0, "LogL not converged"}, EXIT_WARNING},
      {-4, {true, 0, "Convergence failure"}, EXIT_FAILED},
      {4, {true, 1, "LogL Converged"}, EXIT_FAILED},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exit_status(c.status, c.fit), c.exit) << c.status << " " << c.fit.final_message;

  const FitOutcome read = fit_outcome(R"({"SCALAR_CONVERGENCE_FLG": 0})", R"({"SCALAR_FINAL_MESSAGE": "Convergence failure"})");
  EXPECT_TRUE(read.reported);
  EXPECT_EQ(read.flag, 0);
  EXPECT_EQ(read.final_message, "Convergence failure");
  EXPECT_FALSE(fit_outcome("", "").reported);
}

// The files a run writes are named after its job file.
TEST(HostJob, FilesAreNamedAfterTheJob) {
  const struct {
    const char* path;
    const char* root;
  } cases[] = {{"examples/herdbook/job.json", "job"}, {"/x/y/trial.2024.json", "trial.2024"},
               {"plain", "plain"}, {"dir.d/noext", "noext"}, {".hidden", ".hidden"}};
  for (const auto& c : cases) EXPECT_EQ(job_root(c.path), c.root) << c.path;
  EXPECT_EQ(root_option("my \"run\""), R"({"api_options":{"tmp_file_root":"my \"run\""}})");
}

}  // namespace
}  // namespace mivern_host
