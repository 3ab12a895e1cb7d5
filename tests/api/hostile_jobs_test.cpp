// Jobs that a careless or hostile user might hand in, run through the
// exported calls: each ends with a message and a status that says so, or
// with the fit the job asks for (checked against the dense REML fit of the
// same data), never with a crash, a silent wrong model or unbounded memory.
// The memory cases run in a child process under a small address-space limit.
// An allocation failure injected at every allocation point of a whole job
// (reading, summary, fit) is reported or leaves the fit unchanged.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../support/dense_reml.hpp"
#include "../support/example_run.hpp"
#include "core/base/alloc_point.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

using FILES = std::vector<std::pair<std::string, std::string>>;

// A user matrix handed in with the job: its description and its values,
// column by column.
struct MATRIX {
  std::string description;
  std::vector<double> values;
  std::int32_t rows = 0;
};

// The texts the monitor receives (the messages of the steps before the fit
// reach the host that way).
// A monitor message that holds abort_when (when not empty) is answered with
// a request to abort, as the host answers one after Ctrl-C.
std::string monitored;
std::string abort_when;
void monitor(std::int32_t* code, const char* text, std::int32_t length) {
  *code = 0;
  if (text == nullptr || length <= 0) return;
  const std::string message(text, strnlen(text, static_cast<std::size_t>(length)));
  monitored += message;
  if (!abort_when.empty() && message.find(abort_when) != std::string::npos) *code = 1;
}

// One job run in a folder of its own, with the files it reads written there
// first; the status of every call is kept.
class HostileRun : public ExampleRun {
 public:
  explicit HostileRun(const std::string& job, const FILES& files = {}, const MATRIX* matrix = nullptr)
      : ExampleRun("hostile_job_") {
    for (const auto& [name, content] : files) {
      const std::filesystem::path p(name);
      if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
      std::ofstream(name, std::ios::binary) << content;
    }
    matrix_ = matrix;
    run(job);
  }
  ~HostileRun() override { close(); }

  // Runs the job (again) on a fresh object.
  void run(const std::string& job) {
    close();
    calls.clear();
    monitored.clear();
    std::int32_t st = -77;
    cmiv_initialise(&st, &h_, "MIV", 3);
    calls.push_back(st);
    cmiv_register_function(&st, &h_, monitor, "MONITOR_FUNCTION", 16);
    cmiv_input_info(&st, &h_, job.c_str(), static_cast<std::int32_t>(job.size()));
    calls.push_back(st);
    if (matrix_ != nullptr) {
      cmiv_input_real_2d(&st, &h_, matrix_->description.c_str(), static_cast<std::int32_t>(matrix_->description.size()),
                         matrix_->values.data(), matrix_->rows,
                         static_cast<std::int32_t>(matrix_->values.size()) / matrix_->rows);
      calls.push_back(st);
    }
    status = -77;
    cmiv_process(&status, &h_, "", 0);
  }

  // The highest status of the calls made (processing included).
  std::int32_t worst() const {
    std::int32_t w = status;
    for (const std::int32_t s : calls) w = std::max(w, s);
    return w;
  }
  // Whether a message of the run holds the text.
  bool said(const std::string& text) {
    return monitored.find(text) != std::string::npos || json("ERROR_INFORMATION").find(text) != std::string::npos;
  }
  std::string messages() { return monitored + json("ERROR_INFORMATION"); }
  std::string file(const std::string& name) { return read(name); }

  std::vector<std::int32_t> calls;

 private:
  const MATRIX* matrix_ = nullptr;
};

// The yields of six batches of five.
const std::vector<double> YIELDS = {1545, 1440, 1440, 1520, 1580, 1540, 1555, 1490, 1560, 1495,
                                    1595, 1550, 1605, 1510, 1560, 1445, 1440, 1595, 1465, 1545,
                                    1595, 1630, 1515, 1635, 1625, 1520, 1455, 1450, 1480, 1445};
const char BATCHES[] = "ABCDEF";

// The records as text, one per line: the batch label made by `label` from
// its letter, a separator and the yield.
template <class LABEL>
std::string records(LABEL label, const std::string& separator = " ", const std::string& header = "batch yield\n") {
  std::string text = header;
  for (std::size_t i = 0; i < YIELDS.size(); ++i) {
    text += label(BATCHES[i / 5]) + separator + std::to_string(static_cast<int>(YIELDS[i])) + "\n";
  }
  return text;
}
std::string plain(char b) { return std::string(1, b); }
const std::string DYESTUFF = records(plain);

// The job of a one-way random model of yield on batch, the batch described
// by `batch` (the members after its name) and the data file by `data_file`.
std::string one_way(const std::string& batch = R"("field_type": "vt_string_factor")",
                    const std::string& data_file = R"({"name": "d.txt", "skip": 1})", const std::string& more = "") {
  return R"({"data_file": )" + data_file + R"(, "dataset": {"variables": [{"name": "batch", )" + batch +
         R"(}, {"name": "yield"}]}, "model": {"response": "yield", "fixed": "mu", "random": "batch"})" +
         (more.empty() ? std::string(R"(, "options": {"extra": 1})") : more) + "}";
}

