// The report driver: the order of its sections and tables, its run switches,
// the standard-error factors and the dense block it leaves, the score-test
// lines, the .vrb file, the trace line and the rebuilt response vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "../../model/term_fixture.hpp"
#include "../../support/unit_capture.hpp"
#include "../components/chunk_fixture.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "results/report/main_report.hpp"
#include "store/ainv_mtxs_type.hpp"
#include "store/marker_data_type.hpp"

namespace miv {
namespace {

namespace fs = std::filesystem;

#ifndef MIVERN_SOURCE_DIR
#define MIVERN_SOURCE_DIR "."
#endif

using testunit::file_text;
using testunit::unit_text;

// Two model terms: Variety (term 1, fixed, 2 dense equations) and Block
// (term 2, random, 3 sparse equations, linked to structure 2, the 2 x 2
// unstructured matrix of the variance-components fixture; structure 1, the
// residual, has no parameters).  Equations: 1 the response, 2-3 Variety,
// 4-6 Block; the dense block is of order 3.  Four data records, sigma^2 4.
struct Driver {
  test::Chunk chunk;
  testterm::Factors terms;
  COMMUNICATION ct = testterm::settings(false);
  ERROR_HANDLER& eh = chunk.eh;
  OUTPUT_TABLE_STORE& store = chunk.store;

  wp sigma2 = 4.0, residual_sd = -1.0;
  fvector<wp> variances{std::vector<wp>{0.0, 0.25, 1.0, 4.0, 0.0, -1.0}, 0};
  fmatrix<wp> soln{std::vector<wp>{0.0, 2.5, 3.0, 1.0, 0.0, -1.0}, 6, 1, 0, 1};
  std::vector<wp> dense{9.0, 9.0, 0.25, 9.0, 0.125, 1.0};
  std::vector<wp> scores{0.0, 12.34};
  std::vector<i8> aiopt = std::vector<i8>(80, 0);
  fvector<i8> links{std::vector<i8>{0, 10002}}, term_index{std::vector<i8>{1, 2}}, rlevel{std::vector<i8>{2, 3}},
      df{std::vector<i8>{2, 3}}, single{std::vector<i8>{1, 1, 1}}, groups{std::vector<i8>{0, 0}};
  std::vector<i2> kinds{0, 0, 0};
  fmatrix<i8> label_sets{std::vector<i8>{0, 0, -1, 0, 0}, 5, 1};
  std::vector<std::string> labels{std::string(12, ' ')};
  std::string tau_text = "1.0", comment = std::string(20, ' ');
  i8 tau = 0;

  // Records: the response at each start, one design value after it.
  std::vector<wp> X{10.0, 1.0, 12.0, 1.0, 11.0, 1.0, 13.0, 1.0};
  std::vector<i8> starts{1, 3, 5, 7};
  std::vector<wp> hats{0.125, 0.25, 0.125, 0.25};
  fmatrix<wp> resid{std::vector<wp>{0.5, -0.5, 0.25, -0.25}, 4, 1};
  AIDRST_ARGS fitted;
  fvector<wp> response{std::vector<wp>{7.0}};
  i8 response_length = 4;

  // The Wald table of the Wald-table fixture's shape: both terms fixed.
  std::vector<i8> w_rlevel{2, 3}, w_tyfact{0, 0}, w_status{0, 0}, w_df{1, 2}, w_order{1, 2}, w_type{0, 0},
      w_letters{1, 2};
  std::vector<std::string> w_names{"Variety", "Block"};
  fmatrix<wp> W{std::vector<wp>{3.0, 2.0, 4.0, 5.0, 0, 0, 0, 0}, 2, 4};
  std::vector<wp> finc = std::vector<wp>(2, 0.0);
  OUTPUT_TABLE unused;

  i8 sln_kind = 0, yht_kind = 0, blup = 0, screen = 0, genomic = 0;
  // The genomic section: its registry, the marker data and the model code of
  // a further structure without parameters on the marker set (0: none).
  AINV_MTXS genomic_registry;
  MARKER_DATA* markers = nullptr;
  i8 marker_structure = 0;
  bool vrb = false;
  std::string root;

