#include "drivers/data_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../core/fileio/test_files.hpp"
#include "data_driver_call.hpp"
#include "run/communication_type.hpp"
#include "run/core_data_type.hpp"
#include "core/base/ftext.hpp"
#include "drivers/fit_driver.hpp"
#include "job/standardise/standardise_job.hpp"
#include "../job/job_test_support.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "relmat/genomic/relationship_file_entries.hpp"
#include "../support/example_job.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::messages;
using testing_files::TempDir;
using testing_files::write_file;

using testdriver::CALL;

// A trial of three varieties at three sites: a header line, site as text
// labels, height dropped when negative, yield scaled by 2.5 and missing once.
constexpr std::string_view field_csv =
    "site,variety,height,yield\n"
    "North,1,102,4.2\nNorth,2,98,4.9\nNorth,3,-1,3.6\n"
    "South,1,110,5.1\nSouth,2,105,NA\nSouth,3,99,4.4\n"
    "East,1,95,3.8\nEast,2,101,4.6\nEast,3,97,4.0\n";

std::string field_job(const std::string& extra = "") {
  return R"({"data_file": {"name": "field.csv", "skip": 1},
             "dataset": {"variables": [
               {"name": "site", "field_type": "vt_string_factor", "factor_labels": ["North", "South", "East"]},
               {"name": "variety", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 3},
               {"name": "height", "transformations": ["D<0"]},
               {"name": "yield", "transformations": ["*2.5"]}]},
             "model": {"response": "yield", "fixed": "variety", "random": "site"})" +
         extra + "}";
}

TEST(AidataBody, ExtraIterationsFollowConvergence) {
  // The trace has one row per pass: with extra 2 the fit runs two more
  // passes after the one that converged.  Neither run asks for denominator
  // degrees of freedom, whose derivatives would take a pass of their own
  // after convergence.
  std::vector<i8> passes;
  for (const char* extra : {R"(, "options": {"ddf": -1})", R"(, "options": {"ddf": -1, "extra": 2})"}) {
    CALL c;
    write_file("field.csv", std::string(field_csv));
    c.run(field_job(extra));
    const OUTPUT_TABLE* trace = c.store.table(OTST_FIND_TABLE(c.store, "TABLE_TRACE"));
    ASSERT_NE(trace, nullptr);
    passes.push_back(trace->nrows);
  }
  EXPECT_LT(passes[0], 20);
  EXPECT_EQ(passes[1], passes[0] + 2);
}

TEST(AidataBody, JobWithoutModelStopsBeforeAnyHandler) {
  CALL c;
  c.cd.data_variables.NFLD = 99;
  c.run(R"({"dataset": {"variables": [{"name": "y"}]}})", false);
  ASSERT_EQ(messages(c.eh), std::vector<std::string>{"missing key model"});
  EXPECT_TRUE(c.eh.terminate);
  // No handler ran: the data-variable table is as it was, no stage was
  // reached and so no closing scalar was made.
  EXPECT_EQ(c.cd.data_variables.NFLD, 99);
  EXPECT_TRUE(is_blank(AIDATA_STAGE_TEXT()));
  EXPECT_EQ(c.store.nscalars, 0);
}

TEST(AidataBody, JobWithoutDataIsRefused) {
  CALL c;
  c.run(R"({"model": {"response": "y", "fixed": "x"}})");
  ASSERT_GE(c.eh.n_messages, 1);
  EXPECT_EQ(c.eh.message(c.eh.n_messages).message, "missing key dataset");
  EXPECT_TRUE(c.eh.terminate);
}

TEST(AidataBody, CsvDataReadTransformedAndFormedIntoTheDesign) {
  CALL c;
  write_file("field.csv", std::string(field_csv));
  c.run(field_job());
  const std::vector<std::string> m = messages(c.eh);
  const auto has = [&](const std::string& text) { return std::find(m.begin(), m.end(), text) != m.end(); };
  EXPECT_TRUE(has("reading field.csv as FREE FORMAT skipping 1 lines"));
  EXPECT_TRUE(has("8 records retained of 9 read"));
  EXPECT_TRUE(has("1 analysis records were dropped because the response variable was missing"));
  // mu and the three varieties dense, the three sites sparse; the step size
  // of one trait.
  EXPECT_TRUE(has("forming 7 equations: 4 dense"));
  EXPECT_TRUE(has("initial updates will be shrunk by factor    0.316"));
  // The fit runs to the end over the 7 design rows: the record without a
  // response has none.  The fitted values list all 8 records under their
  // own numbers, the fourth marked missing.
  EXPECT_FALSE(c.eh.terminate) << m.back();
  const i8 fitted = OTST_FIND_TABLE(c.store, "TABLE_YHT");
  ASSERT_GT(fitted, 0);
  const OUTPUT_TABLE& yht = *c.store.table(fitted);
  ASSERT_EQ(yht.nrows, 8);
  for (i8 r = 1; r <= 8; ++r) {
    EXPECT_EQ(yht.integer_col(1, r), r);
    EXPECT_EQ(yht.real_col(1, r) == -1e-37, r == 4) << r;
  }
  // The structures passed their check and their initial values are a table.
  EXPECT_GT(OTST_FIND_TABLE(c.store, "TABLE_INITVALS"), 0);
  EXPECT_EQ(c.position, "ASIS");

  // The records: site coded 1 ... 3 in label order, the negative height
  // dropped, yield times 2.5, the missing yield kept as the missing value.
  const DATA_STORE& d = c.cd.record_store;
  ASSERT_EQ(d.number_of_records, 8);
  const std::vector<std::vector<wp>> expected = {{1, 1, 102, 10.5}, {1, 2, 98, 12.25}, {2, 1, 110, 12.75},
                                                 {2, 2, 105, -1e-37}, {2, 3, 99, 11},   {3, 1, 95, 9.5},
                                                 {3, 2, 101, 11.5},   {3, 3, 97, 10}};
  for (i8 r = 1; r <= 8; ++r) {
    for (i8 k = 1; k <= 4; ++k) {
      EXPECT_DOUBLE_EQ(d.data(k, r), expected[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(k - 1)])
          << r << "," << k;
    }
  }
  // One design row per record with a response, the response in column 1.
  const DESIGN_MTX& dm = c.cd.design_matrix;
  ASSERT_TRUE(dm.is_complete);
  ASSERT_EQ(dm.number_of_rows(), 7);
  std::vector<wp> responses;
  for (i8 i = 1; i <= 7; ++i) {
    const i8 first = dm.NROW(i) + 1;
    EXPECT_EQ(dm.KEYD(first), 1);
    responses.push_back(dm.LYXZ(first));
  }
  EXPECT_EQ(responses, (std::vector<wp>{10.5, 12.25, 12.75, 11, 9.5, 11.5, 10}));
}