// The fit of the one-way model matches the dense REML fit of yields `y` with
// batch codes `codes` (1 ... levels).
void expect_one_way_fit(HostileRun& run, const std::vector<double>& y, const std::vector<i8>& codes, i8 levels,
                        const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_LE(run.worst(), 0) << run.messages();
  const RemlModel m{y, ones(static_cast<i8>(y.size())), {1}, {indicator(codes, levels)}};
  const RemlFit ref = dense_reml(m, {1000.0, 1000.0});
  ASSERT_TRUE(ref.converged);
  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(labels.size(), 2u) << run.json("TABLE_VARCOMP");
  expect_rel(sigma[row_of(labels, "batch")], ref.theta[0], 1e-5, "batch component");
  expect_rel(sigma[row_of(labels, "Residual")], ref.theta[1], 1e-5, "residual component");
}

std::vector<i8> batch_codes() {
  std::vector<i8> c;
  for (std::size_t i = 0; i < YIELDS.size(); ++i) c.push_back(static_cast<i8>(i / 5) + 1);
  return c;
}

// A batch described with one label stays a factor: the fit is the random
// batch model, not a covariate.  Labels listed declare the levels however
// few they are: data that bring batches beyond them get the warning, data
// that bring only the batches listed do not.
TEST(HostileJobs, AFactorWithOneLabelIsFittedAsAFactor) {
  const std::string warning = "more levels found in batch than specified";
  for (const std::size_t listed : {1, 2, 3, 6}) {
    std::string labels;
    for (std::size_t b = 0; b < listed; ++b) labels += std::string(b > 0 ? ", \"" : "\"") + BATCHES[b] + "\"";
    const std::string job = one_way(R"("field_type": "vt_string_factor", "factor_labels": [)" + labels + "]");
    const std::string what = std::to_string(listed) + " labels";
    HostileRun run(job, {{"d.txt", DYESTUFF}});
    expect_one_way_fit(run, YIELDS, batch_codes(), 6, what);
    EXPECT_EQ(run.said(warning), listed < 6) << what << ": " << run.messages();

    // The records of the batches listed only.
    const std::size_t n = 5 * listed;
    std::string same = "batch yield\n";
    for (std::size_t i = 0; i < n; ++i)
      same += std::string(1, BATCHES[i / 5]) + " " + std::to_string(static_cast<int>(YIELDS[i])) + "\n";
    HostileRun exact(job, {{"d.txt", same}});
    EXPECT_FALSE(exact.said(warning)) << what << ": " << exact.messages();
    if (listed >= 3) {  // two batches put the batch component on its bound
      const std::vector<i8> all = batch_codes();
      const std::vector<i8> codes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
      expect_one_way_fit(exact, std::vector<double>(YIELDS.begin(), YIELDS.begin() + static_cast<std::ptrdiff_t>(n)),
                         codes, static_cast<i8>(listed), what + ", batches listed only");
    }
  }
}

// The labels listed for a factor fill its label table whatever its level
// count says: a level count below the labels, and labels of a grouped
// variable, leave the fit of the data's batches.
TEST(HostileJobs, LabelsAndLevelCountsThatDisagree) {
  HostileRun fewer(one_way(R"("field_type": "vt_string_factor", "number_of_levels": 3,)"
                           R"( "factor_labels": ["A", "B", "C", "D", "E", "F"])"),
                   {{"d.txt", DYESTUFF}});
  expect_one_way_fit(fewer, YIELDS, batch_codes(), 6, "three levels, six labels");
  EXPECT_TRUE(fewer.said("more levels found in batch than specified")) << fewer.messages();

  // A level count of its own is what the data are held against, not the
  // labels: two levels declared with one label and two batches in the data.
  std::string two = "batch yield\n";
  for (std::size_t i = 0; i < 10; ++i)
    two += std::string(1, BATCHES[i / 5]) + " " + std::to_string(static_cast<int>(YIELDS[i])) + "\n";
  HostileRun counted(one_way(R"("field_type": "vt_string_factor", "number_of_levels": 2, "factor_labels": ["A"])"),
                     {{"d.txt", two}});
  EXPECT_LE(counted.worst(), 0) << counted.messages();
  EXPECT_FALSE(counted.said("more levels found in batch than specified")) << counted.messages();

  std::string grouped = "batch x1 x2 yield\n";
  for (std::size_t i = 0; i < YIELDS.size(); ++i)
    grouped += std::string(1, BATCHES[i / 5]) + " " + std::to_string(i % 3) + " " + std::to_string(i % 5) + " " +
               std::to_string(static_cast<int>(YIELDS[i])) + "\n";
  std::string job = one_way();
  job.replace(job.find(R"({"name": "yield"})"), 17,
              R"({"name": "x", "field_type": "vt_string_factor", "group": 2, "factor_labels": ["0", "1", "2", "3", "4"]},)"
              R"( {"name": "yield"})");
  HostileRun group(job, {{"d.txt", grouped}});
  expect_one_way_fit(group, YIELDS, batch_codes(), 6, "labels of a group");
}

// Labels that differ only after the 24th character are told apart when the
// variable's label_length asks for it; without it they merge, with a warning
// that names label_length.
TEST(HostileJobs, LabelLengthIsHonoured) {
  const auto long_label = [](char b) { return "Batch_with_a_very_long_label_name_" + std::string(1, b); };
  HostileRun run(one_way(R"("field_type": "vt_string_factor", "label_length": 40)"),
                 {{"d.txt", records(long_label)}});
  expect_one_way_fit(run, YIELDS, batch_codes(), 6, "label_length 40");
  HostileRun cut(one_way(), {{"d.txt", records(long_label)}});
  EXPECT_TRUE(cut.said("Truncating label \\\"Batch_with_a_very_long_label_name_A\\\". Reset label length with "
                       "\\\"label_length\\\": 35"))
      << cut.messages();
}

