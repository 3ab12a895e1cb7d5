// A scratch folder per test with writers for the text and binary forms of
// relationship-matrix files (binary records framed by their 4-byte length
// before and after), and a look at the messages a call recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/base/ftext.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv::relmat_test {

// The working directory moved for a test, restored afterwards.
struct IN_FOLDER {
  std::filesystem::path old = std::filesystem::current_path();
  explicit IN_FOLDER(const std::filesystem::path& p) { std::filesystem::current_path(p); }
  ~IN_FOLDER() { std::filesystem::current_path(old); }
};

class MATRIX_FILES : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("miv_gmat_" + std::to_string(::getpid()) + "_" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "_" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  ERROR_HANDLER eh;
  void SetUp() override {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    fresh();
  }
  // A new handler whose block begins with the note the request writes first
  // (continuation lines follow a message).
  void fresh() {
    eh = ERROR_HANDLER{};
    EHT_ADD_MESSAGE(eh, {.message = LEAD, .etype = ETYPE_NOTE});
  }
  static constexpr const char* LEAD = "GRM 1: the entry";
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string path(const std::string& name) const { return (dir / name).string(); }

  std::string text(const std::string& name, const std::string& body) {
    std::ofstream(path(name), std::ios::binary) << body;
    return path(name);
  }

  // One framed record holding the bytes of `parts` one after the other.
  static void record(std::ofstream& out, const std::vector<char>& payload) {
    const auto n = static_cast<std::int32_t>(payload.size());
    out.write(reinterpret_cast<const char*>(&n), 4);
    out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
    out.write(reinterpret_cast<const char*>(&n), 4);
  }
  template <class T>
  static void put(std::vector<char>& payload, T v) {
    const auto at = payload.size();
    payload.resize(at + sizeof(T));
    std::memcpy(payload.data() + at, &v, sizeof(T));
  }

  // The lower triangle by rows (packed) as binary records: header 0 none,
  // 1 short, 2 full (groups as the integer).
  template <class REAL>
  std::string binary(const std::string& name, const std::vector<double>& packed, int n, int header,
                     double log_det = 0.0, std::int64_t groups = 0) {
    std::ofstream out(path(name), std::ios::binary);
    int first_row = 1;
    if (header > 0) {
      std::vector<char> p;
      put<REAL>(p, static_cast<REAL>(packed[0]));
      put<REAL>(p, static_cast<REAL>(log_det));
      if (header == 2) put<std::int64_t>(p, groups);
      record(out, p);
      first_row = 2;
    }
    for (int i = first_row; i <= n; ++i) {
      std::vector<char> p;
      for (int k = 1; k <= i; ++k) put<REAL>(p, static_cast<REAL>(packed[static_cast<std::size_t>(i * (i - 1) / 2 + k - 1)]));
      record(out, p);
    }
    return path(name);
  }

  // The text of every message after the lead note, type and text, one per line.
  std::string messages() const {
    std::string s;
    for (i8 k = 2; k <= eh.n_messages; ++k)
      s += std::to_string(eh.message(k).etype) + " " + trim(eh.message(k).message) + "\n";
    return s;
  }
  bool has(const std::string& text, i8 etype = 0) const {
    for (i8 k = 1; k <= eh.n_messages; ++k)
      if (trim(eh.message(k).message) == text && (etype == 0 || eh.message(k).etype == etype)) return true;
    return false;
  }
  i8 count_containing(const std::string& part) const {
    i8 c = 0;
    for (i8 k = 1; k <= eh.n_messages; ++k) c += eh.message(k).message.find(part) != std::string::npos;
    return c;
  }
};

}  // namespace miv::relmat_test
