// The inbreeding the pedigree driver hands back: values below 1e-9 are
// handed back as 0, while the method itself works with the values given.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/fileio/units.hpp"
#include "relmat/aipedm.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {
namespace {

namespace fs = std::filesystem;

// The driver on a pedigree file of its own, with AINV identifiers 1 and 2
// registered as the pedigree step leaves them.
struct DriverRun {
  ERROR_HANDLER eh;
  AINV_MTXS registry;
  STRUCTURE_NAME_TABLE names;
  i8 counter = 2;
  GTLINE_DATA reader;
  AIPEDM_ARGS a;
  fs::path dir;

  DriverRun() {
    static std::atomic<int> n{0};
    dir = fs::temp_directory_path() / ("miv_aipedm_f_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    fs::create_directories(dir);
    AMTXS_REGISTER_TO_AINV(registry, eh, 1);
    AMTXS_REGISTER_TO_AINV(registry, eh, 2);
    reader.GTDAT_RESET_FOR_CLARITY(eh);
    a.registry = &registry;
    a.names = &names;
    a.known_matrix_count = &counter;
    a.reader = &reader;
  }
  ~DriverRun() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void run(const std::string& text) {
    const std::string file = (dir / "ped.txt").string();
    std::ofstream(file, std::ios::binary) << text;
    i4 unit = -1;
    ASSERT_EQ(UNIT_OPEN_NEW(unit, {.file = file, .action = "read", .status = "old"}), 0);
    a.unit = unit;
    a.reader_path = "";
    a.file_root = (dir / "job").string();
    AIPEDM(eh, a);
    UNIT_CLOSE(unit);
  }
};

TEST(AipedmInbreeding, ValuesBelowTheThresholdHandedBackAsZero) {
  // fgen given per line (Meuwissen and Luo reads them): base animals 1 (F
  // 5e-10) and 2 (F 0.3); 3 selfed from 1, so F = (1 + 5e-10) / 2 with the
  // parent's own value; 4 from the unrelated 1 and 2, so F = 0.
  DriverRun r;
  r.a.method = 3;
  r.a.fgen_given = true;
  r.a.fgen = 0.0;
  r.run("1 0 0 5e-10\n2 0 0 0.3\n3 1 1 0\n4 1 2 0\n");
  ASSERT_FALSE(r.eh.terminate) << (r.eh.n_messages > 0 ? r.eh.message(r.eh.n_messages).message : "");
  ASSERT_EQ(r.a.inbreeding.size(), 4);
  const wp want[] = {0.0, 0.3, (1.0 + 5e-10) / 2.0, 0.0};
  for (i8 k = 1; k <= 4; ++k) EXPECT_NEAR(r.a.inbreeding(k), want[k - 1], 1e-15) << "entry " << k;
}

}  // namespace
}  // namespace miv