// A "#" inside a field of a comma-separated file is data (a#b reads as a_b):
// X#A and X#B stay two batches.  In a blank-separated file "#" starts a
// comment, with the notice that says so.
TEST(HostileJobs, HashInsideAFieldIsData) {
  const auto hashed = [](char b) { return "X#" + std::string(1, b); };
  HostileRun csv(one_way(R"("field_type": "vt_string_factor")", R"({"name": "d.csv", "skip": 1})"),
                 {{"d.csv", records(hashed, ",", "batch,yield\n")}});
  expect_one_way_fit(csv, YIELDS, batch_codes(), 6, "csv");

  std::string commented = "batch yield\n";
  for (std::size_t i = 0; i < YIELDS.size(); ++i)
    commented += std::string(1, BATCHES[i / 5]) + " " + std::to_string(static_cast<int>(YIELDS[i])) + " # plot\n";
  HostileRun text(one_way(), {{"d.txt", commented}});
  expect_one_way_fit(text, YIELDS, batch_codes(), 6, "comments");
  EXPECT_TRUE(text.said("# is honoured as a special white-out character in data file")) << text.messages();
}

// A field of any length is one field: a label of 1500 characters is cut to
// the label length, and the yield after it is read.
TEST(HostileJobs, LongFieldsAreOneField) {
  const auto long_label = [](char b) { return std::string(1, b) + std::string(1499, 'x'); };
  HostileRun run(one_way(R"("field_type": "vt_string_factor", "label_length": 30)"),
                 {{"d.txt", records(long_label)}});
  expect_one_way_fit(run, YIELDS, batch_codes(), 6, "long labels");
  // One longer than a line can hold is refused, naming the field.
  HostileRun huge(one_way(), {{"d.txt", "batch yield\n" + std::string(5000, 'B') + " 1545\n"}});
  EXPECT_EQ(huge.status, 4) << huge.messages();
  EXPECT_TRUE(huge.said("maximum record length [4096 exceeded when reading batch")) << huge.messages();
}

// NaN and infinities are missing values: records whose yield is not a number
// drop out like those whose yield is missing, in a user matrix and in a
// binary file alike.
TEST(HostileJobs, NonFiniteValuesAreMissing) {
  std::vector<double> y = YIELDS, kept;
  std::vector<i8> codes, kept_codes = batch_codes();
  y[3] = std::nan("");
  y[11] = HUGE_VAL;
  kept.clear();
  codes.clear();
  for (std::size_t i = 0; i < y.size(); ++i) {
    if (!std::isfinite(y[i])) continue;
    kept.push_back(y[i]);
    codes.push_back(kept_codes[i]);
  }
  MATRIX m{R"({"name": "d", "number_of_observations": 30, "storage_order": "so_column_major", "variables": [)"
           R"({"name": "batch", "field_type": "vt_integer_factor"}, {"name": "yield"}]})",
           {}, 30};
  for (std::size_t i = 0; i < y.size(); ++i) m.values.push_back(static_cast<double>(1 + i / 5));
  m.values.insert(m.values.end(), y.begin(), y.end());
  HostileRun matrix(R"({"options": {"extra": 1}, "model": {"response": "yield", "fixed": "mu", "random": "batch"}})",
                    {}, &m);
  expect_one_way_fit(matrix, kept, codes, 6, "user matrix");

  // The same records as unformatted double-precision records.
  std::string bytes;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double record[2] = {static_cast<double>(10 + i / 5), y[i]};
    const std::int32_t length = sizeof record;
    bytes.append(reinterpret_cast<const char*>(&length), 4);
    bytes.append(reinterpret_cast<const char*>(record), sizeof record);
    bytes.append(reinterpret_cast<const char*>(&length), 4);
  }
  HostileRun binary(one_way(R"("field_type": "vt_integer_factor")", R"({"name": "d.dbl", "recode": 1})"),
                    {{"d.dbl", bytes}});
  expect_one_way_fit(binary, kept, codes, 6, "binary file");
}

// Exponent forms without a point are numbers, as in list input.
TEST(HostileJobs, ExponentConstantsWithoutAPoint) {
  HostileRun run(R"({"data_file": {"name": "d.txt", "skip": 1}, "dataset": {"variables": [{"name": "batch",)"
                 R"( "field_type": "vt_string_factor"}, {"name": "yield", "transformations": ["*1e-2"]}]},)"
                 R"( "options": {"extra": 1}, "model": {"response": "yield", "fixed": "mu", "random": "batch"}})",
                 {{"d.txt", DYESTUFF}});
  std::vector<double> scaled;
  for (const double v : YIELDS) scaled.push_back(v * 1e-2);
  expect_one_way_fit(run, scaled, batch_codes(), 6, "*1e-2");
}

// The transformed-data listing of factor codes that name no label: the
// codes of an integer factor read without coding, and labels shifted past
// their table by factor_labels_indexed_from.
TEST(HostileJobs, ListingCodesOutsideTheirTables) {
  MATRIX m{R"({"name": "d", "number_of_observations": 6, "storage_order": "so_column_major", "variables": [)"
           R"({"name": "f", "field_type": "vt_integer_factor"}, {"name": "y"}]})",
           {7, 3, 9, 7, 3, 9, 1.5, 2.5, 3.1, 1.9, 2.2, 3.8}, 6};
  HostileRun codes(R"({"data_file": {"print": 1, "recode": 0}, "model": {"response": "y", "fixed": "mu",)"
                   R"( "random": "f"}})",
                   {}, &m);
  EXPECT_EQ(codes.file("TEMP_SOMETHING.mip").substr(0, 12), "7,1.5\n3,2.5\n") << codes.messages();

  const std::string csv = "f,y\n10,1.5\n20,2.5\n30,3.1\n10,1.9\n20,2.2\n30,3.8\n";
  for (const char* from : {"0", "-1", "1000000000"}) {
    SCOPED_TRACE(from);
    HostileRun shifted(one_way(std::string(R"("field_type": "vt_string_factor", "factor_labels": ["10", "20", "30"],)"
                                           R"( "factor_labels_indexed_from": )") +
                                   from,
                               R"({"name": "d.csv", "skip": 1, "print": 1})"),
                       {{"d.csv", csv}});
    EXPECT_NE(shifted.status, -77);
    EXPECT_FALSE(shifted.file("TEMP_SOMETHING.mip").empty());
  }
}