  Driver() {
    terms.add("Variety", 2, 0, 0, 0, 0, 2);
    terms.add("Block", 3, 0, 0, 1, 0, 3);
    terms.add("Site", 2, 0, 0, 2, 0, 2);
    fitted.n = 4;
    root = (fs::temp_directory_path() / ("mivern_aidrpt_" + std::to_string(::getpid()) + "_" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
  }
  ~Driver() {
    for (const char* ext : {".sln", ".yht", ".vrb"}) fs::remove(root + ext);
  }

  void run() {
    const CHUNK_OF_AIDRPT_ARGS components = chunk.args();
    fmatrix<i8> struc = chunk.S;
    if (marker_structure != 0) {
      const i8 k = struc.columns() + 1;
      REALLOCATE_INTEGER_I8B_2D(eh, struc, {.new_rows = struc.rows(), .new_columns = k, .keep = true, .fill = 0});
      struc(3, k) = marker_structure;
      struc(4, k) = 1;
    }
    fitted.X = X;
    fitted.starts = starts;
    fitted.resid = &resid;
    ct.OUTPUT_TO_FILE = chunk.listings;
    const SOLUTIONS_REPORT_ARGS solutions{
        .comm = ct, .registry = registry, .groups = groups, .struc = struc, .nfact = 2, .tyfact = links,
        .spline_designs = nullptr, .identifier_mode = 1, .identifier_count = 0, .neq = 6, .soln = soln,
        .se_factors = variances, .level_codes = {}, .copy_target = {}, .copy_keys = {}, .label_sets = label_sets,
        .label_index = {}, .labels = labels, .level_map = {}, .scale = 1.0, .max_term = 3, .term_index = term_index,
        .width_request = 1, .single_factor = single, .inter = terms.INTER, .nlev = terms.NLEV, .gammas = {},
        .factor = terms.FACTOR, .copy_l = 1, .copy_m = 1, .copy_k = 0, .rlevel = rlevel, .tau_text = tau_text,
        .level_code_kind = kinds, .comment = comment, .tau_equation = tau, .label_width = 12,
        .residual_file = false, .report_group = 0, .all_groups = 1, .copy_term = 0, .direction = 0, .blup = 1,
        .factor_level_codes = {}, .value_lists = nullptr};
    const L_DUMP_WALD_ARGS wald{
        .table = unused, .NFACT = 2, .RLEVEL = w_rlevel.data(), .TYFACT = w_tyfact.data(), .status = w_status.data(),
        .current_code = 0, .DF = w_df.data(), .eqn_bound = 6, .NEQ = 6, .NCOND = 0, .KENWRD = 0, .KENADJ = 0,
        .W = W, .D = nullptr, .resid_df = 20, .sigma2 = 1.0, .s0 = 1.0, .order = w_order.data(),
        .names = w_names.data(), .term_type = w_type.data(), .letters = w_letters.data(), .aiopt5 = 0, .glm1 = 0,
        .glm2 = 0, .footnote_switch = 0, .finc = finc.data()};
    const BRIEF_DUMP_ARGS brief{.nfact = 2, .rlevel = rlevel, .term_index = term_index, .df = df,
                                .single_factor = single, .inter = terms.INTER, .factor = terms.FACTOR,
                                .level_code_kind = kinds, .label_sets = label_sets, .label_index = {},
                                .labels = labels, .level_map = {}};
    AIDRPT(eh, {.comm = ct, .store = store, .components = components, .registry = &registry, .nstruc = struc.columns(),
                .struc = struc, .model_labels = &chunk.names, .gammas = chunk.g, .score_tests = scores, .nfact = 2,
                .links = links, .term_index = term_index, .factor = terms.FACTOR, .aiopt = aiopt, .sigma2 = sigma2,
                .residual_sd = residual_sd, .variances = variances, .soln = soln, .dense = dense, .n = 3,
                .dense_count = 6, .neqd = 3, .blup = blup, .genomic_registry = &genomic_registry, .genomic_number = genomic,
                .markers = markers, .inter = &terms.INTER, .nlev = &terms.NLEV, .sln_kind = sln_kind, .solutions = solutions,
                .yht_kind = yht_kind, .fitted = fitted, .hat_values = hats, .wald = wald, .brief = brief, .vrb = vrb,
                .screen = screen, .file_root = root, .open_position = "ASIS", .response = response,
                .response_length = response_length});
  }
  // Runs the report with units 7, 10 and 11 connected; the lines of 7 and 11.
  std::pair<std::vector<std::string>, std::vector<std::string>> run_listing() {
    chunk.listings = true;
    std::vector<std::string> seven, eleven;
    eleven = testterm::capture(11, [&] {
      seven = testterm::capture(UNIT_LISTING, [&] { testterm::capture(10, [&] { run(); }); });
    });
    return {seven, eleven};
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> v;
    for (i8 k = 1; k <= store.ntables; ++k) v.push_back(store.table(k)->name.value_or("<none>"));
    return v;
  }
  std::vector<std::string> file(const std::string& ext) const {
    std::ifstream in(root + ext);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  AINV_MTXS registry;
};

const std::vector<std::string> ALL_TABLES = {"TABLE_VARCOMP", "TABLE_VARVAR", "TABLE_FACTOR_COVCOR_1",
                                             "TABLE_FACTOR_EIGEN_1", "TABLE_SLN", "TABLE_YHT", "TABLE_WALD"};

TEST(Aidrpt, SwitchOffRegistersEveryTableInOrderAndWritesNoFile) {
  Driver d;
  d.sigma2 = -2.0;  // clipped at 0
  d.X[4] = MISSING_VALUE;  // record 3
  d.response_length = 6;
  d.vrb = true;
  d.run();
  ASSERT_FALSE(d.eh.terminate) << d.eh.message(d.eh.n_messages).message;
  EXPECT_EQ(d.keys(), ALL_TABLES);
  for (const char* ext : {".sln", ".yht", ".vrb"}) EXPECT_FALSE(fs::exists(d.root + ext)) << ext;
  EXPECT_EQ(d.sigma2, 0.0);
  EXPECT_EQ(d.residual_sd, 0.0);
  // Standard-error factors: positive variances become their square roots; a
  // negative one (a constraint equation's) gives no standard error.
  EXPECT_EQ(d.variances.vec(), (std::vector<wp>{0.0, 0.5, 1.0, 2.0, 0.0, 0.0}));
  // The first column of the dense block: sigma^2, then the dense solutions.
  EXPECT_EQ(d.dense[0], 0.0);
  EXPECT_EQ(d.dense[1], 2.5);
  EXPECT_EQ(d.dense[3], 3.0);
  // Response vector of L = 6 elements from the record values, which the
  // fitted-values step has turned into y - residual; the elements beyond R
  // stay 0 and the missing record marks both per-record vectors.
  EXPECT_EQ(d.response.vec(), (std::vector<wp>{9.5, 12.5, MISSING_VALUE, 13.25, 0.0, 0.0}));
  EXPECT_EQ(d.hats[2], MISSING_VALUE);
  EXPECT_EQ(d.resid(3, 1), MISSING_VALUE);
  EXPECT_NE(d.hats[1], MISSING_VALUE);
}

TEST(Aidrpt, NegativeSolutionsKindLeavesOutTheSolutionsButSetsTheResidualSd) {
  Driver d;
  d.sln_kind = -1;
  d.run_listing();
  ASSERT_FALSE(d.eh.terminate);
  std::vector<std::string> want = ALL_TABLES;
  want.erase(want.begin() + 4);
  EXPECT_EQ(d.keys(), want);
  EXPECT_EQ(d.residual_sd, 2.0);
  EXPECT_FALSE(fs::exists(d.root + ".sln"));
  EXPECT_TRUE(fs::exists(d.root + ".yht"));
}

TEST(Aidrpt, StructureWithoutParametersGetsNoTableAndNoScoreLine) {
  Driver d;
  d.aiopt[30] = 2;
  d.scores = {50.0, 0.0};
  d.chunk.sv[2] = KIND_US;  // the residual structure (no parameters) as a US model
  const auto [seven, eleven] = d.run_listing();
  ASSERT_FALSE(d.eh.terminate);
  EXPECT_EQ(d.store.ntables, static_cast<i8>(ALL_TABLES.size()));
  for (const std::string& l : seven) EXPECT_EQ(l.find("Score Test"), std::string::npos) << l;
}

TEST(Aidrpt, ScoreTestLines) {
  struct Case {
    const char* name;
    i8 aiopt31, kind, row14;
    wp statistic;
    std::string want;  // empty: no line
  };
  // Structure 2: 3 parameters; row 16 names term 3 (Site).
  const Case cases[] = {
      {"term named", 2, KIND_US, 4, 12.34, " Score Test Site     12.3   3 df"},
      {"structure number", 3, KIND_US, 3, 12.34, " Score Test   2    12.3   3 df"},
      {"statistic exactly 1", 2, KIND_US, 4, 1.0, ""},
      {"not unstructured", 2, KIND_ID, 4, 12.34, ""},
      {"not asked for", 1, KIND_US, 4, 12.34, ""},
  };
  for (const Case& c : cases) {
    Driver d;
    d.aiopt[30] = c.aiopt31;
    d.scores = {0.0, c.statistic};
    d.chunk.sv[16 + 2] = c.kind;
    d.chunk.sv[16 + 13] = c.row14;
    d.chunk.sv[16 + 15] = 3;
    const auto [seven, eleven] = d.run_listing();
    ASSERT_FALSE(d.eh.terminate) << c.name;
    std::vector<std::string> found;
    for (std::size_t k = 0; k < seven.size(); ++k)
      if (seven[k].rfind(" Score Test", 0) == 0) {
        found.push_back(seven[k]);
        ASSERT_LT(k + 1, seven.size());
        EXPECT_EQ(seven[k + 1], "") << c.name;
      }
    EXPECT_EQ(found, c.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want}) << c.name;
  }
}

TEST(Aidrpt, ListingFilesAndTheTraceLine) {
  Driver d;
  d.vrb = true;
  const auto [seven, eleven] = d.run_listing();
  ASSERT_FALSE(d.eh.terminate) << d.eh.message(d.eh.n_messages).message;
  EXPECT_EQ(d.keys(), ALL_TABLES);
  EXPECT_TRUE(fs::exists(d.root + ".sln"));
  EXPECT_TRUE(fs::exists(d.root + ".yht"));
  // The hat values sum to 0.75: G15.8 in fixed form, four blanks after.
  const std::string trace = std::string(10, ' ') + "Trace of W(W'R^W+G^)^W'" + " 0.75000000    ";
  EXPECT_NE(std::find(eleven.begin(), eleven.end(), trace), eleven.end());
  // The covariance table of structure 2 on unit 7, named after Block at the
  // full length of the term names; its eigen table on unit 11 after an empty
  // line, transposed; the Wald table after an empty line; the brief listing.
  const std::string title = "Covariance/Variance/Correlation Matrix US" + std::string(10, ' ') + " Block";
  auto at = [](const std::vector<std::string>& lines, const std::string& text) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& l) { return l.rfind(text, 0) == 0; });
  };
  EXPECT_NE(at(seven, title), seven.end());
  const auto eigen = at(eleven, "Eigen Analysis of US matrix for Block");
  ASSERT_NE(eigen, eleven.end());
  ASSERT_NE(eigen, eleven.begin());
  EXPECT_EQ(*(eigen - 1), "");
  // sigma^2 (2, 0.25 x 4, 0.5) gives [8 1; 1 2]: eigenvalues 5 +- sqrt(10).
  EXPECT_EQ(*(eigen + 1), "Eigen values      8.1623    1.8377");
  const auto wald = at(seven, "                         Wald F statistics");
  ASSERT_NE(wald, seven.end());
  EXPECT_EQ(*(wald - 1), "");
  EXPECT_NE(at(seven, std::string(21, ' ') + "Solution       Standard Error    T-value     T-prev"), seven.end());
}

TEST(Aidrpt, DenseBlockFile) {
  struct Case {
    const char* name;
    i8 residual_code, aiopt3;
    std::vector<std::string> want;
  };
  // After step 4 the block is 4, 2.5, 0.25, 3, 0.125, 1 (sigma^2 4, solutions 2.5 and 3).
  const Case cases[] = {
      {"sigma form, no shift: unchanged", CONSTRAINT_F, 0,
       {"   0.400000E+01   0.250000E+01   0.250000E+00   0.300000E+01   0.125000E+00", "   0.100000E+01"}},
      // Gamma form (scale 4): the lower block times 4.
      {"gamma form, no shift", CONSTRAINT_P, 0,
       {"   0.400000E+01   0.250000E+01   0.100000E+01   0.300000E+01   0.500000E+00", "   0.400000E+01"}},
      // Shift 2: (2,2) <- 4 x value at 4; (3,2) <- 4 x value at 6; (3,3) would
      // read position 7, past the block, and stays.
      {"gamma form, shift 2", CONSTRAINT_P, -2,
       {"   0.400000E+01   0.250000E+01   0.120000E+02   0.300000E+01   0.400000E+01", "   0.100000E+01"}},
      // Sigma form, shift 2: rows 2 to NEQD = 3 without the factor.
      {"sigma form, shift 2", CONSTRAINT_F, 2,
       {"   0.400000E+01   0.250000E+01   0.300000E+01   0.300000E+01   0.100000E+01", "   0.100000E+01"}},
  };
  for (const Case& c : cases) {
    Driver d;
    d.vrb = true;
    d.chunk.codes[2] = c.residual_code;
    d.aiopt[2] = c.aiopt3;
    d.run_listing();
    ASSERT_FALSE(d.eh.terminate) << c.name << ": " << d.eh.message(d.eh.n_messages).message;
    EXPECT_EQ(d.file(".vrb"), c.want) << c.name;
  }
}

// The genomic section on Block (equations 4-6, solutions 1, 0, -1) as the
// marker term of marker set 1: 4 markers on 3 individuals, the inverse
// genomic matrix P in the registry entry of component 2 and a structure on it whose parameter
// (0.5) times sigma^2 (4) is v = 2.  The inverse of the fixture holds no
// sparse rows, so the block C is 0 and the standard error of marker i is
// +-d sqrt(|1/d - x'Px| v).  The "mef" file takes the solutions-file kind.
TEST(Aidrpt, GenomicSectionReportsTheMarkersOfTheMarkerTerm) {
  Driver d;
  const std::vector<wp> P{2.0, 0.5, 1.5, 0.25, -0.5, 3.0};
  fvector<wp> values{P};
  // Matrix 1 of the model's terms: component 2 of the id list, entry 1.
  const i8 set = 1;
  const i8 entry = AMTXS_REGISTER_TO_AINV(d.genomic_registry, d.eh, set + 1);
  AINV_MTX_TYPE_CREATE(d.genomic_registry.entry(entry), d.eh, storage_dense, {.nrow = 3, .values = &values});
  MARKER_DATA md;
  MDT_RESET(md);
  MDT_SET_STORAGE_MODE(md, 2);
  md.ids = 3;
  md.markers = 4;
  md.method = 0;
  md.pev = 1;
  md.label_kind = 1;
  md.snpname = "SNP";
  md.codes = fmatrix<i8>(std::vector<i8>(3, 0), 1, 3);
  const i8 codes[4][3] = {{0, 1, 2}, {2, 2, 0}, {1, 0, 1}, {2, 1, 1}};
  for (i8 i = 1; i <= 4; ++i)
    for (i8 j = 1; j <= 3; ++j) MDT_PUT_CODE(md, i, j, codes[i - 1][j - 1]);
  md.centres = fvector<wp>(std::vector<wp>{1.0, 1.25, 0.5, 0.75});
  md.weights = fvector<wp>(std::vector<wp>{0.5, 2.0, 0.25, 1.0});
  md.het = fvector<wp>(std::vector<wp>(4, 0.5));
  md.effects = fvector<wp>(std::vector<wp>(4, 0.0));
  md.marker_numbers = fvector<i8>(std::vector<i8>{11, 12, 13, 14});
  d.markers = &md;
  d.genomic = set;
  d.marker_structure = -(set + 1);
  d.terms.INTER(1, 2) = -2;
  d.terms.INTER(4, 2) = set;
  d.sln_kind = -1;  // no solutions section: its labels are not the point here
  d.blup = 1;
  const auto [seven, eleven] = d.run_listing();
  ASSERT_FALSE(d.eh.terminate) << d.eh.message(d.eh.n_messages).message;

  auto p = [&](i8 r, i8 k) { return r >= k ? P[static_cast<std::size_t>(r * (r - 1) / 2 + k - 1)]
                                           : P[static_cast<std::size_t>(k * (k - 1) / 2 + r - 1)]; };
  const wp g[3] = {1.0, 0.0, -1.0};
  std::string want = "SNP                     Effect        seEffect  Weighting_in_G\n";
  for (i8 i = 1; i <= 4; ++i) {
    wp x[3], effect = 0.0, xpx = 0.0;
    for (i8 j = 1; j <= 3; ++j) x[j - 1] = static_cast<wp>(codes[i - 1][j - 1]) - md.centres(i);
    for (i8 r = 1; r <= 3; ++r)
      for (i8 k = 1; k <= 3; ++k) {
        effect += x[r - 1] * p(r, k) * g[k - 1];
        xpx += x[r - 1] * p(r, k) * x[k - 1];
      }
    const wp w = md.weights(i);
    effect *= w;
    const wp I = 1.0 / w - xpx, se = (I > 0.0 ? w : -w) * std::sqrt(std::abs(I) * 2.0);
    EXPECT_NEAR(md.effects(i), effect, 1e-14) << i;
    want += format_text("(A16,3G16.7,1X,99A1)",
                        {std::string_view(format_text("(I10,6X)", {10 + i}) + "      "), effect, se, w}) +
            "\n";
  }
  EXPECT_EQ(file_text(d.root + "_mef.csv"), want);
  fs::remove(d.root + "_mef.csv");
  EXPECT_NE(std::find(eleven.begin(), eleven.end(), " Listing of the larger marker/regressor effects"), eleven.end());
}

// A marker set whose term is not in the model: the marker method is switched
// off and the report goes on past the genomic section; without marker data
// the section cannot run and says so.
TEST(Aidrpt, GenomicSectionWithoutMarkerTermOrData) {
  for (const bool data : {true, false}) {
    Driver d;
    MARKER_DATA md;
    MDT_RESET(md);
    md.method = 3;
    d.markers = data ? &md : nullptr;
    d.genomic = 1;
    d.run();
    if (data) {
      ASSERT_FALSE(d.eh.terminate) << d.eh.message(d.eh.n_messages).message;
      EXPECT_EQ(md.method, -1);
      EXPECT_EQ(d.keys(), ALL_TABLES);
      EXPECT_TRUE(d.response.allocated());
    } else {
      ASSERT_TRUE(d.eh.terminate);
      EXPECT_EQ(d.eh.message(d.eh.n_messages).message,
                "the marker data of the genomic term are not available to the report");
      EXPECT_FALSE(d.response.allocated());
    }
  }
}

// The screen of the fixture's one dense term (Variety, 2 equations): the
// report puts sigma^2 = 4 and the solutions b = (2.5, 3) into row 1 of the
// dense block; the inverse block is [0.25 0.125; 0.125 1], nu = 20.  Its
// inverse C = [1 -0.125; -0.125 0.25] / 0.234375, so b'Cb = (6.25 - 1.875 +
// 2.25) / 0.234375 = 6.625 / 0.234375 and T = 20 * 4 + b'Cb; X0 =
// min(1, K - 1) = 0 and M = 1: the response alone (RSS = T), then Variety
// (RSS = 80).
TEST(Aidrpt, RegressionScreenListsTheDenseTerm) {
  Driver d;
  d.screen = 1;
  d.run();
  ASSERT_FALSE(d.eh.terminate) << d.eh.message(d.eh.n_messages).message;
  EXPECT_EQ(d.store.ntables, 8);
  const OUTPUT_TABLE& t = *d.store.table(d.store.ntables);
  EXPECT_EQ(t.name.value_or(""), "TABLE_AISCREEN");
  ASSERT_EQ(t.nrows, 2);
  const wp bcb = 6.625 / 0.234375, T = 80.0 + bcb;
  const wp want_real[2][4] = {{0.0, T / 22.0, 0.0, 0.0}, {bcb, 4.0, bcb / T, 1.0 - 80.0 / T * 22.0 / 20.0}};
  const i8 want_int[2][4] = {{1, 0, 22, 0}, {2, 2, 20, 2}};
  for (i8 i = 1; i <= 2; ++i) {
    for (i8 c = 1; c <= 4; ++c) {
      EXPECT_EQ(t.integer_col(c, i), want_int[i - 1][c - 1]) << i << " " << c;
      EXPECT_NEAR(t.real_col(c, i), want_real[i - 1][c - 1], 1e-12 * T) << i << " " << c;
    }
  }
  EXPECT_EQ(t.nfootnotes, 0);
  EXPECT_TRUE(d.response.allocated());
}

// Every listing and file of the report of the two-term fixture, whole and byte
// for byte, against golden texts kept in tests/results/golden.  The golden
// texts were composed line by line from the fixture's numbers and the formats
// of each section (not from the program's output):
//   .miv  the variance components (gamma form, scale sigma^2 = 4: the
//         components and J V J' by hand), the US matrix of Block as
//         [8 .25; 1 2], the notice of the solutions section (the tau term
//         is not in the model), the Wald table (Variety alone, F-inc 4), the
//         brief listing (se = sqrt(4 v), T-prev (3 - 2.5) / sqrt(4 (.25 + 1 - .25)))
//         and the count line of Block (one zero solution, singular);
//   .vvp  the parameter lines and the 6 x 6 matrix J V J' six to a line;
//   .res  the eigen table of [8 1; 1 2] (5 +- sqrt 10) and the trace 0.625
//         (the hat values without that of the record whose response is missing);
//   .sln  Variety_1 ... Block_3 with standard errors 2 x sqrt(variance);
//   .yht  y - residual, the residuals and the hat values; -1e-37 in the
//         three value columns of the missing record, shown as a number;
//   .vrb  the dense block with its lower part times 4.
TEST(Aidrpt, ListingsAndFilesOfATwoTermFixtureMatchGoldenFiles) {
  Driver d;
  d.vrb = true;
  d.chunk.listings = true;
  d.w_tyfact[1] = 10002;  // Block is random: no Wald row
  d.tau = -3;              // Site: not a model term, a notice
  d.X[4] = MISSING_VALUE;  // the response of record 3
  std::string seven, ten, eleven;
  eleven = unit_text(11, [&] {
    seven = unit_text(UNIT_LISTING, [&] { ten = unit_text(10, [&] { d.run(); }); });
  });
  ASSERT_FALSE(d.eh.terminate) << d.eh.message(d.eh.n_messages).message;
  EXPECT_EQ(d.eh.n_messages, 0);  // printed before the Wald table and removed
  const std::string golden = std::string(MIVERN_SOURCE_DIR) + "/tests/results/golden/aidrpt_two_terms.";
  const std::pair<const char*, std::string> written[] = {
      {"miv", seven}, {"vvp", ten}, {"res", eleven},
      {"sln", file_text(d.root + ".sln")}, {"yht", file_text(d.root + ".yht")}, {"vrb", file_text(d.root + ".vrb")}};
  for (const auto& [ext, text] : written) {
    const std::string want = file_text(golden + ext);
    ASSERT_FALSE(want.empty()) << "no golden file " << golden << ext;
    EXPECT_EQ(text, want) << ext;
  }
}

}  // namespace
}  // namespace miv
