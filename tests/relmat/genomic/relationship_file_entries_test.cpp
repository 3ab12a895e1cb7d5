/*
 * Runs HANDLE_GIV_GRM_MARKER_FILES on small JSON jobs and checks which reader gets which file, in
 * what order, and what counts, names and matrices are left behind. WALK holds the whole state of
 * one run, with the three readers replaced by doubles that note their calls and leave recognisable
 * values. A grm_file entry goes to getgiv; a marker_file entry goes to getmarkers and then to
 * gblupgiv, which forms its matrix. A terminating error ends the walk, so the error tests compare
 * the calls made and the counts reached up to that point.
 */
#include "relmat/genomic/relationship_file_entries.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json_getters.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {
namespace {

// Follows the file name directly in the message, hence the leading blank; an empty name leaves two
// blanks in a row.
constexpr const char* EXPECTED_KINDS =
    " was expecting one of: giv, bgiv, sgiv, dgiv, grm, bgrm, sgrm, dgrm, mkr, mat or grr";

// The handler run on a job with recording doubles of the three readers.
// Each double notes its call; the call numbered `fail_at` (counted over all
// three) records a terminating error instead of doing its work.
struct WALK {
  ERROR_HANDLER eh;
  COMMUNICATION ct;
  CORE_DATA cd;
  // The functions set in the constructor hold this, and cd points at this member, so a WALK must
  // stay where it was made: the readers of a copy would write into the first one.
  GIV_GRM_READERS readers;
  std::vector<std::string> calls;
  // 0 fails no call, since calls already has an entry when the two are compared.
  int fail_at = 0;
  bool echo_seen = false;

  WALK() {
    CT_INITIALISE(ct, false);
    ct.OUTPUT_TO_FILE = true;
    CDT_INITIALISE(cd, eh);
    // As the driver leaves them before the files: components 1 and 2 taken,
    // the names "NRM" and "Weights" in use.
    AMTXS_REGISTER_TO_AINV(cd.known_matrices, eh, 1);
    AMTXS_REGISTER_TO_AINV(cd.known_matrices, eh, 2);
    cd.known_matrix_count() = 2;
    cd.file_readers = &readers;

    readers.getgiv = [this](ERROR_HANDLER& e, JSON_CORE& json, JPTR entry, i8& number, AINV_MTX& m, i8& count,
                            USER_DATASET_STORE& datasets) {
      EXPECT_EQ(&datasets, &cd.user_datasets);
      calls.push_back("GETGIV " + name_of(e, json, entry) + " " + std::to_string(number));
      if (fails(e)) return;
      m.nrow = 10 + number;
      m.name = "set by GETGIV";
      // Both are references, so the caller sees them moved on. A failing call returns before this
      // and leaves them as they were.
      number += 1;
      count += 1;
    };
    readers.getmarkers = [this](ERROR_HANDLER& e, const GETMARKERS_ARGS& a, MARKER_DATA& md) {
      EXPECT_EQ(a.tables, &cd.data_variables);
      EXPECT_EQ(&md, &cd.marker_data);
      echo_seen = a.echo;
      calls.push_back("GETMARKERS " + name_of(e, *a.json, a.entry));
      if (fails(e)) return;
      md.markers = 40;
    };
    readers.gblupgiv = [this](ERROR_HANDLER& e, AINV_MTX& m, MARKER_DATA& md, bool) {
      // 40 is what the getmarkers double leaves, so this shows that the markers were read first
      // and into the same data.
      EXPECT_EQ(md.markers, 40);
      calls.push_back("GBLUPGIV " + std::to_string(cd.NGIV) + " " + std::to_string(cd.LASTGIV));
      if (fails(e)) return;
      // The entry is replaced whole, so the file name and LC4 that the tests find on it afterwards
      // must have been set after this call.
      m = AINV_MTX{};
      m.nrow = 20 + cd.NGIV;
      m.name = "set by GBLUPGIV";
    };
  }

  static std::string name_of(ERROR_HANDLER& e, JSON_CORE& json, JPTR entry) {
    std::string name;
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(e, json, entry, "name", name, {.if_missing = ""});
    return name;
  }
  bool fails(ERROR_HANDLER& e) {
    if (static_cast<int>(calls.size()) != fail_at) return false;
    EHT_ADD_MESSAGE(e, {.message = "reader failed", .ecode = ehc_io_error});
    return true;
  }

  void run(std::string_view job) {
    JSON_CORE json;
    JSON_OWNED root = json.parse(job);
    ASSERT_FALSE(json.failed()) << job;
    HANDLE_GIV_GRM_MARKER_FILES(eh, ct, json, root.get(), cd);
  }