// The listings are named after the file root, a name: one that holds a
// folder (absolute, or reaching up) is refused, and no listing is written.
TEST(HostileJobs, AFileRootIsANameNotAPath) {
  const std::string data_file = R"({"name": "d.txt", "skip": 1, "print": 1})";
  std::string job = one_way(R"("field_type": "vt_string_factor")", data_file);
  job.insert(1, R"("api_options": {"tmp_file_root": "job"}, )");
  HostileRun run(job, {{"d.txt", DYESTUFF}});
  EXPECT_TRUE(std::filesystem::exists("job.mip")) << run.messages();

  for (const char* root : {"out.d/job", "../job", "/tmp/job", "..", "a\\\\b"}) {
    SCOPED_TRACE(root);
    std::string refused = one_way(R"("field_type": "vt_string_factor")", data_file);
    refused.insert(1, std::string(R"("api_options": {"tmp_file_root": ")") + root + R"("}, )");
    HostileRun stopped(refused, {{"d.txt", DYESTUFF}});
    EXPECT_GT(stopped.status, 0) << stopped.messages();
    EXPECT_TRUE(stopped.said("cannot name the listing files: it holds a folder; give the folder as outfolder"))
        << stopped.messages();
  }
}

// A free-format line that holds more fields than the record takes is told
// of by its record number (the fields beyond are passed over, so the fit is
// that of the fields read); a comma-separated line may end in empty fields.
TEST(HostileJobs, FieldsBeyondTheRecordAreToldOf) {
  const std::string warning = "holds more than the 2 fields read from its line: the fields after them are ignored";
  std::string extra = DYESTUFF;
  const std::size_t third_line = extra.find('\n', extra.find('\n') + 1);
  extra.insert(extra.find('\n', third_line + 1), " 30.4840");  // record 2
  HostileRun run(one_way(), {{"d.txt", extra}});
  expect_one_way_fit(run, YIELDS, batch_codes(), 6, "extra field");
  EXPECT_TRUE(run.said("record 2 " + warning)) << run.messages();
  EXPECT_FALSE(run.said("record 1 " + warning)) << run.messages();

  HostileRun clean(one_way(), {{"d.txt", DYESTUFF}});
  EXPECT_FALSE(clean.said(warning)) << clean.messages();
  std::string trailing;  // every comma-separated record ends in an empty field
  for (const char c : records(plain, ",", "batch,yield\n")) trailing += c == '\n' ? std::string(",\n") : std::string(1, c);
  HostileRun csv(one_way(R"("field_type": "vt_string_factor")", R"({"name": "d.csv", "skip": 1})"),
                 {{"d.csv", trailing}});
  EXPECT_FALSE(csv.said(warning)) << csv.messages();
  expect_one_way_fit(csv, YIELDS, batch_codes(), 6, "comma-separated");
}

// A NUL inside a label would cut the flat texts of the tables one label
// early, every later label a row off its values: a field that holds one is
// refused, naming the field and the record.
TEST(HostileJobs, ANulInsideALabelIsRefused) {
  std::string data = DYESTUFF;
  const std::size_t sixth = [&] {  // the start of record 6, the first of batch B
    std::size_t at = 0;
    for (int line = 0; line < 6; ++line) at = data.find('\n', at) + 1;
    return at;
  }();
  data.insert(sixth + 1, std::string(1, '\0') + "1");  // "B\01"
  HostileRun run(one_way(), {{"d.txt", data}});
  EXPECT_GT(run.status, 0) << run.messages();
  EXPECT_TRUE(run.said("field 1 of record 6 holds a NUL character")) << run.messages();
  EXPECT_FALSE(run.has("TABLE_VARCOMP"));
}

// A NUL handed in through the JSON of a job (written \u0000) would do the
// same to labels, identifiers and names: the job is refused with the place
// of the first one, and a string that merely spells the escape is fitted.
TEST(HostileJobs, ANulInsideAJsonTextIsRefused) {
  const std::string labels = R"("field_type": "vt_string_factor", "factor_labels": ["A", "B\u0000C", "C", "D", "E", "F"])";
  const struct {
    const char* what;
    std::string job;
    const char* message;
  } cases[] = {
      {"factor label", one_way(labels), "the text of dataset.variables[1].factor_labels[2] holds a NUL character"},
      {"member name", one_way(R"("field_type": "vt_string_factor")", R"({"name": "d.txt", "skip": 1})",
                              R"(, "options": {"ex\u0000tra": 1})"),
       "the member name at options.ex?tra holds a NUL character"},
      {"variable name", one_way().replace(one_way().find(R"("yield"})"), 8, R"("yi\u0000eld"})"),
       "the text of dataset.variables[2].name holds a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostileRun run(c.job, {{"d.txt", DYESTUFF}});
    EXPECT_EQ(run.status, 4) << run.messages();
    EXPECT_TRUE(run.said(c.message)) << run.messages();
    EXPECT_TRUE(run.said("labels, identifiers and names may not hold one")) << run.messages();
    EXPECT_FALSE(run.has("TABLE_VARCOMP"));
  }
  // A backslash followed by u0000 is six plain characters.
  HostileRun spelt(one_way(R"("field_type": "vt_string_factor", "factor_labels": ["A", "B\\u0000", "C", "D", "E", "F"])"),
                   {{"d.txt", DYESTUFF}});
  expect_one_way_fit(spelt, YIELDS, batch_codes(), 6, "escape spelt out");

  // The identifiers of the pedigree-inverse object likewise.
  void* h = nullptr;
  std::int32_t st = -77;
  cmiv_initialise(&st, &h, "AINV", 4);
  const std::string pedigree = R"({"id": ["c", "d\u0000x"], "male": ["a", "a"], "female": ["b", "c"]})";
  cmiv_input_info(&st, &h, pedigree.c_str(), static_cast<std::int32_t>(pedigree.size()));
  ASSERT_EQ(st, 0);
  cmiv_process(&st, &h, "", 0);
  EXPECT_EQ(st, 4);
  std::int32_t length = 0;
  cmiv_output_json(&st, &h, "ERROR_INFORMATION", 17, nullptr, &length);
  std::string errors(static_cast<std::size_t>(std::max(length, 1)), '\0');
  cmiv_output_json(&st, &h, "ERROR_INFORMATION", 17, errors.data(), &length);
  EXPECT_NE(errors.find("the text of id[2] holds a NUL character"), std::string::npos) << errors;
  std::int32_t size = 0;
  cmiv_output_json(&st, &h, "TABLE_AINV_A", 12, nullptr, &size);
  EXPECT_LE(size, 0);
  cmiv_cleanup(&h);
}

// Nested calls are read once each: a model term nested twelve deep is read
// at once (read again for every level around it, it would take hours).
TEST(HostileJobs, NestedCallsAreReadOnce) {
  std::string term = "batch";
  for (int d = 0; d < 12; ++d) term = "at(" + term + ")";
  std::string job = one_way();
  job.replace(job.find("\"random\": \"batch\""), 17, "\"random\": \"" + term + "\"");
  HostileRun run(job, {{"d.txt", DYESTUFF}});
  EXPECT_NE(run.status, -77);
  EXPECT_LT(run.status, 999) << run.messages();
}

// A routine nesting beyond what the routine-name stack keeps is a Warning
// among the messages; nothing is written to the console.
TEST(HostileJobs, DeepRoutineNestingIsAMessage) {
  std::string term = "batch";
  for (int d = 0; d < 200; ++d) term = "at(" + term + ")";
  std::string job = one_way();
  job.replace(job.find("\"random\": \"batch\""), 17, "\"random\": \"" + term + "\"");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  HostileRun run(job, {{"d.txt", DYESTUFF}});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(run.said("Internal Error: Stack issues in ERROR_HANDLER_TYPE:EST_ADD")) << run.messages().substr(0, 2000);
}

// User errors are refused with user-level messages (status 4, not the
// internal 999); misspelled members and the advised drop form are taken.
TEST(HostileJobs, UserErrorsGetUserMessages) {
  struct CASE {
    std::string what, job;
    FILES files;
    std::int32_t status;
    std::string message;
  };
  const FILES data = {{"d.txt", DYESTUFF}};
  std::string response = one_way(), fixed = one_way(), misspelled = one_way();
  response.replace(response.find("\"response\": \"yield\""), 19, "\"response\": \"\"");
  fixed.replace(fixed.find("\"fixed\": \"mu\""), 13, "\"fixed\": \"-1\"");
  misspelled.replace(misspelled.find("\"random\""), 8, "\"randm\": \"batch\", \"random\"");
  misspelled.replace(misspelled.find("\"skip\""), 6, "\"skp\": 1, \"skip\"");
  misspelled.insert(1, "\"optoins\": {}, ");
  const std::vector<CASE> cases = {
      {"$ in a data field", one_way(), {{"d.txt", "batch yield\nA$ 1545\n"}}, 4,
       "unexpected $ character in a line of d.txt, macro expansion is not available in this file"},
      {"empty response", response, data, 4, "the response part of the model holds no term"},
      {"fixed -1 alone", fixed, data, 4,
       "no term is left in the fixed part of the model once the dropped terms are taken out"},
      {"continue from nothing", one_way(R"("field_type": "vt_string_factor")", R"({"name": "d.txt", "skip": 1})",
                                        R"(, "options": {"continue": "nosuchrun"})"),
       data, 0,
       "unable to continue from nosuchrun.rsv: the parameter files of earlier runs are read only when the listing "
       "files are written (API option output_to_file); the fit starts from its initial values"},
      {"transformation target", one_way(R"("field_type": "vt_string_factor", "transformations": ["V100000000=1"])"),
       data, 4, "transformation 1 (=    (6)) on field V100000000 lies outside the record of 2 fields"},
      {"group", one_way(R"("field_type": "vt_string_factor", "group": 1000000000)"), data, 4,
       "invalid group size supplied for batch, supplied value = 1000000000"},
      {"misspelled members", misspelled, data, 0, "model.randm is an unknown key"},
      {"the advised drop form", one_way(R"("field_type": "vt_string_factor", "transformations": ["D *"])"), data, 0,
       "use the 'D *' directive to discard ONLY records containing the missing value and"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    HostileRun run(c.job, c.files);
    // (Jobs that go on to the fit are not failed; their status is that of
    // the fit's own messages.)
    if (c.status > 0) {
      EXPECT_EQ(run.status, c.status) << run.messages();
    } else {
      EXPECT_LE(run.status, 0) << run.messages();
    }
    EXPECT_TRUE(run.said(c.message)) << run.messages();
  }
}

// ---------------------------------------------------------------------------
// Memory: each case runs in a fresh process of this program under an
// address-space limit.

constexpr rlim_t MEMORY_LIMIT = 320u << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

struct MEMORY_CASE {
  const char* name;
  std::string job;
  std::string message;  // a message the run must give
};

// The data file of the long line, written by the parent (whose memory is not
// limited) and named after it.
std::string long_line_file(pid_t parent) { return "/tmp/mivern_hostile_long_line_" + std::to_string(parent) + ".txt"; }

std::vector<MEMORY_CASE> memory_cases(pid_t parent) {
  return {
      {"endless line", one_way(R"("field_type": "vt_string_factor")", R"({"name": "/dev/zero"})"),
       "maximum record length [4096 exceeded when reading batch"},
      {"endless line skipped", one_way(R"("field_type": "vt_string_factor")", R"({"name": "/dev/zero", "skip": 1})"),
       "unable to skip 1 lines in /dev/zero: line 1 holds a field longer than 4096 characters"},
      {"long line", one_way(R"("field_type": "vt_string_factor")", R"({"name": ")" + long_line_file(parent) + R"(", "skip": 1})"),
       "30 records retained of 30 read"},
      {"transformation target", one_way(R"("field_type": "vt_string_factor", "transformations": ["V100000000=1"])"),
       "on field V100000000 lies outside the record of 2 fields"},
      {"largest target", one_way(R"("field_type": "vt_string_factor", "transformations": ["V9223372036854775807=1"])"),
       "on field V9223372036854775807 lies outside the record of 2 fields"},
      {"group", one_way(R"("field_type": "vt_string_factor", "group": 1000000000)"),
       "invalid group size supplied for batch, supplied value = 1000000000"},
      {"label length", one_way(R"("field_type": "vt_string_factor", "label_length": 1000000000)"),
       "invalid label length supplied for batch, supplied value = 1000000000"},
  };
}

// The child: the case named by the environment, run in a folder of its own.
TEST(HostileMemoryChild, Run) {
  const char* name = std::getenv("MIVERN_HOSTILE_MEMORY_CASE");
  if (name == nullptr) GTEST_SKIP() << "run by HostileJobs.MemoryStaysBounded";
  for (const MEMORY_CASE& c : memory_cases(getppid())) {
    if (c.name != std::string(name)) continue;
    HostileRun run(c.job, {{"d.txt", DYESTUFF}});
    EXPECT_TRUE(run.said(c.message)) << run.messages().substr(0, 3000);
    return;
  }
  FAIL() << "no memory case " << name;
}

TEST(HostileJobs, MemoryStaysBounded) {
  // The long line: the first record followed by 100 million characters of
  // further fields, which the reader passes over.
  const std::string long_line = long_line_file(getpid());
  {
    std::ofstream out(long_line, std::ios::binary);
    const std::size_t first = DYESTUFF.find('\n', DYESTUFF.find('\n') + 1);
    out << DYESTUFF.substr(0, first);
    const std::string block(1 << 20, ' ');
    for (int k = 0; k < 100; ++k) out << block << (k % 10);
    out << DYESTUFF.substr(first);
  }
  for (const MEMORY_CASE& c : memory_cases(getpid())) {
    SCOPED_TRACE(c.name);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // (The address sanitizer maps far more address space than any limit
      // would allow: under it the cases run without one.)
      if (!ADDRESS_SANITIZER) {
        const rlimit limit{MEMORY_LIMIT, MEMORY_LIMIT};
        setrlimit(RLIMIT_AS, &limit);
      }
      setenv("MIVERN_HOSTILE_MEMORY_CASE", c.name, 1);
      setenv("OMP_NUM_THREADS", "1", 1);
      setenv("OPENBLAS_NUM_THREADS", "1", 1);
      execl("/proc/self/exe", "api_tests", "--gtest_filter=HostileMemoryChild.Run", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  std::filesystem::remove(long_line);
}

// ---------------------------------------------------------------------------
// Interrupts

// A deep pedigree: 10,000 identities after 100 founders, each with parents
// drawn from the 2,000 before it, so that forming their inbreeding takes
// some 2 * 10^7 steps (relationships within the band of 2,000, or ancestors
// walked), enough for the forming to tell the host of its progress.
std::string deep_pedigree() {
  std::string text = "id sire dam\n";
  std::uint32_t state = 2024;
  const auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 8; };
  for (int i = 1; i <= 10100; ++i) {
    if (i <= 100) {
      text += "A" + std::to_string(i) + " 0 0\n";
      continue;
    }
    const int low = std::max(1, i - 2000), span = i - low;
    const int sire = low + static_cast<int>(next() % static_cast<std::uint32_t>(span));
    const int dam = low + static_cast<int>(next() % static_cast<std::uint32_t>(span));
    text += "A" + std::to_string(i) + " A" + std::to_string(sire) + " A" + std::to_string(dam) + "\n";
  }
  return text;
}

// A request to abort reaches the forming of the pedigree's inverse, by the
// monitor's reply and by the abort file, and the job stops there: no pass
// of the fit is made.
TEST(HostileJobs, AnAbortStopsTheFormingOfAPedigreeInverse) {
  std::string records = "animal weight\n";
  for (int i = 10051; i <= 10100; ++i) records += "A" + std::to_string(i) + " " + std::to_string(200 + i % 37) + "\n";
  const std::string job = R"({"data_file": {"name": "records.txt", "skip": 1},
    "dataset": {"variables": [{"name": "animal", "field_type": "vt_string_factor", "is_pedigree_factor": true},
      {"name": "weight"}]},
    "pedigree_file": {"name": "ped.txt", "skip": 1},
    "model": {"response": "weight", "fixed": "mu", "random": "animal"}})";
  const FILES files = {{"records.txt", records}, {"ped.txt", deep_pedigree()}};
  {
    abort_when = "Forming A-inverse";
    HostileRun replied(job, files);
    abort_when.clear();
    EXPECT_GT(replied.status, 0) << replied.messages().substr(0, 3000);
    EXPECT_FALSE(replied.has("TABLE_VARCOMP"));
    EXPECT_EQ(replied.messages().find("\"trace\""), std::string::npos) << "a pass was made";
  }
  {
    FILES with_file = files;
    with_file.emplace_back("ABORTMIV.NOW", "");
    HostileRun signalled(job, with_file);
    EXPECT_GT(signalled.status, 0) << signalled.messages().substr(0, 3000);
    EXPECT_FALSE(signalled.has("TABLE_VARCOMP"));
    EXPECT_EQ(signalled.messages().find("\"trace\""), std::string::npos) << "a pass was made";
    EXPECT_FALSE(std::filesystem::exists("ABORTMIV.NOW"));
  }
}

// ---------------------------------------------------------------------------
// Thread limits

// A genomic relationship job of 400 genotypes and 600 markers: its products
// are large enough for the BLAS to split them among threads.
FILES marker_job_files() {
  std::uint32_t state = 77;
  const auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 8; };
  std::string markers = "ID";
  for (int m = 1; m <= 600; ++m) markers += " m" + std::to_string(m);
  markers += "\n";
  std::string records = "genotype yield\n";
  for (int g = 1; g <= 400; ++g) {
    markers += "G" + std::to_string(g);
    for (int m = 1; m <= 600; ++m) markers += " " + std::to_string(next() % 3);
    markers += "\n";
    for (int r = 0; r < 2; ++r)
      records += "G" + std::to_string(g) + " " + std::to_string(10.0 + static_cast<double>(next() % 1000) / 250.0) + "\n";
  }
  return {{"yield.txt", records}, {"genotypes.grr", markers}};
}

const char* const MARKER_JOB = R"({"data_file": {"name": "yield.txt", "skip": 1},
  "dataset": {"variables": [{"name": "genotype", "field_type": "vt_string_factor", "number_of_levels": 400},
    {"name": "yield"}]},
  "marker_file": {"name": "genotypes.grr", "gidname": "genotype"},
  "options": {"maximum_number_of_threads": 4},
  "model": {"response": "yield", "fixed": "mu",
    "random": {"terms": [{"name": "giv", "arguments": ["genotype", 1], "already_processed": true}]}}})";