// The option design hands the design matrix over.  In statement style it
// goes to the file <root>.des, one line per design row with the values of
// columns 2 ... (mu, the three varieties, the three sites), and the run
// stops after it.
TEST(AidataBody, DesignOptionWritesTheDesignFileInStatementStyle) {
  CALL c;
  c.ct.SA_LIKE = true;
  write_file("field.csv", std::string(field_csv));
  c.run(field_job(R"(, "options": {"design": true})"));
  ASSERT_FALSE(c.eh.terminate) << messages(c.eh).back();
  EXPECT_EQ(OTST_FIND_TABLE(c.store, "TABLE_YHT"), 0);  // no fit
  std::ifstream in("run.des");
  ASSERT_TRUE(in.good());
  // (site, variety) of the records with a response.
  const std::vector<std::pair<int, int>> cells = {{1, 1}, {1, 2}, {2, 1}, {2, 3}, {3, 1}, {3, 2}, {3, 3}};
  std::string line;
  std::size_t r = 0;
  for (; std::getline(in, line); ++r) {
    ASSERT_LT(r, cells.size()) << line;
    std::istringstream fields(line);
    std::vector<wp> v;
    for (std::string f; fields >> f;) v.push_back(std::stod(f));
    std::vector<wp> expected(7, 0.0);
    expected[0] = 1.0;
    expected[static_cast<std::size_t>(cells[r].second)] = 1.0;
    expected[static_cast<std::size_t>(3 + cells[r].first)] = 1.0;
    EXPECT_EQ(v, expected) << "row " << r + 1 << ": " << line;
  }
  EXPECT_EQ(r, cells.size());
}

// A pval statement of the job gives its covariate the points of its range
// (a single value before the range: steps of 1) before the data summary.
TEST(AidataBody, PvalStatementGivesTheCovariateItsPoints) {
  CALL c;
  write_file("field.csv", std::string(field_csv));
  c.run(field_job(R"(, "pval": "!PVAL height 20 : 60")"));
  ASSERT_FALSE(c.eh.terminate) << messages(c.eh).back();
  const DATA_VARIABLE_TABLE& t = c.cd.data_variables;
  i8 height = 0;
  for (i8 j = 1; j <= t.FACTOR.size(); ++j)
    if (trim(t.FACTOR(j)) == "height") height = j;
  ASSERT_GT(height, 0);
  ASSERT_EQ(t.INTER(4, height), 41);
  const AINV_MTX& e = c.cd.known_matrices.entry(t.INTER(2, height));
  EXPECT_EQ(e.storage, storage_pval);
  for (i8 k = 1; k <= 41; ++k) EXPECT_EQ(e.AINV(k), 19.0 + static_cast<wp>(k)) << k;
}

TEST(AidataBody, PartsOfTheJobThisBuildCannotHandleStopIt) {
  struct CASE {
    std::string extra, message;
  };
  const std::vector<CASE> cases = {
      {R"(, "options": {"process_stage": "Preprocess"})",
       "invalid value supplied for option process_stage, was expecting one of: preprocess or all"},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.extra);
    CALL c;
    write_file("field.csv", std::string(field_csv));
    c.run(field_job(k.extra));
    EXPECT_TRUE(c.eh.terminate);
    ASSERT_GE(c.eh.n_messages, 1);
    EXPECT_EQ(c.eh.message(c.eh.n_messages).message, k.message);
  }
}