  // The known-matrix entry registered for a component.
  const AINV_MTX& component(i8 k) const { return cd.known_matrices.entry(cd.known_matrices.ainv_id(k)); }
  // Messages are numbered from 1, so the count is also the number of the last one.
  std::string last_message() const { return eh.n_messages > 0 ? eh.message(eh.n_messages).message : ""; }
};

TEST(GivGrmMarkerFiles, JobWithoutFilesReadsNothing) {
  WALK w;
  // These leftovers must be cleared even when there is nothing to read. The job holds only near
  // misses: grm_file as a value, and the key grm_files.
  w.cd.marker_data.markers = 7;
  w.cd.marker_data.method = 3;
  w.cd.NGIV = 9;
  w.cd.LASTGIV = 4;
  w.run(R"({"model": {"response": "y"}, "title": "grm_file", "grm_files": {"name": "g.giv"}})");
  EXPECT_TRUE(w.calls.empty());
  EXPECT_EQ(w.eh.n_messages, 0);
  EXPECT_EQ(w.cd.NGIV, 1);
  EXPECT_EQ(w.cd.LASTGIV, 0);
  EXPECT_EQ(w.cd.marker_data.markers, 0);
  EXPECT_EQ(w.cd.marker_data.method, -1);
  EXPECT_EQ(w.cd.known_matrix_count(), 2);
  EXPECT_EQ(w.cd.known_matrices.NAINV, 2);
}

TEST(GivGrmMarkerFiles, GAndGInverseFilesAndDatasetsGoToGetgivInDocumentOrder) {
  WALK w;
  w.run(R"({"grm_file": {"name": "dir.v2/a.GIV"}, "model": {"response": "y"},
            "grm_file": {"name": "b.giv"}, "grm_file": {"name": "c.rgrm"},
            "grm_file": {"name": "G", "type": "ft_data"}, "grm_file": {"name": "H.txt", "type": "ft_data  "}})");
  // All five go to one reader. The extension is compared without regard to case and taken after
  // the last dot, so the dot in dir.v2 does no harm. The last two names have no usable extension
  // and get there by their type ft_data, with trailing blanks ignored.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"GETGIV dir.v2/a.GIV 1", "GETGIV b.giv 2", "GETGIV c.rgrm 3",
                                               "GETGIV G 4", "GETGIV H.txt 5"}));
  EXPECT_EQ(w.eh.n_messages, 0);
  EXPECT_EQ(w.cd.NGIV, 6);
  EXPECT_EQ(w.cd.LASTGIV, 0);
  ASSERT_EQ(w.cd.known_matrix_count(), 7);
  const std::vector<std::string> names = {"dir.v2/a.GIV", "b.giv", "c.rgrm", "G", "H.txt"};
  for (i8 k = 0; k < 5; ++k) {
    SCOPED_TRACE(names[static_cast<std::size_t>(k)]);
    // The name under the code the count reached; the entry of the next
    // component is the one GETGIV filled.
    EXPECT_EQ(w.cd.structure_names.name(-3 - k), names[static_cast<std::size_t>(k)]);
    // The double sets 10 + number, and number starts at 1 for the first file.
    EXPECT_EQ(w.component(3 + k).nrow, 11 + k);
  }
}

TEST(GivGrmMarkerFiles, TwoMarkerFilesEachFormAMatrixUnderTheNextNumber) {
  WALK w;
  w.run(R"({"marker_file": {"name": "markers_of_2024.MKR"}, "marker_file": {"name": "m2.grr"}})");
  // Each file is finished before the next is begun. NGIV has already gone from 1 to 2 when the
  // first matrix is formed, and LASTGIV equals it, which is why nrow below is 20 + 2 = 22.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"GETMARKERS markers_of_2024.MKR", "GBLUPGIV 2 2", "GETMARKERS m2.grr",
                                               "GBLUPGIV 3 3"}));
  EXPECT_EQ(w.eh.n_messages, 0);
  EXPECT_TRUE(w.echo_seen);
  EXPECT_EQ(w.cd.NGIV, 3);
  EXPECT_EQ(w.cd.LASTGIV, 3);
  EXPECT_EQ(w.cd.known_matrix_count(), 4);
  // Cut to 12 characters in the name table, whole on the entry.
  EXPECT_EQ(w.cd.structure_names.name(-3), "markers_of_2");
  EXPECT_EQ(w.cd.structure_names.name(-4), "m2.grr");
  EXPECT_EQ(w.component(3).name, "markers_of_2024.MKR");
  EXPECT_EQ(w.component(3).LC4, 1);
  EXPECT_EQ(w.component(3).nrow, 22);
  EXPECT_EQ(w.component(4).name, "m2.grr");
  EXPECT_EQ(w.component(4).LC4, 1);
  EXPECT_EQ(w.component(4).nrow, 23);
}