// The child: the marker job, run under the thread limit its parent set.
TEST(ThreadLimitChild, Run) {
  if (std::getenv("MIVERN_THREAD_LIMIT_CHILD") == nullptr) GTEST_SKIP() << "run by HostileJobs.AThreadLimitBelowTheThreadsAskedFor";
  HostileRun run(MARKER_JOB, marker_job_files());
  EXPECT_LE(run.worst(), 0) << run.messages().substr(0, 3000);
  EXPECT_TRUE(run.has("TABLE_VARCOMP")) << run.messages().substr(0, 3000);
  EXPECT_TRUE(std::isfinite(run.real_scalar("SCALAR_LOGLIK")));
}

// A process whose OpenMP thread limit is below the threads a job asks for
// (OMP_THREAD_LIMIT=1, four threads asked for, the processors' count the
// runtime's default) fits the job on the threads the limit allows: the
// threaded BLAS is never told of threads the runtime will not start, for it
// would wait for them forever.
TEST(HostileJobs, AThreadLimitBelowTheThreadsAskedFor) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("MIVERN_THREAD_LIMIT_CHILD", "1", 1);
    setenv("OMP_THREAD_LIMIT", "1", 1);
    unsetenv("OMP_NUM_THREADS");
    unsetenv("OPENBLAS_NUM_THREADS");
    execl("/proc/self/exe", "api_tests", "--gtest_filter=ThreadLimitChild.Run", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The job takes well under a second; a child still running after two
  // minutes waits for threads that never come.
  int status = 0;
  bool ended = false;
  for (int tenth = 0; tenth < 1200 && !ended; ++tenth) {
    const pid_t r = waitpid(child, &status, WNOHANG);
    ASSERT_GE(r, 0);
    if (r == child) ended = true;
    else usleep(100000);
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the job did not end under OMP_THREAD_LIMIT=1";
  }
  EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------------------
// Files

// A link planted under the name of a listing is not followed: the file it
// points at stays as it was, the listing is not written and the warning says
// why; the fit goes on.
TEST(HostileJobs, AListingNameHeldByALinkIsNotWrittenThrough) {
  std::string job = one_way(R"("field_type": "vt_string_factor")", R"({"name": "d.txt", "skip": 1, "print": 1})");
  job.insert(1, R"("api_options": {"tmp_file_root": "job"}, )");
  HostileRun run(job, {{"d.txt", DYESTUFF}, {"victim.txt", "keep me\n"}});
  ASSERT_TRUE(std::filesystem::exists("job.mip")) << run.messages();
  std::filesystem::remove("job.mip");
  std::filesystem::create_symlink("victim.txt", "job.mip");
  run.run(job);
  EXPECT_EQ(run.file("victim.txt"), "keep me\n");
  EXPECT_TRUE(std::filesystem::is_symlink("job.mip"));
  EXPECT_TRUE(run.said("not writing the transformed data to file as the file job.mip cannot be written"))
      << run.messages();
  expect_one_way_fit(run, YIELDS, batch_codes(), 6, "listing refused");
}

// The size limit of the files of the child below: a disk that is full after
// 3000 bytes of any file.
constexpr rlim_t FILE_SIZE_LIMIT = 3000;

// The data of the child, written by the parent (whose files are not limited)
// and named after it: twenty copies of the records.
std::string file_size_data(pid_t parent) { return "/tmp/mivern_hostile_file_size_" + std::to_string(parent) + ".txt"; }

// The child: the job of the parent's test under the file-size limit.  The
// transformed-data listing outgrows the limit: it is removed and named in an
// error, the call fails, and every file the job leaves is whole (none stops
// at the limit).
TEST(HostileFileSizeChild, Run) {
  if (std::getenv("MIVERN_HOSTILE_FILE_SIZE") == nullptr) GTEST_SKIP() << "run by HostileJobs.AFullDiskIsAnError";
  std::string job = one_way(R"("field_type": "vt_string_factor")",
                            R"({"name": ")" + file_size_data(getppid()) + R"(", "skip": 1, "print": 1})");
  job.insert(1, R"("api_options": {"tmp_file_root": "job"}, )");
  HostileRun run(job);
  EXPECT_GT(run.status, 0) << run.messages().substr(0, 3000);
  EXPECT_TRUE(run.said("unable to write file job.mip whole")) << run.messages().substr(0, 3000);
  EXPECT_FALSE(std::filesystem::exists("job.mip"));
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    if (entry.is_regular_file()) {
      EXPECT_LT(entry.file_size(), FILE_SIZE_LIMIT) << entry.path() << " was left cut";
    }
  }
}