// The predict statements are read into the prediction tables after
// the residual sections; the fit forms their design and values and the
// report gives a table for each statement formed (none for the one whose
// "use" names no model term).
TEST(AidataBody, PredictStatementsAreReadBeforeTheFit) {
  CALL c;
  write_file("field.csv", std::string(field_csv));
  c.run(field_job(R"(, "predict": [{"classify": ["variety"], "options": {"sed": true}},
                                   {"classify": ["variety"], "use": ["height"]},
                                   {"classify": ["site", "variety"], "except": ["site"]}])"));
  EXPECT_FALSE(c.eh.terminate);
  const std::vector<std::string> seen = messages(c.eh);
  ASSERT_FALSE(seen.empty());
  EXPECT_GT(OTST_FIND_TABLE(c.store, "TABLE_PREDICT_1"), 0);
  EXPECT_EQ(OTST_FIND_TABLE(c.store, "TABLE_PREDICT_2"), 0);
  EXPECT_GT(OTST_FIND_TABLE(c.store, "TABLE_PREDICT_3"), 0);
  EXPECT_GT(OTST_FIND_TABLE(c.store, "TABLE_PREDICT_SED_1"), 0);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "in predict use statement, height is not a term in the model"),
            seen.end());
  const PREDICTION_TABLES& p = c.cd.prediction;
  ASSERT_EQ(p.NPRED, 3);
  EXPECT_EQ(p.NPFAC, 3);  // variety, the intercept (a level-count factor) and site
  EXPECT_EQ(p.PRDCTL(12, 1), 3);
  EXPECT_EQ(p.PRDCTL(6, 1), 2);
  EXPECT_EQ(p.PRDCTL(16, 1), 0);
  EXPECT_EQ(p.PRDCTL(16, 2), -1);
  EXPECT_EQ(p.PRDCTL(12, 3), 9);
  EXPECT_EQ(p.PRDCTL(16, 3), 0);
  // The except codes of statement 3, one per model term: only site left out.
  const i8 at = p.PRDCTL(14, 3);
  i8 out = 0, in = 0;
  for (i8 k = 1; k <= p.LIVALS - at; ++k) (p.IVALS(at + k) == -1 ? out : in) += 1;
  EXPECT_EQ(out, 1);
  EXPECT_GE(in, 2);
}

// A fown entry naming fixed terms of the model changes nothing of the run:
// the same messages and the same fitted components as the job without it.
TEST(AidataBody, FownEntryOfModelTermsRunsAsTheJobWithoutIt) {
  const auto fit = [](const std::string& extra, std::vector<std::string>& seen) {
    CALL c;
    write_file("field.csv", std::string(field_csv));
    c.run(field_job(extra));
    EXPECT_FALSE(c.eh.terminate) << messages(c.eh).back();
    seen = messages(c.eh);
    const OUTPUT_TABLE* varcomp = c.store.table(OTST_FIND_TABLE(c.store, "TABLE_VARCOMP"));
    EXPECT_NE(varcomp, nullptr);
    return varcomp != nullptr ? varcomp->real_col.vec() : std::vector<wp>();
  };
  std::vector<std::string> plain, with_fown;
  const std::vector<wp> components = fit("", plain);
  EXPECT_FALSE(components.empty());
  EXPECT_EQ(fit(R"(, "fown": "!FOWN mu variety")", with_fown), components);
  EXPECT_EQ(with_fown, plain);

  // A term the model lacks: the notice and its continuation, the same fit.
  std::vector<std::string> lacking;
  EXPECT_EQ(fit(R"(, "fown": "!FOWN variety.site")", lacking), components);
  // They follow the model's own messages (the notes of its drop conditions).
  std::vector<std::string> expected = plain;
  const auto reading = std::find(expected.begin(), expected.end(), "reading field.csv as FREE FORMAT skipping 1 lines");
  expected.insert(reading, {"the fown model information refers to model terms not in the model",
                            "fown information: !FOWN variety.site"});
  EXPECT_EQ(lacking, expected);

  // An entry the statement reader cannot take stops the job.
  CALL c;
  write_file("field.csv", std::string(field_csv));
  c.run(field_job(R"(, "fown": "!FOWN variety.(site")"));
  EXPECT_TRUE(c.eh.terminate);
  ASSERT_GE(c.eh.n_messages, 1);
  EXPECT_EQ(c.eh.message(c.eh.n_messages).message.substr(0, 36), "failed to parse the fown directive: ");
}

// The field trial in fixed columns: site in columns 1-5, variety in 7,
// height in 8-10 (reached by T8), yield in 11-14 with one implied decimal
// unless it has its own point.
constexpr std::string_view field_dat =
    "site variety height yield\n"
    "North 1102  42\nNorth 2 98  49\nNorth 3 -1  36\n"
    "South 1110  51\nSouth 2105  NA\nSouth 3 99 4.4\n"
    "East  1 95  38\nEast  2101  46\nEast  3 97 4.0\n";

// A data file read by a format gives the records of its CSV twin, and the
// same fit.
TEST(AidataBody, FixedColumnFileReadsAsItsCsvTwin) {
  struct RUN {
    std::string listing;
    std::vector<wp> components;
  };
  const auto fit = [](const std::string& file, std::string_view data, const std::string& format) {
    CALL c;
    write_file(file, std::string(data));
    std::string job = field_job(R"(, "options": {"ddf": -1})");
    job.replace(job.find("\"field.csv\""), 11, "\"" + file + "\", \"print\": 1" + format);
    c.run(job);
    EXPECT_FALSE(c.eh.terminate) << messages(c.eh).back();
    RUN r;
    r.listing = testing_files::read_file("run.mip");
    const OUTPUT_TABLE* varcomp = c.store.table(OTST_FIND_TABLE(c.store, "TABLE_VARCOMP"));
    if (varcomp != nullptr) r.components = varcomp->real_col.vec();
    return r;
  };
  const RUN csv = fit("field.csv", field_csv, "");
  const RUN dat = fit("field.dat", field_dat, R"j(, "format": "(A5,1X,I1,T8,F3.0,F4.1)")j");
  ASSERT_FALSE(csv.components.empty());
  EXPECT_NE(csv.listing.find("South,2,105,*"), std::string::npos);
  EXPECT_EQ(dat.listing, csv.listing);
  ASSERT_EQ(dat.components.size(), csv.components.size());
  for (std::size_t k = 0; k < csv.components.size(); ++k)
    EXPECT_NEAR(dat.components[k], csv.components[k], 1e-12 * std::abs(csv.components[k])) << k;

  // A format that does not parse stops the job before any record is read.
  CALL c;
  write_file("field.dat", std::string(field_dat));
  std::string job = field_job();
  job.replace(job.find("\"field.csv\""), 11, R"j("field.dat", "format": "(A5,E3.1)")j");
  c.run(job);
  EXPECT_TRUE(c.eh.terminate);
  ASSERT_GE(c.eh.n_messages, 1);
  EXPECT_EQ(c.eh.message(c.eh.n_messages).message, "error parsing the format: (A5,E3.1)");
  EXPECT_EQ(c.eh.message(c.eh.n_messages).iv, 5);
}

TEST(AidataBody, DebugWordAboveTheAllSwitchesValueSelectsItsSet) {
  // 10000 is 9999 + 1: only the dump of the standardised job.
  CALL c;
  write_file("field.csv", std::string(field_csv));
  testing::internal::CaptureStdout();
  c.run(field_job(R"(, "options": {"debug": 10000})"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("STANDARDISED JSON"), std::string::npos);
  EXPECT_EQ(out.find("USER SUPPLIED DATA"), std::string::npos);
  EXPECT_EQ(out.find("END OF AIDATA_BODY"), std::string::npos);
  EXPECT_EQ(c.eh.debug_level, 1);
}

// Binomial counts of nine plots out of ten seeds each.
constexpr std::string_view count_csv =
    "site,variety,n,y\n"
    "North,1,10,3\nNorth,2,10,5\nNorth,3,10,4\nSouth,1,10,6\nSouth,2,10,7\nSouth,3,10,2\n"
    "East,1,10,4\nEast,2,10,8\nEast,3,10,5\n";

std::string count_job(const std::string& family, const std::string& random = "site") {
  return R"({"data_file": {"name": "counts.csv", "skip": 1},
             "dataset": {"variables": [
               {"name": "site", "field_type": "vt_string_factor", "factor_labels": ["North", "South", "East"]},
               {"name": "variety", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 3},
               {"name": "n"}, {"name": "y"}]},
             "options": {"process_stage": "preprocess"},
             "model": {"response": "y", )" +
         (family.empty() ? "" : R"("family": ")" + family + "\", ") + R"("fixed": "variety", "random": ")" + random +
         R"("}})";
}

