// A pedigree sort run in a folder of its own: the pedigree (and trim) files
// written from texts, the pedigree node parsed from JSON, the sorted file
// and the messages read back.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/errors/error_handler_type.hpp"
#include "core/fileio/units.hpp"
#include "json/json_core.hpp"
#include "relmat/pedigree_file/pedigree_file_sort.hpp"

namespace miv::pedigree_testing {

// The texts of the handler's messages of the given types, in order.
inline std::vector<std::string> message_texts(const ERROR_HANDLER& eh, std::initializer_list<i8> types) {
  std::vector<std::string> out;
  for (i8 i = 1; i <= eh.n_messages; ++i)
    for (const i8 t : types)
      if (eh.message(i).etype == t) out.push_back(eh.message(i).message);
  return out;
}

class PedigreeSortRun {
 public:
  PedigreeSortRun(const std::string& file, const std::string& pedigree) : file_(file) {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("miv_pedsort_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    write(file, pedigree);
  }
  ~PedigreeSortRun() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string path(const std::string& file) const { return (dir_ / file).string(); }
  void write(const std::string& file, const std::string& text) const { std::ofstream(path(file)) << text; }

  // Runs the sort; `pedigree_json` is the pedigree node, in which "@" before
  // a file name stands for this run's folder.
  void sort(const PEDIGREE_SORT_OPTIONS& options, std::string pedigree_json = "{}") {
    for (std::size_t at = pedigree_json.find('@'); at != std::string::npos; at = pedigree_json.find('@', at))
      pedigree_json.replace(at, 1, dir_.string() + "/");
    root_ = json_.parse(pedigree_json);
    ASSERT_NE(root_, nullptr) << pedigree_json;
    AIPSRT(eh, json_, root_.get(), path(file_), sorted_name, options);
  }

  std::vector<std::string> sorted_lines() const {
    std::vector<std::string> out;
    std::ifstream in(sorted_name);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  // The texts of the messages of the given types, in order.
  std::vector<std::string> messages(std::initializer_list<i8> types) const { return message_texts(eh, types); }

  // No file of the run's folder is connected to a unit.
  bool files_closed() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      UNIT_INQUIRY q;
      if (UNIT_INQUIRE_FILE(entry.path().string(), q) != 0 || q.unit != -1) return false;
    }
    return true;
  }

  ERROR_HANDLER eh;
  std::string sorted_name;

 private:
  std::filesystem::path dir_;
  std::string file_;
  JSON_CORE json_;
  JSON_OWNED root_;
};

}  // namespace miv::pedigree_testing
