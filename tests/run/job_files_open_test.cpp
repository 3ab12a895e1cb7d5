/*
 * Runs AIOPEN against real files in a temporary folder. The fixture's open() parses the options
 * text and returns the root as AIOPEN leaves it: the path root of the output on success, the given
 * root on failure. The settings yvar and rename, held in cd, decide what is added to the root, and
 * the four listing files .miv, .vvp, .veo and .res are named from the result. The units are fixed
 * numbers shared by all tests, so they are closed after each one.
 */
#include "run/job_files_open.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run/communication_type.hpp"
#include "run/core_data_type.hpp"
#include "core/fileio/units.hpp"

namespace miv {
namespace {

namespace fs = std::filesystem;

// Runs each test in a fresh folder of its own, closing the listing units
// afterwards.
class ListingFiles : public ::testing::Test {
 protected:
  // home is the working folder found at the start. The tests use relative names, so the process
  // works inside dir until TearDown.
  fs::path home, dir;
  ERROR_HANDLER eh;
  JSON_CORE json;
  COMMUNICATION ct;
  CORE_DATA cd;
  // A member, so that the parsed options outlive the call of AIOPEN that is handed options.get().
  JSON_OWNED options;

  void SetUp() override {
    home = fs::current_path();
    // The process number and the test name keep runs side by side apart. The folder is emptied
    // first because process numbers come round again.
    dir = fs::temp_directory_path() / ("miv_aiopen_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    CT_INITIALISE(ct, false);
    ct.OUTPUT_TO_FILE = true;
    CDT_INITIALISE(cd, eh);
  }
  void TearDown() override {
    close_units();
    // Leaves dir before removing it; otherwise the process would stand in a folder that is gone,
    // and current_path() in the next SetUp could fail.
    fs::current_path(home);
    fs::remove_all(dir);
  }
  static void close_units() {
    for (const i4 u : {UNIT_LISTING, UNIT_VVP, UNIT_VEO, UNIT_RES}) {
      // A test may have opened none of the units, or closed them itself, so each is asked first.
      if (UNIT_IS_OPEN(u)) UNIT_CLOSE(u);
    }
  }
  // AIOPEN on the root with the options object text (empty: no options).
  std::string open(const std::string& root, const std::string& opts = "", const std::string& part_id = "",
                   bool append = false) {
    options = opts.empty() ? JSON_OWNED() : json.parse(opts);
    std::string file_root = root;
    AIOPEN(eh, ct, json, options.get(), part_id, file_root, append, cd);
    return file_root;
  }
  // Lists the files in the order of all_four, so that the two results compare directly and a
  // mismatch shows which file is missing.
  static std::vector<std::string> listing_files(const std::string& path_root) {
    std::vector<std::string> present;
    for (const char* e : {".miv", ".vvp", ".veo", ".res"}) {
      if (fs::exists(path_root + e)) present.push_back(path_root + e);
    }
    return present;
  }
  static std::vector<std::string> all_four(const std::string& path_root) {
    return {path_root + ".miv", path_root + ".vvp", path_root + ".veo", path_root + ".res"};
  }
  static std::string contents(const std::string& name) {
    std::ifstream f(name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Every file below the test folder.
  std::vector<std::string> files_made() const {
    std::vector<std::string> f;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file()) f.push_back(fs::relative(e.path(), dir).string());
    }
    // Directory iteration has no set order.
    std::sort(f.begin(), f.end());
    return f;
  }
};

TEST_F(ListingFiles, RootFolderAndSuffixes) {
  struct CASE {
    const char* root;
    const char* options;
    // A yvar above 0 is added to the root, as in model2 or model_100, and part_id follows it: 7
    // and B give model7B. With rename 0 the part_id is left out, and a blank one adds nothing.
    i8 yvar, rename;
    const char* part_id;
    const char* folder_to_make;
    // path_root is what AIOPEN gives back and names the files from. file_root leaves out the
    // outfolder but keeps a folder that stands in the root itself, as in runs/model. An empty or
    // blank outfolder means a folder named after the root, hence model/model.
    const char* path_root;
    const char* file_root;
  };
  const CASE cases[] = {
      {"runs/model.json", "", 0, 1, "", "runs", "runs/model", "runs/model"},
      {"model", R"({"outfolder":"out"})", 0, 1, "", "out", "out/model", "model"},
      {"model", R"({"outfolder":"out/"})", 0, 1, "", "out", "out/model", "model"},
      {"model", R"({"outfolder":""})", 0, 1, "", "model", "model/model", "model"},
      {"model", R"({"outfolder":"  "})", 2, 1, "", "model", "model/model2", "model2"},
      {"model", "", 2, 1, "", "", "model2", "model2"},
      {"model", "", 100, 1, "", "", "model_100", "model_100"},
      {"model.as", "", 0, 1, "B", "", "modelB", "modelB"},
      {"model", "", 7, 1, "B", "", "model7B", "model7B"},
      {"model", "", 0, 1, "  ", "", "model", "model"},
      {"model", "", 0, 0, "B", "", "model", "model"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " " + c.options + " yvar " + std::to_string(c.yvar));
    ERROR_HANDLER h;
    // A new handler for each case, so that an earlier message cannot fail a later one.
    eh = h;
    CDT_INITIALISE(cd, eh, false);
    cd.settings.yvar = c.yvar;
    cd.settings.rename = c.rename;
    // AIOPEN does not make folders, so the case has to.
    if (*c.folder_to_make != '\0') fs::create_directories(c.folder_to_make);
    const std::string returned = open(c.root, c.options, c.part_id);
    // Closed before the contents are read, and so that the next case can open the same units.
    close_units();
    EXPECT_FALSE(eh.terminate);
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_EQ(returned, c.path_root);
    EXPECT_EQ(cd.settings.OUTPUT_ROOT_LENGTH, static_cast<i8>(returned.size()));
    EXPECT_EQ(cd.settings.FILE_ROOT, c.file_root);
    EXPECT_EQ(listing_files(c.path_root), all_four(c.path_root));
    EXPECT_EQ(contents(std::string(c.path_root) + ".res"),
              std::string(" === === === === Residual statistics for ") + c.path_root + ".miv === === === ===\n");
  }
  // The length is taken before the suffixes.
  cd.settings.yvar = 100;
  open("runs/model.json");
  // runs/model has 10 characters: .json is already off and _100 is not yet on.
  EXPECT_EQ(cd.settings.FILE_ROOT_LENGTH, 10);
}

TEST_F(ListingFiles, WithoutFilesTheRootIsStillReturned) {
  ct.OUTPUT_TO_FILE = false;
  cd.settings.yvar = 3;
  // The folder nowhere does not exist, which is no error here since nothing is opened.
  EXPECT_EQ(open("model.json", R"({"outfolder":"nowhere"})"), "nowhere/model3");
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_TRUE(files_made().empty());
  EXPECT_FALSE(UNIT_IS_OPEN(UNIT_LISTING));
}

TEST_F(ListingFiles, MissingFolderFailsEveryOpenAndLeavesTheRoot) {
  // A marker: had the failed call stored a length, it would be the 12 characters of absent/model.
  cd.settings.OUTPUT_ROOT_LENGTH = 77;
  EXPECT_EQ(open("model", R"({"outfolder":"absent"})"), "model");
  EXPECT_TRUE(eh.terminate);
  std::vector<std::string> expected;
  // One failed open does not stop the others, so there are four messages, in the order of
  // all_four.
  for (const std::string& f : all_four("absent/model")) expected.push_back("unable to open file " + f);
  std::vector<std::string> got;
  for (i8 i = 1; i <= eh.n_messages; ++i) {
    got.push_back(eh.message(i).message);
    EXPECT_EQ(eh.message(i).etype, ETYPE_ERROR);
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(cd.settings.OUTPUT_ROOT_LENGTH, 77);
  EXPECT_FALSE(fs::exists("absent"));
}

TEST_F(ListingFiles, PartIdWithAFolderSeparatorIsRefused) {
  cd.settings.rename = 1;
  // One label for each kind of separator. The refusal comes before the first open, hence a single
  // message and no files.
  for (const char* part_id : {"a/b", "..\\x"}) {
    SCOPED_TRACE(part_id);
    ERROR_HANDLER h;
    eh = h;
    EXPECT_EQ(open("model", "", part_id), "model");
    EXPECT_TRUE(eh.terminate);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, std::string("part_id ") + part_id +
                                         " cannot be added to the names of the listing files: it holds / or \\");
    EXPECT_TRUE(files_made().empty());
    EXPECT_FALSE(UNIT_IS_OPEN(UNIT_LISTING));
  }
  // Without rename the label is not used, so it is no fault.
  ERROR_HANDLER h;
  eh = h;
  cd.settings.rename = 0;
  EXPECT_EQ(open("model", "", "a/b"), "model");
  EXPECT_FALSE(eh.terminate);
}

TEST_F(ListingFiles, SecondPassContinuesTheListingAndResiduals) {
  open("model");
  ASSERT_FALSE(eh.terminate);
  UNIT_WRITE(UNIT_LISTING, "first pass");
  UNIT_WRITE(UNIT_VVP, "first vvp");
  close_units();
  // With append true the .miv and .res files carry on, while .vvp starts afresh. The heading of
  // .res is written at each open, so it stands there twice.
  open("model", "", "", true);
  ASSERT_FALSE(eh.terminate);
  UNIT_WRITE(UNIT_LISTING, "second pass");
  UNIT_WRITE(UNIT_VVP, "second vvp");
  close_units();
  EXPECT_EQ(contents("model.miv"), "first pass\nsecond pass\n");
  EXPECT_EQ(contents("model.vvp"), "second vvp\n");
  const std::string heading = " === === === === Residual statistics for model.miv === === === ===\n";
  EXPECT_EQ(contents("model.res"), heading + heading);
}

}  // namespace
}  // namespace miv