// The rows of the table of initial values: "<label> <value> <letter>".
std::vector<std::string> initial_values(OUTPUT_TABLE_STORE& store) {
  std::vector<std::string> rows;
  const i8 k = OTST_FIND_TABLE(store, "TABLE_INITVALS");
  if (k <= 0) return rows;
  const OUTPUT_TABLE& t = *store.table(k);
  const auto& text = *t.string_col;
  for (i8 r = 1; r <= t.nrows; ++r) {
    std::ostringstream row;
    row << trim(text[0].text(r)) << " " << t.real_col(1, r) << " " << trim(text[1].text(r));
    rows.push_back(row.str());
  }
  return rows;
}

// The field trial stopped after its preprocessing, with the random term and
// further options given.
std::string preprocess_job(const std::string& random, const std::string& options = "") {
  std::string job = field_job(R"(, "options": {"process_stage": "preprocess")" + options + "}");
  const std::string site = R"("random": "site")";
  return job.replace(job.find(site), site.size(), R"("random": ")" + random + "\"");
}

bool holds(const ERROR_HANDLER& eh, const std::string& text) {
  const std::vector<std::string> m = messages(eh);
  return std::find(m.begin(), m.end(), text) != m.end();
}

// The summary option with listing files writes the data display "<root>.mis"
// after the data summary; without it there is none.
TEST(AidataBody, TheSummaryOptionWritesTheDataDisplay) {
  for (const int summary : {1, 0}) {
    SCOPED_TRACE(summary);
    CALL c;
    c.ct.OUTPUT_TO_FILE = true;
    write_file("field.csv", std::string(field_csv));
    c.run(preprocess_job("site", R"(, "summary": )" + std::to_string(summary)));
    EXPECT_FALSE(c.eh.terminate) << messages(c.eh).back();
    std::ifstream display("run.mis");
    EXPECT_EQ(display.good(), summary == 1);
    std::vector<std::string> lines;
    for (std::string text; std::getline(display, text);) lines.push_back(text);
    if (summary == 1) {
      // variety's eight retained records, three levels, none coded zero.
      const auto at = std::find(lines.begin(), lines.end(), " ------> variety has       3 levels");
      ASSERT_NE(at, lines.end());
      ASSERT_GE(lines.end() - at, 3);
      EXPECT_EQ(at[1], " Level:      1      2      3");
      EXPECT_EQ(at[2], " Count:      3      3      2");
    }
  }
}

// The definitions of the job's statements reach the driver's later steps:
// the subset number the core data, the selection index the report after the
// fit, which cannot form indexes of a single factor and says so in the
// listing.
TEST(AidataBody, StatementDefinitionsReachTheCoreDataAndTheReport) {
  CALL c;
  c.ct.OUTPUT_TO_FILE = true;  // the report's listing, where indexes are formed
  // The residual check of the listing is not built; the rest of the flow runs.
  AIWORK_SEAM seam;
  seam.residual_check = [](ERROR_HANDLER&, AIWORK_STATE&) {};
  c.cd.fit_seam = &seam;
  write_file("field.csv", std::string(field_csv));
  testing::internal::CaptureStdout();
  c.run(field_job(R"(, "contrast": "!SUB 3", "gindex": "!GIN site 1 -1 0.5")"));
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(c.eh.terminate) << messages(c.eh).back();
  EXPECT_EQ(c.cd.SUBSETNO, 3);
  const std::string listing = testing_files::read_file("run.miv");
  EXPECT_NE(listing.find("   1 site                                  3 effects fitted\n\n"
                         "  Notice: selection Index calculation failed"),
            std::string::npos)
      << listing;
}