TEST(HostileJobs, AFullDiskIsAnError) {
  const std::string data = file_size_data(getpid());
  {
    std::ofstream out(data, std::ios::binary);
    out << "batch yield\n";
    for (int copy = 0; copy < 20; ++copy) out << DYESTUFF.substr(DYESTUFF.find('\n') + 1);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A write beyond the limit fails rather than ending the process, as a
    // write to a full disk does.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{FILE_SIZE_LIMIT, FILE_SIZE_LIMIT};
    setrlimit(RLIMIT_FSIZE, &limit);
    setenv("MIVERN_HOSTILE_FILE_SIZE", "1", 1);
    setenv("OMP_NUM_THREADS", "1", 1);
    execl("/proc/self/exe", "api_tests", "--gtest_filter=HostileFileSizeChild.Run", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::filesystem::remove(data);
}

// ---------------------------------------------------------------------------
// Allocation failures

const std::string TEXT_JOB =
    R"({"data_file": {"name": "d.txt", "skip": 1, "print": 1},
        "dataset": {"variables": [{"name": "batch", "field_type": "vt_string_factor", "factor_labels": ["A", "B"]},
                                  {"name": "yield", "transformations": ["/100"]}]},
        "model": {"response": "yield", "fixed": "mu", "random": "batch"}})";
