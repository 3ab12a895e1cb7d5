// Capturing what a routine writes to a listing unit, and reading whole files,
// for tests that compare listings byte for byte.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "core/base/kinds.hpp"
#include "core/fileio/units.hpp"

namespace miv::testunit {

// Runs the body in a fresh working directory of its own, removed afterwards.
struct InTempDir {
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::path dir;
  explicit InTempDir(const std::string& stem = "mivern_pvs_") {
    dir = std::filesystem::temp_directory_path() / (stem + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
  }
  ~InTempDir() {
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
};

// The whole text of a file, byte for byte; empty when there is none.
inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The whole text `body` writes to `unit`, connected for it to a file of its own.
inline std::string unit_text(i4 unit, const std::function<void()>& body) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("mivern_golden_" + std::to_string(::getpid()) + "_" + std::to_string(unit));
  if (UNIT_OPEN(unit, {.file = file.string(), .status = "replace"}) != IOSTAT_OK) return "(unit not opened)";
  body();
  UNIT_CLOSE(unit);
  std::string text = file_text(file.string());
  std::filesystem::remove(file);
  return text;
}

}  // namespace miv::testunit