TEST(AidataBody, ExpectationMaximisationUpdates) {
  // emflag (or pxem) allows EM updates and says so; without it the fit gets
  // the single standard update, count 5.
  struct CASE {
    std::string options;
    bool note;
    i8 count;
  };
  for (const CASE& k : {CASE{"", false, 5}, CASE{R"(, "emflag": 2)", true, 2}, CASE{R"(, "pxem": 3)", true, 3}}) {
    SCOPED_TRACE(k.options);
    CALL c;
    write_file("field.csv", std::string(field_csv));
    c.run(preprocess_job("site", k.options));
    EXPECT_FALSE(c.eh.terminate);
    EXPECT_EQ(trim(AIDATA_STAGE_TEXT()), "Finished Preprocessing");
    EXPECT_EQ(holds(c.eh, "allowing EM updates on US x I structures"), k.note);
    EXPECT_EQ(c.cd.AIOPT(AIOPT_EM_UPDATES), k.count);
  }
}

TEST(AidataBody, ResidualVarianceOfAGeneralisedModelStartsAtTheDispersion) {
  // The residual variance of a binomial model is fixed at the dispersion,
  // 1 when none is given.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"binomial(total = n)", "Residual!Weight_V 1 F"},
      {"binomial(total = n, dispersion = 2.5)", "Residual!Weight_V 2.5 F"},
  };
  for (const auto& [family, residual] : cases) {
    SCOPED_TRACE(family);
    CALL c;
    write_file("counts.csv", std::string(count_csv));
    c.run(count_job(family));
    EXPECT_FALSE(c.eh.terminate);
    EXPECT_EQ(initial_values(c.store), (std::vector<std::string>{"site!IDV_V 0.1 P", residual}));
  }
}

TEST(AidataBody, AVarianceAddedByTheStructureCheckIsLabelled) {
  // An AR1 structure of site carries a correlation but no variance: the
  // structure check adds one after it, and the table of initial values
  // shows it under its own label.
  CALL c;
  write_file("field.csv", std::string(field_csv));
  c.run(preprocess_job("ar1(site)"));
  EXPECT_FALSE(c.eh.terminate);
  EXPECT_EQ(initial_values(c.store), (std::vector<std::string>{"Residual!SCA_V 1 P", "ar1(site)!site!AR_R 0.1 P",
                                                               "ar1(site)!site!AR_V 0.1 P"}));
}

TEST(AidataBody, TheSectionFactorNamesTheResidualSection) {
  // Without a residual formula the one section is listed only when a
  // section factor names it: (I8,' units in section',I4,'; initial
  // variance',G12.5,2X,A20) with its 9 records, variance 1 and the label of
  // the factor's first level, North, whether site's labels open the label
  // store or follow those of another text factor (variety's).
  const std::string line = "       9 units in section   1; initial variance  1.0000      North";
  struct Case {
    const char* what;
    bool section, text_variety;
  };
  for (const Case& k : {Case{"no section factor", false, false}, Case{"site's labels first", true, false},
                        Case{"site's labels after variety's", true, true}}) {
    SCOPED_TRACE(k.what);
    CALL c;
    c.ct.OUTPUT_TO_FILE = true;
    write_file("counts.csv", std::string(count_csv));
    std::string job = count_job("");
    if (k.section) job.replace(job.find(R"("preprocess")"), 12, R"("preprocess", "section": "site")");
    if (k.text_variety) {
      const std::string variety = R"("vt_integer_factor_1_to_n", "number_of_levels": 3)";
      job.replace(job.find(variety), variety.size(), R"("vt_string_factor", "factor_labels": ["1", "2", "3"])");
      std::rotate(job.begin() + static_cast<std::ptrdiff_t>(job.find(R"({"name": "site")")),
                  job.begin() + static_cast<std::ptrdiff_t>(job.find(R"({"name": "variety")")),
                  job.begin() + static_cast<std::ptrdiff_t>(job.find(R"({"name": "n")")));
    }
    c.run(job);
    EXPECT_FALSE(c.eh.terminate);
    std::ifstream listing("run.miv");
    ASSERT_TRUE(listing.good());
    std::vector<std::string> sections;
    for (std::string text; std::getline(listing, text);)
      if (text.find(" units in section") != std::string::npos) sections.push_back(trim(text));
    EXPECT_EQ(sections, k.section ? std::vector<std::string>{line} : std::vector<std::string>{});
  }
}