TEST(GivGrmMarkerFiles, AnUnknownExtensionEndsTheWalk) {
  struct CASE {
    const char* job;
    std::vector<std::string> calls;
    const char* name;  // in the message
    i8 NGIV;
  };
  const std::vector<CASE> cases = {
      // The dataset rule is the grm_file's alone.
      {R"({"marker_file": {"name": "x.txt", "type": "ft_data"}})", {}, "x.txt", 1},
      // "ft_data" is compared with case kept.
      {R"({"grm_file": {"name": "x.txt", "type": "FT_DATA"}})", {}, "x.txt", 1},
      // No name: no extension.
      {R"({"grm_file": {"skip": 1}, "grm_file": {"name": "g.giv"}})", {}, "", 1},
      {R"({"grm_file": {"name": "g.giv"}, "marker_file": {"name": "m.txt"}, "grm_file": {"name": "h.giv"}})",
       {"GETGIV g.giv 1"}, "m.txt", 2},
      // An extension is what follows the last dot, blanks included.
      {R"({"grm_file": {"name": "g. giv"}})", {}, "g. giv", 1},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.job);
    WALK w;
    w.run(c.job);
    EXPECT_EQ(w.calls, c.calls);
    EXPECT_TRUE(w.eh.terminate);
    ASSERT_EQ(w.eh.n_messages, 1);
    EXPECT_EQ(w.last_message(), std::string("unexpected extension on file ") + c.name + EXPECTED_KINDS);
    EXPECT_EQ(w.eh.message(1).ecode, ehc_invalid_syntax);
    EXPECT_EQ(w.eh.message(1).routine, "HANDLE_GIV_GRM_MARKER_FILES");
    EXPECT_EQ(w.cd.NGIV, c.NGIV);
    // The name count starts at 2 and NGIV at 1, and each file accepted moves both on by one, so
    // they stay one apart.
    EXPECT_EQ(w.cd.known_matrix_count(), c.NGIV + 1);
    if (c.NGIV == 2) {
      EXPECT_EQ(w.cd.structure_names.name(-3), "g.giv");
    }
  }
}

TEST(GivGrmMarkerFiles, AReaderThatTerminatesEndsTheWalkWithTheCountsReached) {
  struct CASE {
    const char* job;
    int fail_at;
    std::vector<std::string> calls;
    i8 NGIV, LASTGIV, names;
  };
  const char* markers_then_g = R"({"marker_file": {"name": "m.mat"}, "grm_file": {"name": "a.giv"}})";
  // In the first case a.giv is complete and b.grm adds nothing. A failure in getmarkers leaves
  // every count at its start. A failure in gblupgiv comes later: NGIV, LASTGIV and the name count
  // have moved on by then. In both marker cases a.giv is never reached.
  const std::vector<CASE> cases = {
      {R"({"grm_file": {"name": "a.giv"}, "grm_file": {"name": "b.grm"}, "grm_file": {"name": "c.giv"}})", 2,
       {"GETGIV a.giv 1", "GETGIV b.grm 2"}, 2, 0, 3},
      {markers_then_g, 1, {"GETMARKERS m.mat"}, 1, 0, 2},
      {markers_then_g, 2, {"GETMARKERS m.mat", "GBLUPGIV 2 2"}, 2, 2, 3},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.job + std::string(" failing at call ") + std::to_string(c.fail_at));
    WALK w;
    w.fail_at = c.fail_at;
    w.run(c.job);
    EXPECT_EQ(w.calls, c.calls);
    EXPECT_TRUE(w.eh.terminate);
    EXPECT_EQ(w.last_message(), "reader failed");
    EXPECT_EQ(w.cd.NGIV, c.NGIV);
    EXPECT_EQ(w.cd.LASTGIV, c.LASTGIV);
    EXPECT_EQ(w.cd.known_matrix_count(), c.names);
  }
  // A failed genomic matrix is not given the file's name.
  WALK w;
  w.fail_at = 2;
  w.run(markers_then_g);
  EXPECT_EQ(w.component(3).LC4, 0);
  EXPECT_NE(w.component(3).name, "m.mat");
}

TEST(GivGrmMarkerFiles, AFullNameTableStopsTheWalk) {
  WALK w;
  w.cd.known_matrix_count() = 112;
  w.run(R"({"grm_file": {"name": "a.giv"}, "grm_file": {"name": "b.giv"}})");
  // The two names in use at the start and the 110 of the message make 112, so the table is full.
  // The first file is still read before its name finds no room, and the second is not read at all.
  EXPECT_EQ(w.calls, std::vector<std::string>{"GETGIV a.giv 1"});
  EXPECT_TRUE(w.eh.terminate);
  EXPECT_EQ(w.last_message(), "too many known matrices, at most 110 can be named");
  EXPECT_EQ(w.cd.known_matrix_count(), 112);
}

}  // namespace
}  // namespace miv