const std::string MATRIX_JOB = R"({"model": {"response": "yield", "fixed": "mu", "random": "batch"}})";

MATRIX dyestuff_matrix() {
  MATRIX m{R"({"name": "d", "number_of_observations": 30, "storage_order": "so_column_major", "variables": [)"
           R"({"name": "batch", "field_type": "vt_integer_factor"}, {"name": "yield"}]})",
           {}, 30};
  for (std::size_t r = 0; r < YIELDS.size(); ++r) m.values.push_back(static_cast<double>(10 + r / 5));
  m.values.insert(m.values.end(), YIELDS.begin(), YIELDS.end());
  return m;
}

// Every allocation point of a whole job, one at a time: the failure is
// reported by a call's status, or was absorbed without changing the fit
// (the routine-name stack of a message, for one, gives up quietly).
void inject_everywhere(const std::string& job, const FILES& files, const MATRIX* matrix) {
  HostileRun run(job, files, matrix);
  ASSERT_LE(run.worst(), 0) << run.json("ERROR_INFORMATION");
  const std::vector<wp> clean = run.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(clean.size(), 2u);
  i8 points = 0;
  for (std::int64_t n = 1;; ++n) {
    inject_allocation_failure(n);
    run.run(job);
    const bool fired = allocation_failure_countdown() == 0;
    inject_allocation_failure(0);
    if (!fired) break;
    ++points;
    if (run.worst() > 0) continue;
    const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
    ASSERT_EQ(sigma.size(), clean.size()) << "allocation " << n << " failed silently";
    for (std::size_t k = 0; k < sigma.size(); ++k) EXPECT_EQ(sigma[k], clean[k]) << "allocation " << n;
  }
  EXPECT_GT(points, 100);
}

TEST(HostileJobs, AnAllocationFailureAnywhereInAWholeJobIsReportedOrHarmless) {
  inject_everywhere(TEXT_JOB, {{"d.txt", DYESTUFF}}, nullptr);
  const MATRIX m = dyestuff_matrix();
  inject_everywhere(MATRIX_JOB, {}, &m);
}

}  // namespace
}  // namespace miv::testref