TEST(AidataBody, TheRelationshipMatricesOfTheJobsFilesAreListed) {
  // A G-inverse file read (here by a double of its reader) counts one more
  // known matrix, and the list in the main listing goes as far as that
  // count: " GIV", the number from 0, the name, order, storage and log|G|.
  GIV_GRM_READERS readers;
  readers.getgiv = [](ERROR_HANDLER&, JSON_CORE&, JPTR, i8& number, AINV_MTX& m, i8& count, USER_DATASET_STORE&) {
    m.nrow = 3;
    m.storage = storage_dense;
    m.logdet = -1.5;
    m.name = "g.giv";
    number += 1;
    count += 1;
  };
  CALL c;
  c.ct.OUTPUT_TO_FILE = true;
  c.cd.file_readers = &readers;
  write_file("field.csv", std::string(field_csv));
  std::string job = preprocess_job("site");
  job.insert(1, R"("grm_file": {"name": "g.giv"}, )");
  c.run(job);
  EXPECT_FALSE(c.eh.terminate);
  EXPECT_EQ(c.cd.structure_names.name(-3), "g.giv");
  std::ifstream listing("run.miv");
  ASSERT_TRUE(listing.good());
  std::vector<std::string> lines;
  for (std::string text; std::getline(listing, text);)
    if (text.rfind(" GIV", 0) == 0) lines.push_back(text);
  EXPECT_EQ(lines, std::vector<std::string>{" GIV1  g.giv              3       9 -1.5000    "});
}

TEST(AidataBody, TheParameterTemplatesAreWrittenBeforeTheFit) {
  // With files in use the .tsv template lists site's own parameter (term 3
  // after mu and variety, a G parameter) and the residual variance (V), both
  // positive (P), values in G16.8, each its own relationship.
  CALL c;
  c.ct.OUTPUT_TO_FILE = true;
  write_file("field.csv", std::string(field_csv));
  c.run(preprocess_job("site"));
  EXPECT_FALSE(c.eh.terminate);
  EXPECT_EQ(trim(AIDATA_STAGE_TEXT()), "Finished Preprocessing");
  std::ifstream file("run.tsv");
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);)
    if (line.rfind("#", 0) != 0) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"Response yield",
                                             R"(   3, "site", G, P,   0.10000000    ,    3,    1)",
                                             R"(   4, "Variance 1", V, P,    1.0000000    ,    4,    1)"}));
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// Six batches of five yields, one random batch term: the fit converges to
// the ANOVA estimates of the balanced layout, within-batch mean square
// 2451.25 and (between - within) / 5 = 1764.05 for the batches.  The trace of
// the last pass holds the parameters that pass was run at (the batch
// parameter as a ratio to sigma^2); the log-likelihood test of convergence
// stops the fit once its change is small, with sigma^2 within 1e-4 of the
// maximum, the batch variance within 5e-4 and the log-likelihood within 1e-8.
TEST(AidataBody, OneWayRandomModelConvergesToTheAnovaEstimates) {
  CALL c;
  const std::vector<std::vector<int>> batches = {{1545, 1440, 1440, 1520, 1580}, {1540, 1555, 1490, 1560, 1495},
                                                 {1595, 1550, 1605, 1510, 1560}, {1445, 1440, 1595, 1465, 1545},
                                                 {1595, 1630, 1515, 1635, 1625}, {1520, 1455, 1450, 1480, 1445}};
  std::string csv = "batch,yield\n";
  for (std::size_t b = 0; b < batches.size(); ++b)
    for (const int y : batches[b]) csv += std::to_string(b + 1) + "," + std::to_string(y) + "\n";
  write_file("dye.csv", csv);
  c.run(R"({"data_file": {"name": "dye.csv", "skip": 1},
            "dataset": {"variables": [
              {"name": "batch", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 6},
              {"name": "yield"}]},
            "model": {"response": "yield", "random": "batch"}})");
  const OUTPUT_TABLE* trace = c.store.table(OTST_FIND_TABLE(c.store, "TABLE_TRACE"));
  ASSERT_NE(trace, nullptr) << messages(c.eh).back();
  const auto column = [&](std::string_view tag) {
    const i8 k = CIT_FIND_COLUMN(trace->cinfo, tag);
    EXPECT_GT(k, 0) << tag;
    return trace->cinfo.column(std::max<i8>(k, 1)).pos;
  };
  const i8 last = trace->nrows;
  ASSERT_GE(last, 3);
  ASSERT_LE(last, 10);  // converged well before the iteration limit
  const wp s2 = trace->real_col(column("S2"), last);
  const wp gamma = trace->real_col(column("GAMMAS_2"), last);
  EXPECT_NEAR(s2, 2451.25, 1e-4 * 2451.25);
  EXPECT_NEAR(gamma * s2, 1764.05, 5e-4 * 1764.05);
  EXPECT_EQ(trace->integer_col(column("DF"), last), 29);
  // The restricted log-likelihood -0.5 (d ln s2 + ln|V| + ln|X'V^-1 X| + d)
  // with V = I + gamma ZZ' in units of sigma^2.
  const wp g = 1764.05 / 2451.25, d = 29.0;
  const wp logl = -0.5 * (d * std::log(2451.25) + 6.0 * std::log(1.0 + 5.0 * g) + std::log(30.0 / (1.0 + 5.0 * g)) + d);
  EXPECT_NEAR(trace->real_col(column("LOGL"), last), logl, 1e-8 * std::fabs(logl));
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// A fixed term tested in the Wald table of the report, with no order of the
// tests left by them: the table names the term by its factor (a missing
// order read the names before their start).
TEST(AidataBody, FixedTermOfACompleteBlockTrialIsNamedInTheWaldTable) {
  CALL c;
  write_file("rcb.csv",
             "block,variety,yield\n1,1,4.1\n1,2,4.9\n1,3,3.9\n2,1,4.4\n2,2,5.0\n2,3,4.2\n"
             "3,1,3.9\n3,2,4.6\n3,3,3.8\n4,1,4.3\n4,2,4.9\n4,3,4.0\n");
  c.run(R"({"data_file": {"name": "rcb.csv", "skip": 1},
            "dataset": {"variables": [
              {"name": "block", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 4},
              {"name": "variety", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 3},
              {"name": "yield"}]},
            "model": {"response": "yield", "fixed": "variety", "random": "block"}})");
  ASSERT_FALSE(c.eh.terminate) << messages(c.eh).back();
  const OUTPUT_TABLE* wald = c.store.table(OTST_FIND_TABLE(c.store, "TABLE_WALD"));
  ASSERT_NE(wald, nullptr);
  ASSERT_GE(wald->nrows, 1);
  bool variety = false;
  for (i8 row = 1; row <= wald->nrows; ++row)
    variety = variety || trim((*wald->string_col)[0].text(row)) == "variety";
  EXPECT_TRUE(variety);
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

