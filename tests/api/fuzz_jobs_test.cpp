// Random model formulas and pedigrees handed to the exported calls: every
// model function of the catalogue called with arguments of each kind and
// sign, and pedigrees with zero and missing identifiers, genetic groups,
// identities that are their own parents and parents that descend from their
// progeny.  Each job must end with a status and its messages, never with a
// crash or a hang.  The jobs come from a fixed seed, so that a failure can
// be run again; they run in batches in child processes (the program run
// again on the batch alone), so that a crash is seen as a signal and the
// job that caused it is the last one the child wrote to its error output.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "../support/example_data.hpp"
#include "../support/example_run.hpp"
#include "job/model_functions/model_function_catalogue.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

// A linear congruential stream: the same jobs on every run and platform.
class STREAM {
 public:
  explicit STREAM(std::uint64_t seed) : state_(seed) {}
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  template <class T>
  const T& pick(const std::vector<T>& from) {
    return from[next() % from.size()];
  }

 private:
  std::uint64_t state_;
};

// One job: what the child runs, and how it is shown when it fails.
struct FUZZ_JOB {
  bool pedigree_object = false;  // the pedigree-inverse object, else a model
  std::string job;
  std::vector<std::pair<std::string, std::string>> files;
};

// ---------------------------------------------------------------------------
// Model formulas on the split-plot data

// An argument of a model function: a variable of each kind (1-to-n, coded
// and labelled factors, covariate, response), a name that is no variable,
// integers and reals of each sign and size, a text, a nested call and
// nothing at all.
std::string argument(STREAM& s) {
  static const std::vector<std::string> pool = {
      "block", "plot", "variety", "nitrogen", "yield", "zz", "0", "1", "2", "3", "-1", "-2", "-7", "1000",
      "9223372036854775807", "-9223372036854775808", "0.5", "-0.5", "1e300", "-1e-300", "1e-320", "\\\"a\\\"",
      "lin(nitrogen)", "at(variety)", "ar1(plot)", "pol(nitrogen,-1)", "",  "variety:block", "-block"};
  return s.pick(pool);
}

std::string model_call(STREAM& s, int k) {
  std::string call = std::string(MODEL_FUNCTION_NAME(k)) + "(";
  const int n = static_cast<int>(s.next() % 4);  // 0 ... 3 arguments
  for (int a = 0; a < n; ++a) call += (a > 0 ? "," : "") + argument(s);
  return call + ")";
}

std::vector<FUZZ_JOB> formula_jobs() {
  STREAM s(20260254);
  const std::string data = std::string(MIVERN_SOURCE_DIR) + "/examples/split_plot/split_plot.txt";
  std::vector<FUZZ_JOB> jobs;
  // Every function of the catalogue twice in the fixed and twice in the
  // random part, with arguments drawn afresh each time.
  for (int k = 1; k <= MODEL_FUNCTION_COUNT; ++k)
    for (const bool fixed : {true, false, true, false}) {
      const std::string call = model_call(s, k);
      const std::string f = fixed ? "mu + " + call : "mu + variety";
      const std::string r = fixed ? "block" : call + (s.next() % 2 ? " + block" : "");
      jobs.push_back({false,
                      R"({"data_file": {"name": ")" + data + R"(", "skip": 1}, )" + split_plot_dataset() +
                          R"(, "model": {"response": "yield", "fixed": ")" + f + R"(", "random": ")" + r +
                          R"("}})",
                      {}});
    }
  return jobs;
}

// ---------------------------------------------------------------------------
// Pedigrees

