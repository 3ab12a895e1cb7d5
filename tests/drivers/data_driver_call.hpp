// One processing call of a job as the interface makes it: the job text
// standardised, then the driver, run in a temporary folder that holds the
// job's data file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../core/fileio/test_files.hpp"
#include "../job/job_test_support.hpp"
#include "drivers/data_driver.hpp"
#include "job/standardise/standardise_job.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "run/communication_type.hpp"
#include "run/core_data_type.hpp"

namespace miv::testdriver {

struct CALL {
  testing_files::TempDir dir;
  std::filesystem::path previous = std::filesystem::current_path();
  ERROR_HANDLER eh;
  COMMUNICATION ct = job_test::model_settings();
  CORE_DATA cd;
  OUTPUT_TABLE_STORE store;
  std::string root = "run";
  std::string position = "XXXX";

  CALL() {
    CDT_INITIALISE(cd, eh);
    std::filesystem::current_path(dir.path());
  }
  ~CALL() { std::filesystem::current_path(previous); }
  CALL(const CALL&) = delete;
  CALL& operator=(const CALL&) = delete;

  // Runs the job; standardise false hands the text to the driver as it is.
  void run(const std::string& job, bool standardise = true) {
    job_test::DOC doc(job);
    if (standardise) API_STANDARDISE_AND_EXPAND_JSON(eh, ct, doc.json, doc.top(), true);
    ASSERT_FALSE(eh.terminate) << job_test::messages(eh).front();
    AIDATA_BODY(eh, ct, doc.json, doc.top(), cd, store, true, "", "Thu Dec 17 05:00:00 2026", root, "run", position,
                "XXXX", 420, 1, 0, "");
  }
};

}  // namespace miv::testdriver
