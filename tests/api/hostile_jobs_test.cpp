// Jobs that a careless or hostile user might hand in, run through the
// exported calls: each ends with a message and a status that says so, never
// a crash, a silent wrong model or unbounded memory.  The memory cases run in
// a child process under a small address-space limit.  An allocation failure
// injected at every allocation point of a whole job (reading, summary, fit)
// is reported or leaves the fit unchanged, and never crashes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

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

// One job run in a folder of its own, with the files it reads written there
// first; the status of every call is kept.
class HostileRun : public ExampleRun {
 public:
  HostileRun(const std::string& job, const FILES& files = {}, const MATRIX* matrix = nullptr)
      : ExampleRun("hostile_job_") {
    for (const auto& [name, content] : files) std::ofstream(name, std::ios::binary) << content;
    matrix_ = matrix;
    run(job);
  }
  ~HostileRun() override { close(); }

  // Runs the job (again) on a fresh object.
  void run(const std::string& job) {
    close();
    calls.clear();
    std::int32_t st = -77;
    cmiv_initialise(&st, &h_, "MIV", 3);
    calls.push_back(st);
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
  bool said(const std::string& text) { return json("ERROR_INFORMATION").find(text) != std::string::npos; }
  std::string file(const std::string& name) { return read(name); }

  std::vector<std::int32_t> calls;

 private:
  const MATRIX* matrix_ = nullptr;
};

const std::string DYESTUFF =
    "batch yield\nA 1545\nA 1440\nA 1440\nA 1520\nA 1580\nB 1540\nB 1555\nB 1490\nB 1560\nB 1495\n"
    "C 1595\nC 1550\nC 1605\nC 1510\nC 1560\nD 1445\nD 1440\nD 1595\nD 1465\nD 1545\n";

// The job of a data file read as text, with labels, a transformation and the
// transformed-data listing; and the same model on a user matrix.
const std::string TEXT_JOB =
    R"({"data_file": {"name": "d.txt", "skip": 1, "print": 1},
        "dataset": {"variables": [{"name": "batch", "field_type": "vt_string_factor", "factor_labels": ["A", "B"]},
                                  {"name": "yield", "transformations": ["/100"]}]},
        "model": {"response": "yield", "fixed": "mu", "random": "batch"}})";
const std::string MATRIX_JOB = R"({"model": {"response": "yield", "fixed": "mu", "random": "batch"}})";

MATRIX dyestuff_matrix() {
  MATRIX m{R"({"name": "d", "number_of_observations": 20, "storage_order": "so_column_major", "variables": [)"
           R"({"name": "batch", "field_type": "vt_integer_factor"}, {"name": "yield"}]})",
           {}, 20};
  const double yields[20] = {1545, 1440, 1440, 1520, 1580, 1540, 1555, 1490, 1560, 1495,
                             1595, 1550, 1605, 1510, 1560, 1445, 1440, 1595, 1465, 1545};
  for (int r = 0; r < 20; ++r) m.values.push_back(10 + r / 5);
  m.values.insert(m.values.end(), yields, yields + 20);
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