// A pedigree of a few lines: identities and parents drawn from a small pool
// that holds the unknown codes, the identity itself (its own parent), later
// identities (a cycle when they name it back), repeats and empty texts.
std::vector<FUZZ_JOB> pedigree_jobs() {
  STREAM s(4402);
  const std::vector<std::string> names = {"A", "B", "C", "D", "E", "G1", "G2", "0", "00", "-", "*", "0.0", "A"};
  std::vector<FUZZ_JOB> jobs;
  for (int j = 0; j < 100; ++j) {
    const int lines = 2 + static_cast<int>(s.next() % 8);
    std::vector<std::string> id, sire, dam;
    for (int i = 0; i < lines; ++i) {
      id.push_back(s.next() % 4 == 0 ? s.pick(names) : "I" + std::to_string(i));
      const auto parent = [&] {
        switch (s.next() % 6) {
          case 0: return std::string("0");
          case 1: return id.back();                                 // itself
          case 2: return "I" + std::to_string(s.next() % lines);   // earlier, later or itself
          default: return s.pick(names);
        }
      };
      sire.push_back(parent());
      dam.push_back(parent());
    }
    const int groups = static_cast<int>(s.next() % 4);
    // Through the pedigree-inverse object, with its options.
    std::string json = "{\"id\": [", male = "], \"male\": [", female = "], \"female\": [";
    for (int i = 0; i < lines; ++i) {
      const std::string c = i > 0 ? ", " : "";
      json += c + "\"" + id[static_cast<std::size_t>(i)] + "\"";
      male += c + "\"" + sire[static_cast<std::size_t>(i)] + "\"";
      female += c + "\"" + dam[static_cast<std::size_t>(i)] + "\"";
    }
    const std::vector<std::string> options = {"", R"(, "psort": true)", R"(, "selfing": 0.5)", R"(, "inbreed": 1)",
                                              R"(, "mgs": 1)", R"(, "groupoffset": 0.1)"};
    json += male + female + "], \"groups\": " + std::to_string(groups) + s.pick(options) + "}";
    jobs.push_back({true, json, {}});

    // Through a model job that reads it as a pedigree file, with data on
    // some of its identities.
    std::string file = "id sire dam\n", records = "animal y\n";
    for (int i = 0; i < lines; ++i)
      file += id[static_cast<std::size_t>(i)] + " " + sire[static_cast<std::size_t>(i)] + " " +
              dam[static_cast<std::size_t>(i)] + "\n";
    for (int r = 0; r < 12; ++r)
      records += s.pick(id) + " " + std::to_string(10 + static_cast<int>(s.next() % 100) / 10.0) + "\n";
    const std::vector<std::string> methods = {"", R"(, "sort": true)", R"(, "method": 4)", R"(, "inbred": true)",
                                              R"(, "make": true)"};
    jobs.push_back({false,
                    R"({"data_file": {"name": "records.txt", "skip": 1},
    "dataset": {"variables": [{"name": "animal", "field_type": "vt_string_factor", "is_pedigree_factor": true},
      {"name": "y"}]},
    "pedigree_file": {"name": "ped.txt", "skip": 1, "group": )" +
                        std::to_string(groups) + s.pick(methods) + R"(},
    "model": {"response": "y", "fixed": "mu", "random": "animal"}})",
                    {{"records.txt", records}, {"ped.txt", file}}});
  }
  return jobs;
}

std::vector<FUZZ_JOB> all_jobs() {
  std::vector<FUZZ_JOB> jobs = formula_jobs();
  for (FUZZ_JOB& j : pedigree_jobs()) jobs.push_back(std::move(j));
  return jobs;
}

// The statuses an exported call may give: 0, or a message type with its
// sign (6 is the type of the messages printed without a label).
bool is_status(std::int32_t s) {
  const std::int32_t a = s < 0 ? -s : s;
  return a <= 6 || a == 999;
}

// Runs one job and checks that it ended with a status (and with its
// messages when it stopped).
void run_job(const FUZZ_JOB& j) {
  if (!j.pedigree_object) {
    TextJobRun run(j.job, j.files);
    EXPECT_TRUE(is_status(run.status)) << run.status;
    if (run.status > 0) {
      EXPECT_NE(run.json("ERROR_INFORMATION").find(R"("terminate": true)"), std::string::npos)
          << run.json("ERROR_INFORMATION");
    }
    return;
  }
  void* h = nullptr;
  std::int32_t st = -77;
  cmiv_initialise(&st, &h, "AINV", 4);
  ASSERT_EQ(st, 0);
  cmiv_input_info(&st, &h, j.job.c_str(), static_cast<std::int32_t>(j.job.size()));
  EXPECT_EQ(st, 0);
  cmiv_process(&st, &h, "", 0);
  EXPECT_TRUE(is_status(st)) << st;
  if (st > 0) {
    std::int32_t length = 0, s2 = 0;
    cmiv_output_json(&s2, &h, "ERROR_INFORMATION", 17, nullptr, &length);
    EXPECT_GT(length, 0) << "a pedigree refused without a message";
  }
  cmiv_cleanup(&h);
}

constexpr std::size_t BATCH = 20;

// The child: the batch named by the environment.
TEST(FuzzJobsChild, Run) {
  const char* batch = std::getenv("MIVERN_FUZZ_BATCH");
  if (batch == nullptr) GTEST_SKIP() << "run by FuzzJobs.EveryJobEndsWithAStatus";
  const std::vector<FUZZ_JOB> jobs = all_jobs();
  const std::size_t first = std::strtoul(batch, nullptr, 10) * BATCH;
  for (std::size_t k = first; k < jobs.size() && k < first + BATCH; ++k) {
    std::cerr << "fuzz job " << k << ": " << jobs[k].job << "\n";
    for (const auto& [name, content] : jobs[k].files) std::cerr << "  file " << name << ":\n" << content;
    SCOPED_TRACE("fuzz job " + std::to_string(k));
    run_job(jobs[k]);
  }
}

TEST(FuzzJobs, EveryJobEndsWithAStatus) {
  const std::size_t count = all_jobs().size();
  ASSERT_GT(count, 4u * MODEL_FUNCTION_COUNT);
  for (std::size_t b = 0; b * BATCH < count; ++b) {
    SCOPED_TRACE("batch " + std::to_string(b));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("MIVERN_FUZZ_BATCH", std::to_string(b).c_str(), 1);
      setenv("OMP_NUM_THREADS", "1", 1);
      setenv("OPENBLAS_NUM_THREADS", "1", 1);
      alarm(240);  // a job that hangs ends the child with SIGALRM
      execl("/proc/self/exe", "api_tests", "--gtest_filter=FuzzJobsChild.Run", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                   << " (the job that caused it is the last one the child wrote)";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  }
}

}  // namespace
}  // namespace miv::testref