std::string file_text(const std::string& name) {
  std::ifstream in(name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The randomised-block example with the listing files in use (the
// stand-alone-like setting; the programming interface writes none): the
// solutions, fitted values and variance-parameter files are written, and
// the Wald tests have a file of their own.  The run ends at the residual
// check, which this build lacks, after the files are written.
TEST(AidataBody, TheRandomisedBlockFitWritesItsResultFiles) {
  CALL c;
  c.ct.OUTPUT_TO_FILE = true;
  std::filesystem::create_directory_symlink(std::filesystem::path(MIVERN_SOURCE_DIR) / "examples", "examples");
  c.run(miv::testref::example_job_from_top("rcb/job.json"));
  if (c.eh.terminate) EXPECT_EQ(messages(c.eh).back(), "the residual check (RESCHK) is not available in this build");
  for (const char* name : {"run.sln", "run.yht", "run.vvp", "run.aov"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::filesystem::exists(name));
  }

  // The records of the data file: block, variety label, yield.
  std::vector<std::string> blocks, variety;
  std::vector<double> yield;
  {
    std::istringstream data(file_text("examples/rcb/rcb.txt"));
    std::string line, b, v;
    std::getline(data, line);
    double y = 0.0;
    while (data >> b >> v >> y) {
      blocks.push_back(b);
      variety.push_back(v);
      yield.push_back(y);
    }
  }
  ASSERT_EQ(yield.size(), 16u);

  // .sln: a line per effect.  mu is the mean of the first variety, whose
  // effect the design leaves at zero (the singular equation); each other
  // variety's effect is its mean less the first's, with the standard error
  // of a difference of two means of four blocks, sqrt(2 MS_res / 4).
  std::map<std::string, double> mean;
  for (std::size_t i = 0; i < yield.size(); ++i) mean[variety[i]] += yield[i] / 4.0;
  double grand = 0.0, ss_total = 0.0, ss_variety = 0.0, ss_block = 0.0;
  for (double y : yield) grand += y / 16.0;
  for (double y : yield) ss_total += (y - grand) * (y - grand);
  for (const auto& [v, m] : mean) ss_variety += 4.0 * (m - grand) * (m - grand);
  std::map<std::string, double> block_mean;
  for (std::size_t i = 0; i < yield.size(); ++i) block_mean[blocks[i]] += yield[i] / 4.0;
  for (const auto& [b, m] : block_mean) ss_block += 4.0 * (m - grand) * (m - grand);
  const double se_difference = std::sqrt(2.0 * (ss_total - ss_variety - ss_block) / 9.0 / 4.0);
  std::map<std::string, std::pair<double, double>> sln;
  {
    std::istringstream text(file_text("run.sln"));
    std::string line, label;
    std::getline(text, line);
    for (double effect = 0.0, se = 0.0; text >> label >> effect >> se;) sln[label] = {effect, se};
  }
  ASSERT_TRUE(sln.count("mu")) << file_text("run.sln");
  EXPECT_NEAR(sln["mu"].first, mean[variety[0]], 1e-3);
  for (const auto& [v, m] : mean) {
    SCOPED_TRACE(v);
    ASSERT_TRUE(sln.count("variety_" + v)) << file_text("run.sln");
    EXPECT_NEAR(sln["variety_" + v].first, m - mean[variety[0]], 1e-3);
    if (v != variety[0]) EXPECT_NEAR(sln["variety_" + v].second, se_difference, 1e-4);
  }

  // .yht: a line per record whose fitted value and residual add up to the
  // record's yield (to the digits written).
  std::istringstream yht(file_text("run.yht"));
  std::string heading;
  std::getline(yht, heading);
  EXPECT_NE(heading.find("Yhat"), std::string::npos);
  std::size_t records = 0;
  for (double record = 0.0, fitted = 0.0, residual = 0.0, hat = 0.0; yht >> record >> fitted >> residual >> hat;) {
    ASSERT_LT(records, yield.size());
    EXPECT_EQ(record, static_cast<double>(records + 1));
    EXPECT_NEAR(fitted + residual, yield[records], 2e-4) << "record " << record;
    ++records;
  }
  EXPECT_EQ(records, yield.size());

  // .vvp: a line for each variance component.
  const std::string vvp = file_text("run.vvp");
  EXPECT_NE(vvp.find("block!IDV_V"), std::string::npos);
  EXPECT_NE(vvp.find("Residual!SCA_V"), std::string::npos);
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// With files in use every pass rewrites the restart file: for the field
// trial (response, mu, three varieties and three sites: 8 equations; the
// placeholders of mu and variety, site's ratio and the residual variance: 4
// parameters) the layout of the restart-file format, with the ratio of
// site that the fit ended with, and the equation-order file once.
TEST(AidataBody, TheRestartFileHoldsTheParametersOfTheLastPass) {
  CALL c;
  c.ct.OUTPUT_TO_FILE = true;
  write_file("field.csv", std::string(field_csv));
  c.run(field_job());
  std::ifstream file("run.rsv");
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(trim(line));
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "Response yield");
  EXPECT_EQ(lines[1], " 8 4 8");
  EXPECT_EQ(lines[2], "# This .rsv file holds parameter values between runs of Mivern and");
  EXPECT_EQ(lines[8], "RSTRUCTURE               1    1    3");
  EXPECT_EQ(lines[9], " VARIANCE                1    1    0");
  EXPECT_EQ(lines[10], "   4, V, P,    1.0000000       0   0");
  EXPECT_EQ(lines[11].substr(0, 18), " STRUCTURE        ");
  EXPECT_EQ(lines[12], "site                                  1    1");
  ASSERT_EQ(lines[13].substr(0, 12), "   3, G, P, ");
  // The ratio the fit ended with: the value block and the parameter line.
  const OUTPUT_TABLE* varcomp = c.store.table(OTST_FIND_TABLE(c.store, "TABLE_VARCOMP"));
  ASSERT_NE(varcomp, nullptr);
  const wp ratio = varcomp->real_col(1, 1);
  EXPECT_NEAR(std::stod(lines[13].substr(12, 16)), ratio, 5e-8 * ratio);
  std::istringstream block(lines[7]);
  std::vector<wp> values;
  for (wp v; block >> v;) values.push_back(v);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0], 0.0);
  EXPECT_EQ(values[1], 0.0);
  EXPECT_NEAR(values[2], ratio, 1e-6 * ratio);
  EXPECT_EQ(values[3], 1.0);
  // The first record of the equation-order file: its length (7 values of 8
  // bytes), NEQ, NGAMMA, the marker before writing (0), ..., the tag 2023.
  std::ifstream veo("run.veo", std::ios::binary);
  std::int32_t length = 0;
  std::int64_t head[7] = {};
  veo.read(reinterpret_cast<char*>(&length), 4);
  veo.read(reinterpret_cast<char*>(head), sizeof head);
  ASSERT_TRUE(veo.good());
  EXPECT_EQ(length, 56);
  EXPECT_EQ(head[0], 8);
  EXPECT_EQ(head[1], 4);
  EXPECT_EQ(head[2], 0);
  EXPECT_EQ(head[6], 2023);
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

std::string herdbook_file(const std::string& name) {
  std::ifstream in(std::string(MIVERN_SOURCE_DIR) + "/examples/herdbook/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fit knows whether the pedigree's inverse relationship matrix (known
// matrix 2) carries genetic groups: the herdbook with its three groups for
// the unknown parents does, the same herdbook without them does not.
TEST(AidataBody, TheFitKnowsWhenThePedigreeHasGeneticGroups) {
  const std::pair<const char*, bool> cases[] = {{"job.json", false}, {"job_groups.json", true}};
  for (const auto& [job, groups] : cases) {
    SCOPED_TRACE(job);
    CALL c;
    for (const char* file : {"records.txt", "pedigree.txt", "pedigree_groups.txt"})
      write_file(file, herdbook_file(file));
    int seen = -1;
    AIWORK_SEAM seam;
    seam.passes = [&seen](ERROR_HANDLER& eh, AIWORK_STATE& st) {
      seen = st.fit.GENETIC_GROUPS ? 1 : 0;
      AIWORK_PASSES(eh, st);
    };
    c.cd.fit_seam = &seam;
    c.run(herdbook_file(job));
    EXPECT_FALSE(c.eh.terminate) << messages(c.eh).back();
    EXPECT_EQ(seen, groups ? 1 : 0);
  }
}

// A marker file read with "ids" 0 may hold as many genotypes as the job's
// pedigree has identities (at least 10000): with a pedigree of 10050
// identities all 10050 records of the marker file, one per identity, are
// read.  (The single regressor is the same for everyone, so the reader then
// refuses to scale it, before any relationship matrix is formed.)
TEST(AidataBody, AMarkerFileMayHoldAGenotypeForEveryPedigreeIdentity) {
  constexpr int n = 10050;
  CALL c;
  std::string pedigree = "animal sire dam\n", markers = "id r1\n";
  for (int i = 1; i <= n; ++i) {
    pedigree += std::to_string(i) + " 0 0\n";
    markers += std::to_string(i) + " 1.0\n";
  }
  write_file("pedigree.txt", pedigree);
  write_file("markers.grr", markers);
  write_file("records.txt", "animal weight\n1 250.0\n2 260.0\n");
  c.run(R"({"data_file": {"name": "records.txt", "skip": 1},
            "dataset": {"variables": [
              {"name": "animal", "field_type": "vt_string_factor", "is_pedigree_factor": true},
              {"name": "weight"}]},
            "pedigree_file": {"name": "pedigree.txt", "skip": 1},
            "marker_file": {"name": "markers.grr", "ids": 0, "smode": 32},
            "model": {"response": "weight", "fixed": "mu", "random": "animal"}})");
  EXPECT_EQ(c.cd.pedigree.identities, n);
  const std::vector<std::string> m = messages(c.eh);
  const std::string read = "data for " + std::to_string(n) + " genotypes and 1 regressors read from markers.grr";
  EXPECT_NE(std::find_if(m.begin(), m.end(), [&](const std::string& s) { return s.find(read) != std::string::npos; }),
            m.end())
      << testing::PrintToString(m);
}

}  // namespace
}  // namespace miv
