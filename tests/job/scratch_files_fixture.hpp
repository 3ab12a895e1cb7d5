// A scratch folder of its own for each test, removed afterwards, with a
// helper that writes a small text file into it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace miv::job_test {

class SCRATCH_FILES : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("miv_scratch_" + std::to_string(::getpid()) + "_" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "_" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Writes `body` to the file `name` of the folder; its path.
  std::string file(const std::string& name, const std::string& body) {
    const std::filesystem::path p = dir / name;
    std::ofstream(p) << body;
    return p.string();
  }
};

}  // namespace miv::job_test
