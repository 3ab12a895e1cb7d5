/*
 * Runs BIG_CHUNK_OF_AIDATA, the whole variance model set-up, on small models and checks the
 * structure columns, parameters, links, messages and status it leaves. The Model fixture owns the
 * arrays that the argument block points to and replaces some routines with stubs, so a test can
 * fix start values or form a column itself. The order matters: factors come first, then terms(),
 * which takes the factor count, then data(), which needs NTRT, and run() last. Plain parameters
 * are numbered by term, the residual follows them, and parameters of further structures come after
 * that, so most expected positions follow from the number of terms.
 */
#include "model/variance_model/variance_model_setup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/vocabulary/term_kinds.hpp"
#include "model/parameters/variance_structures.hpp"
#include "store/ainv_mtxs_type.hpp"
#include "../term_fixture.hpp"

namespace miv {
namespace {

using testterm::Msg;

constexpr wp U = GAMMA_UNSET;

// One term of the model: its factor, equations, initial value, code, link group.
struct Term {
  // Position in the factor list, as returned by add(), and not the position of the term in the
  // model.
  i8 factor;
  // Equations of the term. A negative count marks a term laid over its neighbours and 0 a term
  // without equations; neither adds to NEQR.
  i8 levels;
  wp gamma;
  i8 code = CONSTRAINT_P;
  i8 group = 0;
};

// A model around the set-up: the factor list, the terms, the core data and
// the routines of the set-up, STARTE giving fixed start values and
// FORCE_GAMMA_INITIAL_VALUES recorded.
struct Model {
  // The argument block refers to these members by address, so what the set-up changes is read
  // directly from the model after run().
  testterm::Factors fx;
  COMMUNICATION comm = testterm::settings();
  CORE_DATA cd;
  RESIDUAL_SECTIONS residual;
  fvector<i8> NEWORD, LEVELL, SUBMDS, groups, GCODE, GKIND, GKEY, GSAME, STRLNK, held, rows;
  fvector<wp> GAMMAS, weights;
  fmatrix<i8> STRUC, NRSECT;
  // Lower triangle of a 2 by 2 matrix: variance 4, covariance 1, variance 9. The US default for
  // two traits scales these values.
  std::vector<wp> start = {4.0, 1.0, 9.0};
  // The response table is built on these two vectors, so they are members and stay alive until the
  // set-up has read it.
  std::vector<wp> cells;
  std::vector<i8> cell_index;
  // The -1 values mean that the routine has not been called, which no real count could be mistaken
  // for.
  i8 force_calls = 0, force_nplain = -1, force_ngamma = -1;
  BIG_CHUNK_OF_AIDATA_ARGS a;

  Model() {
    a.comm = &comm;
    a.cd = &cd;
    a.FACTOR = &fx.FACTOR;
    a.FLEVEL = &fx.FLEVEL;
    a.NLEV = &fx.NLEV;
    a.INTER = &fx.INTER;
    a.FACONST = &fx.FACONST;
    a.NEWORD = &NEWORD;
    a.LEVELL = &LEVELL;
    a.SUBMDS = &SUBMDS;
    a.link_groups = &groups;
    a.residual = &residual;
    a.row_weights = &weights;
    a.row_index = &rows;
    a.STRUC = &STRUC;
    a.NRSECT = &NRSECT;
    a.GAMMAS = &GAMMAS;
    a.GCODE = &GCODE;
    a.GKIND = &GKIND;
    a.GKEY = &GKEY;
    a.GSAME = &GSAME;
    a.STRLNK = &STRLNK;
    a.step_size = 1.0;
    // Copies no more values than both sides hold, so a request for fewer or more than three start
    // values stays within bounds.
    a.routines.starte = [this](ERROR_HANDLER&, const COMMUNICATION&, const RESPONSE_TABLE&, std::span<wp> s, i8, i8,
                               wp, wp, i8) {
      for (std::size_t k = 0; k < s.size() && k < start.size(); ++k) s[k] = start[k];
    };
    // Records the counts and leaves the parameters alone, so the tests see the set-up's own
    // values. A force_calls of 0 shows that the set-up returned before this step.
    a.routines.force_gamma_initial_values = [this](ERROR_HANDLER&, const FORCE_GAMMA_ARGS& g) {
      ++force_calls;
      force_nplain = g.nplain;
      force_ngamma = g.ngamma;
    };
    ERROR_HANDLER eh;
    AMTXS_RESERVE_SPACE(cd.known_matrices, eh, 4);
    AMTXS_REGISTER_TO_AINV(cd.known_matrices, eh, 1);  // the residual weights' slot
    cd.known_matrix_count() = 2;                       // codes -1 and -2 are named already
  }

  // Refills the term arrays from scratch, so a second call replaces the model. All factors must
  // exist by then, because NFACT is taken from the factor list.
  void terms(const std::vector<Term>& ts, i8 first_random) {
    const i8 n = static_cast<i8>(ts.size());
    ERROR_HANDLER eh;
    for (fvector<i8>* v : {&NEWORD, &LEVELL, &SUBMDS, &groups, &GCODE})
      REALLOCATE_INTEGER_I8B_1D(eh, *v, {.new_size = n, .fill = 0});
    REALLOCATE_REAL_WP_1D(eh, GAMMAS, {.new_size = n, .fill = 0.0});
    // NEQR is one more than the number of equations: terms of 1, 10 and 50 levels give 62,
    // reported as 61 equations.
    i8 neqr = 1;
    for (i8 t = 1; t <= n; ++t) {
      const Term& x = ts[static_cast<std::size_t>(t - 1)];
      NEWORD(t) = x.factor;
      LEVELL(t) = x.levels;
      GAMMAS(t) = x.gamma;
      GCODE(t) = x.code;
      groups(t) = x.group;
      neqr += std::max<i8>(x.levels, 0);
    }
    a.NFACT = fx.FLEVEL.size();
    a.NFACTP = n;
    a.FIRST_RANDOM_TERM = first_random;
    // One more than the number of random terms: three terms with the first random one at 3 give 2,
    // and an empty model with first_random 1 gives 1.
    a.RANDOM_TERM_COUNT = n - first_random + 2;
    a.NEQR = neqr;
  }

  // A data set of `records` records of one trait.
  void data(i8 records) {
    // The size depends on NTRT, so a test with several traits must set that before calling data().
    cells.assign(static_cast<std::size_t>(records * a.NTRT), 1.0);
    cell_index.resize(cells.size());
    // Cell indices count from 0, unlike the 1-based arrays of the model.
    for (std::size_t k = 0; k < cells.size(); ++k) cell_index[k] = static_cast<i8>(k);
    a.response = RESPONSE_TABLE{cells, cell_index};
    a.data_rows = a.design_rows = records * a.NTRT;
    // A test that wants fewer used records than data records must lower this after data(), since
    // it is set to the full number here.
    a.used_records = records;
  }

  // Registers a known matrix of the given order for G-structure index k.
  void known_matrix(i8 k, i8 order) {
    ERROR_HANDLER eh;
    // Slot 1 is taken by the residual weights, so G-structure index k sits in slot k + 1. The same
    // shift shows in the structure codes, where index 1 appears as kind -2.
    const i8 id = AMTXS_REGISTER_TO_AINV(cd.known_matrices, eh, k + 1);
    // Order and storage kind are set but no matrix values, which is enough for tests that look at
    // the choice of structure.
    cd.known_matrices.entry(id).nrow = order;
    cd.known_matrices.entry(id).storage = storage_dense;
  }

  // Returns the handler by value, so each test can look at the stop flag and the messages. A
  // failed set-up does not fail the test by itself.
  ERROR_HANDLER run() {
    ERROR_HANDLER eh;
    BIG_CHUNK_OF_AIDATA(eh, a);
    return eh;
  }

  // Gives one structure column as a plain vector, so that a single comparison covers every row,
  // including those that should stay 0.
  std::vector<i8> column(i8 c) const {
    std::vector<i8> v;
    for (i8 r = 1; r <= STRUC_ROWS; ++r) v.push_back(STRUC(r, c));
    return v;
  }
};

// Picks the messages of one type in their order of issue; messages of other types cannot upset a
// test that uses this.
std::vector<std::string> texts(const ERROR_HANDLER& eh, i8 etype) {
  std::vector<std::string> v;
  for (const Msg& m : testterm::messages(eh))
    if (m.etype == etype) v.push_back(m.text);
  return v;
}

// mu, a fixed factor of 10 levels and a random factor of 50, one trait.
void small_model(Model& m, wp random_gamma = SP_0_1) {
  const i8 mu = m.fx.add("mu", 1);
  const i8 a = m.fx.add("A", 10);
  const i8 b = m.fx.add("B", 50);
  m.terms({{mu, 1, 0.0, 0}, {a, 10, 0.0, 0}, {b, 50, random_gamma}}, 3);
  // One more than the 11 dense equations, 1 for mu and 10 for A, in the same way as NEQR.
  m.a.NEQD = 12;
  m.data(200);
}

TEST(BigChunkOfAidata, UnivariateModelWithOneRandomFactor) {
  Model m;
  small_model(m);
  m.a.step_size = static_cast<wp>(0.316f);
  // A value the set-up would not write by itself: a weighted model sets this word to 1, so a
  // surviving 7 shows that the weight branch was not taken.
  m.cd.AIOPT(8) = 7;
  const ERROR_HANDLER eh = m.run();
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(m.a.status, BIG_CHUNK_OK);
  EXPECT_EQ(texts(eh, ETYPE_NOTE), (std::vector<std::string>{"forming 61 equations: 11 dense",
                                                            "initial updates will be shrunk by factor    0.316"}));
  // A gaussian unweighted model: no weight matrix, AIOPT(8) left alone.
  EXPECT_EQ(m.cd.AIOPT(8), 7);
  EXPECT_EQ(m.cd.known_matrices.entry(m.cd.known_matrices.ainv_id(1)).storage, storage_unused);
  EXPECT_EQ(m.rows.size(), 0);
  EXPECT_TRUE(m.rows.allocated());
  // One section of one dimension; the random factor keeps its parameter.
  EXPECT_EQ(m.a.NSECT, 1);
  EXPECT_EQ(m.a.NSPAT, 1);
  EXPECT_EQ(m.a.NVTRT, 1);
  EXPECT_EQ(m.a.NGAMMA, 4);
  // Three terms take parameters 1 to 3, so the residual variance is number 4 and the section has
  // to refer to it.
  EXPECT_EQ(m.NRSECT(2, 1), 4);
  EXPECT_EQ(m.a.NSTRUC, 1);
  // The fixed terms have link 0. The random term is linked to its own number 3, meaning a plain
  // variance in parameter 3 without a structure column.
  EXPECT_EQ((std::vector<i8>{m.STRLNK(1), m.STRLNK(2), m.STRLNK(3)}), (std::vector<i8>{0, 0, 3}));
  EXPECT_EQ(m.GAMMAS(3), SP_0_1);
  // Kinds: fixed terms untouched, the term's ratio 2 (one section, one
  // trait), the residual variance 1.
  EXPECT_EQ((std::vector<i8>{m.GKIND(1), m.GKIND(2), m.GKIND(3), m.GKIND(4)}), (std::vector<i8>{0, 0, 2, 1}));
  EXPECT_EQ(m.cd.AIOPT(50), 1);
  EXPECT_EQ(m.cd.AIOPT(51), 1);
  EXPECT_TRUE(m.a.structures_ready);
  EXPECT_EQ(m.force_calls, 1);
  // The routine is told how many parameters belong directly to terms, 3, apart from the total of 4
  // that includes the residual.
  EXPECT_EQ(m.force_nplain, 3);
  EXPECT_EQ(m.force_ngamma, 4);
}

TEST(BigChunkOfAidata, StepNotesOptionWordsAndRescaling) {
  struct Case {
    wp step;
    i8 aiopt51;
    wp varscale;
    wp gamma;
    bool no_terms;
    std::vector<std::string> notes;
    i8 aiopt50_after, aiopt51_after;
    wp gamma_after;
  };
  // Built from the single precision 0.1 because the comparison is exact; a double precision 0.1
  // times 4 would differ in its last digits.
  const wp rescaled = static_cast<wp>(0.1f) * 4.0;
  const std::vector<Case> cases = {
      {1.0, 0, U, SP_0_1, false, {"forming 61 equations: 11 dense"}, 1, 1, SP_0_1},
      {0.5, 2, U, SP_0_1, false,
       {"forming 61 equations: 11 dense", "initial updates will be shrunk by factor    0.500"}, 4, 3, SP_0_1},
      {2.0, 0, 1.0, SP_0_1, false,
       {"forming 61 equations: 11 dense", "initial updates will be shrunk by factor    0.500 SC"}, 1, 1, rescaled},
      // 0.1 given in double precision is not the default value.
      {1.0, 0, 1.0, 0.1, false, {"forming 61 equations: 11 dense"}, 1, 1, 0.1},
      {1.0, 0, U, SP_0_1, true, {"forming 0 equations: 0 dense"}, 1, 1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    Model m;
    if (c.no_terms) {
      // With no terms NEQR is 1, which has to be reported as 0 equations.
      m.terms({}, 1);
      m.data(20);
    } else {
      small_model(m, c.gamma);
    }
    m.a.step_size = c.step;
    m.a.varscale = c.varscale;
    m.cd.AIOPT(51) = c.aiopt51;
    const ERROR_HANDLER eh = m.run();
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(texts(eh, ETYPE_NOTE), c.notes);
    EXPECT_EQ(m.cd.AIOPT(50), c.aiopt50_after);
    EXPECT_EQ(m.cd.AIOPT(51), c.aiopt51_after);
    // The empty model has the residual as its sole parameter, so there is no third one to read.
    if (!c.no_terms) {
      EXPECT_EQ(m.GAMMAS(3), c.gamma_after);
    }
    EXPECT_EQ(m.a.NSECT, 1);
    if (c.no_terms) {
      EXPECT_EQ(m.a.NGAMMA, 1);  // the residual variance alone
    }
  }
}

// The index map is expected just for the case without thresholds or quadrature, and the
// tridiagonal form for family 9. With NSPAT at 3 the threshold model must be refused with an error
// and the weight slot left unused.
TEST(BigChunkOfAidata, ResidualWeightMatrix) {
  struct Case {
    i8 family, thresholds, quadrature, nspat;
    i8 storage, count;
    bool index_map;
    std::string error;
  };
  const std::vector<Case> cases = {
      {2, 0, 0, 0, storage_diagonal, 0, true, ""},
      {2, 1, 3, 0, storage_diagonal, 0, false, ""},
      {9, 3, 0, 0, storage_tridiagonal, 3, false, ""},
      {9, 2, 0, 3, storage_unused, 0, false, "Sorry. Multiple threshold model not allowed in this R structure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family * 100 + c.thresholds);
    Model m;
    small_model(m);
    m.a.family = c.family;
    m.a.thresholds = c.thresholds;
    m.a.quadrature_factor = c.quadrature;
    m.a.NSPAT = c.nspat;
    ERROR_HANDLER fill;
    REALLOCATE_REAL_WP_1D(fill, m.weights, {.new_size = 200});
    // Weights that differ by row show that each landed in its own place: row 200 must hold 0.5 *
    // 200 = 100.
    for (i8 r = 1; r <= 200; ++r) m.weights(r) = 0.5 * static_cast<wp>(r);
    const ERROR_HANDLER eh = m.run();
    const AINV_MTX& e = m.cd.known_matrices.entry(m.cd.known_matrices.ainv_id(1));
    if (!c.error.empty()) {
      EXPECT_TRUE(eh.terminate);
      EXPECT_EQ(texts(eh, ETYPE_ERROR), std::vector<std::string>{c.error});
      // The arrays must exist even after an error stop, so that a caller can still touch them.
      EXPECT_TRUE(m.STRUC.allocated() && m.NRSECT.allocated() && m.GKIND.allocated() && m.STRLNK.allocated() &&
                  m.GSAME.allocated());
      // The refused case formed no weight matrix, so the checks on its contents do not apply.
      continue;
    }
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(e.storage, c.storage);
    EXPECT_EQ(e.nrow, 200);
    EXPECT_EQ(e.nnz, c.count);
    EXPECT_EQ(e.aux_int, -1);
    // A threshold model keeps two weights per data value (the diagonal,
    // then the off-diagonal to the next threshold, zero at the start).
    const i8 per_row = c.storage == storage_tridiagonal ? 2 : 1;
    ASSERT_GE(e.AINV.size(), 200 * per_row);
    // Row 200 starts after 199 earlier rows: offset 199 in the diagonal form and 398 in the form
    // with two weights per row, where offset 399 is the off-diagonal.
    EXPECT_EQ(e.AINV(e.AINV.lbound() + per_row * 199), 100.0);
    if (per_row == 2) {
      EXPECT_EQ(e.AINV(e.AINV.lbound() + 2 * 199 + 1), 0.0);
    }
    EXPECT_EQ(m.cd.AIOPT(8), 1);
    EXPECT_EQ(m.rows.size(), c.index_map ? 200 : 0);
    if (c.index_map) {
      // The map is the identity here, since no record was dropped; one inner row serves as a
      // sample.
      EXPECT_EQ(m.rows(137), 137);
    }
  }
}

TEST(BigChunkOfAidata, TraitCountsOfTheVarianceModel) {
  struct Case {
    i8 asmv, missing, weight1, used;
    i8 nvtrt;
    std::vector<Msg> warnings;
  };
  const std::string weights_text =
      "model may not converge correctly when ASMV 2 is used with weights that vary across traits, use a "
      "univariate form instead";
  // The first two cases both use 150 of 200 records and differ in missing_values alone, which
  // decides whether the warning appears. The third uses all records and has ASMV 2, so its warning
  // comes from weight1.
  const std::vector<Case> cases = {
      {1, -2, 0, 150, 1, {{ETYPE_WARNING, "you may need to explicitly fit missing values"}}},
      {1, 0, 0, 150, 1, {}},
      {2, 0, 3, 200, 2, {{ETYPE_WARNING, weights_text}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asmv * 10 + c.weight1);
    Model m;
    small_model(m);
    m.a.ASMV = c.asmv;
    m.a.missing_values = c.missing;
    m.a.weight1 = c.weight1;
    // Replaces the 200 that small_model() set through data(), so that the case's own count is in
    // force.
    m.a.used_records = c.used;
    // Stands in for the routine that forms the residual columns and reports one column, so the
    // set-up can go on with a consistent count.
    m.a.routines.not_autoar = [](ERROR_HANDLER&, const NOT_AUTOAR_ARGS& n) { n.nstruc = 1; };
    const ERROR_HANDLER eh = m.run();
    EXPECT_EQ(m.a.NVTRT, c.nvtrt);
    std::vector<Msg> warnings;
    for (const Msg& x : testterm::messages(eh))
      if (x.etype == ETYPE_WARNING) warnings.push_back(x);
    EXPECT_EQ(warnings, c.warnings);
    if (!c.warnings.empty() && c.asmv == 1) {
      EXPECT_EQ(eh.message(1).iv, 1);
    }
  }
}

TEST(BigChunkOfAidata, SectionsWithoutAResidualFormulaAreAnInternalFault) {
  Model m;
  small_model(m);
  m.a.NSECT = 2;
  const ERROR_HANDLER eh = m.run();
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(texts(eh, ETYPE_INTERNAL), std::vector<std::string>{"was expected LL2 to be zero, LL2 = 2"});
  // The internal stop comes with the arrays allocated, as in the refused threshold model.
  EXPECT_TRUE(m.STRUC.allocated() && m.NRSECT.allocated() && m.GKIND.allocated() && m.GSAME.allocated());
}

TEST(BigChunkOfAidata, ResidualFormulaProblemGivesStatusFive) {
  Model m;
  small_model(m);
  m.residual.RESIDUAL_GIVEN = true;
  m.a.NSECT = 1;
  m.a.NSPAT = 1;
  const fvector<i8>* list = nullptr;
  // The stub notes the address of the term list it is given and then asks for a stop. The address
  // check below shows that the routine works on the model's own list and not on a copy.
  m.a.routines.have_rcov = [&](ERROR_HANDLER&, HAVE_RCOV_ARGS& h) {
    list = &h.rterms;
    h.stop = 1;
  };
  const ERROR_HANDLER eh = m.run();
  // A problem in the residual formula comes back through the status alone, so a caller that looked
  // just at terminate would miss it.
  EXPECT_FALSE(eh.terminate);
  EXPECT_EQ(m.a.status, BIG_CHUNK_RESIDUAL_PROBLEM);
  EXPECT_EQ(list, &m.residual.list);
  EXPECT_EQ(m.force_calls, 0);
}

// A trait interaction Trait.B over 2 traits: US x I; over 1 trait the plain default.
TEST(BigChunkOfAidata, TraitInteractionDefault) {
  for (const i8 ntrt : {2, 1, 0}) {
    SCOPED_TRACE(ntrt);
    Model m;
    // 0: two traits over a pedigree of 5, which 10 levels fit.
    const bool fits = ntrt == 0;
    // The value 0 is a marker for the third case, which has two traits as well but adds a pedigree
    // of 5. The term's 2 * 5 = 10 levels then fit traits times pedigree.
    m.a.NTRT = fits ? 2 : ntrt;
    m.a.pedigree_size = fits ? 5 : 0;
    const i8 n = m.a.NTRT;
    const i8 trait = m.fx.add("Trait", n, TERM_KIND_TRAIT);
    const i8 b = m.fx.add("B", 5);
    const i8 tb = m.fx.add("Trait.B", 5 * n, trait, b, n, 5, 0);
    m.terms({{trait, n, 0.0, 0}, {tb, 5 * n, SP_0_1, 0}}, 2);
    m.data(40);
    const ERROR_HANDLER eh = m.run();
    ASSERT_FALSE(eh.terminate);
    if (fits) {
      // With a possible pedigree component nothing is assumed: the link stays the term's own
      // number, the constraint code is cleared and the user is asked for a structure.
      EXPECT_EQ(m.STRLNK(2), 2);
      EXPECT_EQ(m.GCODE(2), 0);
      EXPECT_EQ(testterm::messages(eh)[1], (Msg{ETYPE_NOTICE, "Give explicit variance structure for Trait.B"}));
      EXPECT_EQ(testterm::messages(eh)[2], (Msg{ETYPE_CONTINUATION, "if it includes a pedigree component."}));
    } else if (ntrt == 2) {
      // The residual: a section parameter, an identity and a US over the traits.
      ASSERT_EQ(m.a.NGAMMA, 9);
      EXPECT_EQ(m.a.NSTRUC, 4);
      // A US of order 2 needs 2 * 3 / 2 = 3 parameters, here from position 7. The identity over B
      // has none, so the traits matrix alone carries the scale.
      EXPECT_EQ(m.column(3), (std::vector<i8>{2, 3, KIND_US, 7, 0, 1, 0, 0, 0, 0, 0, 0, 0, tb, 1, trait}));
      EXPECT_EQ(m.column(4), (std::vector<i8>{5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, tb, 1, b}));
      // Two columns starting at column 3, packed as 2 * 10000 + 3.
      EXPECT_EQ(m.STRLNK(2), 20003);
      // The term's own value is unset because parameters 7 to 9 now carry its variance; leaving it
      // would count the variance twice.
      EXPECT_EQ(m.GAMMAS(2), U);
      const float s[] = {4.0f, 1.0f, 9.0f};
      for (i8 j = 0; j < 3; ++j) {
        // Each default is 0.033 times a start value, so 4, 1 and 9 give about 0.132, 0.033 and
        // 0.297. Both sides use the single precision constant, since the comparison is exact.
        EXPECT_EQ(m.GAMMAS(7 + j), static_cast<wp>(0.033f) * static_cast<wp>(s[j]));
        EXPECT_EQ(m.GCODE(7 + j), CONSTRAINT_P);
        EXPECT_EQ(m.GKIND(7 + j), PTYPE_VARIANCE);
      }
      EXPECT_EQ(texts(eh, ETYPE_NOTE)[1], "Assuming US x I variance structure for Trait.B");
    } else {
      // With one trait there is no matrix to estimate: the term keeps its plain variance and the
      // residual column stays the only one.
      EXPECT_EQ(m.STRLNK(2), 2);
      EXPECT_EQ(m.GCODE(2), CONSTRAINT_P);
      EXPECT_EQ(m.a.NSTRUC, 1);
      EXPECT_EQ(m.GAMMAS(2), SP_0_1);
    }
  }
}

TEST(BigChunkOfAidata, KnownMatrixDefaults) {
  // A pedigree factor of 20 levels on a matrix of order 20: one column scaled
  // by the term's own parameter.
  {
    Model m;
    const i8 mu = m.fx.add("mu", 1);
    // The last argument, 1, is the known matrix index. It selects the matrix registered below,
    // whose order of 20 equals the factor's levels.
    const i8 animal = m.fx.add("animal", 20, -1, 0, 0, 1);
    m.terms({{mu, 1, 0.0, 0}, {animal, 20, SP_0_1}}, 2);
    m.known_matrix(1, 20);
    m.data(20);
    const ERROR_HANDLER eh = m.run();
    ASSERT_FALSE(eh.terminate);
    // The first parameter is 2, the term's own, so no parameter is added and the start value stays
    // in place. Kind -2 is the code of the known matrix with index 1.
    EXPECT_EQ(m.column(2), (std::vector<i8>{20, 1, -2, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, animal, 0, animal}));
    EXPECT_EQ(m.STRLNK(2), 10002);
    EXPECT_EQ(m.GAMMAS(2), SP_0_1);
  }
  // site.animal with the matrix on its second component.
  {
    Model m;
    const i8 mu = m.fx.add("mu", 1);
    const i8 site = m.fx.add("site", 5);
    const i8 animal = m.fx.add("animal", 20, -1, 0, 0, 1);
    const i8 sa = m.fx.add("site.animal", 100, site, animal, 5, 20, 0);
    m.terms({{mu, 1, 0.0, 0}, {sa, 100, SP_0_1}}, 2);
    m.known_matrix(1, 20);
    m.data(100);
    const ERROR_HANDLER eh = m.run();
    ASSERT_FALSE(eh.terminate);
    // The identity over site carries the term's parameter 2 and the known matrix none, so the
    // product of the two has a single variance.
    EXPECT_EQ(m.column(2), (std::vector<i8>{5, 1, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, sa, 1, site}));
    EXPECT_EQ(m.column(3), (std::vector<i8>{20, 0, -2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, sa, 1, animal}));
    EXPECT_EQ(m.STRLNK(2), 20002);
  }
  // Without the matrix (order 0) and no first-component levels: status 1.
  {
    Model m;
    const i8 site = m.fx.add("site", 5);
    const i8 animal = m.fx.add("animal", 20, -1, 0, 0, 1);
    const i8 sa = m.fx.add("site.animal", 100, site, animal, 0, 20, 0);
    m.terms({{sa, 100, SP_0_1}}, 1);
    m.data(100);
    const ERROR_HANDLER eh = m.run();
    EXPECT_EQ(m.a.status, BIG_CHUNK_CHECK_STRUCTURE_FIRST);
    EXPECT_EQ(texts(eh, ETYPE_ERROR), std::vector<std::string>{"check structure for site.animal"});
    // The set-up returns before the initial values are applied, because the structure of the term
    // is still unresolved.
    EXPECT_EQ(m.force_calls, 0);
  }
}

TEST(BigChunkOfAidata, FunctionTermsReachingTheDefaults) {
  struct Case {
    std::string name;
    i8 kind, index, levels;
    wp gamma;
    i8 link;
    std::vector<std::string> notices;
  };
  const std::vector<Case> cases = {
      {"giv(x,2)", TERM_KIND_IDE, 2, 20, SP_0_1, 2, {"Check IDV structure is correct for giv(x,2)"}},
      {"giv(x,1)", TERM_KIND_IDE, 1, 20, SP_0_1, 2, {}},
      {"at(s,1)", TERM_KIND_SAT, 0, 20, -2000.0, LINK_NO_STRUCTURE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    const i8 mu = m.fx.add("mu", 1);
    const i8 f = m.fx.add(c.name, c.levels, c.kind, 0, 0, c.index);
    m.terms({{mu, 1, 0.0, 0}, {f, c.levels, c.gamma}}, 2);
    // Both matrices have order 10 while the terms have 20 levels, so neither fits and the terms
    // fall through to the defaults.
    m.known_matrix(1, 10);
    m.known_matrix(2, 10);
    m.data(20);
    const ERROR_HANDLER eh = m.run();
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(m.STRLNK(2), c.link);
    EXPECT_EQ(texts(eh, ETYPE_NOTICE), c.notices);
  }
  // A data factor with the same value keeps its own link.
  Model m;
  const i8 b = m.fx.add("B", 20);
  m.terms({{b, 20, -2000.0}}, 1);
  m.data(20);
  ASSERT_FALSE(m.run().terminate);
  // The value -2000 drops the structure for the function term above; a plain data factor with the
  // same value is still linked to its own parameter.
  EXPECT_EQ(m.STRLNK(1), 1);
}

TEST(BigChunkOfAidata, StructureAndFunctionTermsTakeTheirColumns) {
  // A kind -40 term on a factor: the column that NEWSTR forms is kept.
  {
    Model m;
    const i8 mu = m.fx.add("mu", 1);
    const i8 b = m.fx.add("B", 6);
    const i8 ar = m.fx.add("ar1(B)", 6, TERM_KIND_STRUCTURE, 0, b, 0, 0);
    m.terms({{mu, 1, 0.0, 0}, {ar, 6, SP_0_1}}, 2);
    m.data(6);
    m.a.routines.newstr = [](ERROR_HANDLER&, const NEWSTR_ARGS& n) {
      // The column is indexed from 0 here, so element 3 is row 4 of STRUC, the first parameter.
      n.column[0] = 6;
      n.column[1] = 1;
      n.column[2] = KIND_AR;
      // Taken before the count goes up, so the column refers to the parameter that is about to be
      // added.
      n.column[3] = n.ngamma + 1;
      ERROR_HANDLER eh;
      // The arrays must grow by one before the new value is written; otherwise position ngamma
      // would lie past their end.
      GROW_GAMMA_ARRAYS(eh, 1, n.ngamma, n.gammas, n.codes, &n.types);
      n.ngamma += 1;
      n.gammas(n.ngamma) = 0.5;
    };
    const ERROR_HANDLER eh = m.run();
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(m.STRLNK(2), 10002);
    EXPECT_EQ(m.GAMMAS(2), U);
    EXPECT_EQ(m.STRUC(STRUC_KIND, 2), KIND_AR);
    // Two term parameters, the residual at 3 and the AR parameter at 4.
    EXPECT_EQ(m.a.NGAMMA, 4);
  }
  // A kind -40 term without equations leaves the term lists; the term after
  // it takes its own parameter back.
  {
    Model m;
    const i8 mu = m.fx.add("mu", 1);
    const i8 s = m.fx.add("str(x)", 4, TERM_KIND_STRUCTURE, 0, 0, 0, 0);
    const i8 b = m.fx.add("B", 5);
    // B has a value and a code of its own, 0.25 and 3, so the test can tell whether they follow
    // the term from position 3 to 2.
    m.terms({{mu, 1, 0.0, 0}, {s, 0, SP_0_1}, {b, 5, 0.25, 3}}, 2);
    m.SUBMDS(2) = 1;
    m.data(5);
    const i8 neqr = m.a.NEQR;
    m.a.routines.newstr = [](ERROR_HANDLER&, const NEWSTR_ARGS& n) {
      n.column[0] = 4;
      n.column[2] = KIND_ID;
    };
    const ERROR_HANDLER eh = m.run();
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(m.a.NFACTP, 2);
    EXPECT_EQ(m.NEWORD(2), b);
    EXPECT_EQ(m.a.NEQR, neqr - 4);
    EXPECT_EQ(m.STRLNK(2), 2);
    EXPECT_EQ(m.GAMMAS(2), 0.25);
    EXPECT_EQ(m.GCODE(2), 3);
    // The place the removed term left behind (position 3) is squeezed out:
    // the parameters after the terms' own close up on it.
    // the residual variance moves from position 4 to 3 with its section.
    EXPECT_EQ(m.a.NGAMMA, 3);
    EXPECT_EQ(m.GAMMAS(3), 1.0);
    ASSERT_TRUE(m.NRSECT.allocated());
    EXPECT_EQ(m.NRSECT(2, 1), 3);
  }
}

// Two structure terms with a parameter each; the initial values unset the
// first: the second moves down, and GSAME follows the keys.
TEST(BigChunkOfAidata, UnsetParametersAreTrimmedAfterTheInitialValues) {
  Model m;
  const i8 mu = m.fx.add("mu", 1);
  const i8 b = m.fx.add("B", 6);
  const i8 s1 = m.fx.add("ar1(B)", 6, TERM_KIND_STRUCTURE, 0, b, 0, 0);
  const i8 s2 = m.fx.add("ma1(B)", 6, TERM_KIND_STRUCTURE, 0, b, 0, 0);
  // Terms take parameters 1 to 3 and the residual 4, so the two calls of the stub add 5 and 6.
  m.terms({{mu, 1, 0.0, 0}, {s1, 6, SP_0_1}, {s2, 6, SP_0_1}}, 2);
  m.data(6);
  m.a.routines.newstr = [](ERROR_HANDLER&, const NEWSTR_ARGS& n) {
    ERROR_HANDLER eh;
    GROW_GAMMA_ARRAYS(eh, 1, n.ngamma, n.gammas, n.codes, &n.types);
    n.ngamma += 1;
    // The value depends on the term so that the two parameters can be told apart: the third term
    // gives 0.1 * 6.
    n.gammas(n.ngamma) = 0.1 * static_cast<wp>(n.m + 3);
    n.column[0] = 6;
    n.column[1] = 1;
    n.column[2] = KIND_AR;
    n.column[3] = n.ngamma;
  };
  m.a.routines.force_gamma_initial_values = [](ERROR_HANDLER&, const FORCE_GAMMA_ARGS& g) {
    // Unsets the parameter of the first structure. Parameters 4 and 6 share the key 9, so the tie
    // has to survive the move of 6 to 5.
    g.gammas(5) = U;
    g.groups(4) = 9;
    g.groups(6) = 9;
  };
  const ERROR_HANDLER eh = m.run();
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(m.a.NGAMMA, 5);
  EXPECT_EQ(m.STRUC(STRUC_FIRST, 3), 5);
  EXPECT_EQ(m.GAMMAS(5), 0.1 * 6);
  // Parameters tied by one key refer to the lowest position among them, so both the residual at 4
  // and the moved parameter at 5 hold 4.
  EXPECT_EQ(m.GSAME(4), 4);
  EXPECT_EQ(m.GSAME(5), 4);
}

struct Overlay {
  // Levels and groups run in parallel, one entry per term after mu, for at most the three names of
  // overlay_model(). A negative level count marks an overlaying term.
  std::vector<i8> levels;
  std::vector<i8> groups;
};

Model overlay_model(const Overlay& o) {
  Model m;
  const i8 mu = m.fx.add("mu", 1);
  const char* names[] = {"A", "B", "C"};
  std::vector<Term> ts = {{mu, 1, 0.0, 0, 0}};
  for (std::size_t k = 0; k < o.levels.size(); ++k) {
    const i8 f = m.fx.add(names[k], std::abs(o.levels[k]));
    // Values 0.2, 0.3, 0.4 and codes 1, 2, 3 differ by term, so a test can see whose parameter
    // survived an overlay.
    ts.push_back({f, o.levels[k], 0.2 + 0.1 * static_cast<wp>(k), static_cast<i8>(k + 1), o.groups[k]});
  }
  m.terms(ts, 2);
  m.data(10);
  return m;
}

TEST(BigChunkOfAidata, OverlaidTerms) {
  // B and C overlay A: A is emptied, nothing is removed.
  {
    // The overlaying terms have 4 + 6 = 10 equations, exactly those of A, which is what lets them
    // replace it.
    Model m = overlay_model({{10, -4, -6}, {1, 2, 3}});
    const i8 neqr = m.a.NEQR;
    const ERROR_HANDLER eh = m.run();
    ASSERT_FALSE(eh.terminate);
    const auto notes = texts(eh, ETYPE_NOTE);
    ASSERT_GE(notes.size(), 2U);
    EXPECT_EQ(notes[0], "structure B overlays A");
    EXPECT_EQ(notes[1], "structure C overlays A");
    EXPECT_EQ(m.a.NFACTP, 4);
    EXPECT_EQ((std::vector<i8>{m.LEVELL(2), m.LEVELL(3), m.LEVELL(4)}), (std::vector<i8>{0, 4, 6}));
    EXPECT_EQ(m.STRLNK(2), -2);
    EXPECT_EQ(m.GAMMAS(2), U);
    // A's 10 equations go. The overlaying terms were never counted in NEQR, so nothing else has to
    // be taken off.
    EXPECT_EQ(m.a.NEQR, neqr - 10);
  }
  // C covers A and B of its link group downwards and is removed; A takes
  // over C's parameter.
  {
    // C's 10 equations match 4 + 6 of the two terms before it, all in link group 1, so C describes
    // the block they form.
    Model m = overlay_model({{4, 6, -10}, {1, 1, 1}});
    const i8 neqr = m.a.NEQR;
    const ERROR_HANDLER eh = m.run();
    ASSERT_FALSE(eh.terminate);
    const auto notes = texts(eh, ETYPE_NOTE);
    ASSERT_GE(notes.size(), 2U);
    EXPECT_EQ(notes[0], "structure C overlays A");
    EXPECT_EQ(notes[1], "structure C overlays B");
    EXPECT_EQ(m.a.NFACTP, 3);
    EXPECT_EQ(m.NEWORD(3), 3);  // B's factor
    EXPECT_EQ(m.a.NEQR, neqr - 10);
    // A keeps its link 2 and now stands for the whole block; B's negative link and unset value
    // show that it has no variance of its own.
    EXPECT_EQ((std::vector<i8>{m.STRLNK(2), m.STRLNK(3)}), (std::vector<i8>{2, -4}));
    // Written as the same sum that overlay_model() uses, because a literal 0.4 might differ in the
    // last digit.
    EXPECT_EQ(m.GAMMAS(2), 0.2 + 0.1 * 2);  // C's value
    EXPECT_EQ(m.GCODE(2), 3);               // and code
    EXPECT_EQ(m.GAMMAS(3), U);
    EXPECT_EQ(m.force_nplain, 3);
  }
  // A term of another link group after the removed one keeps its group.
  {
    Model m = overlay_model({{4, 6, -10}, {1, 1, 1}});
    const i8 d = m.fx.add("D", 3);
    // The second call to terms() rebuilds the lists with D added after C. Factors 2, 3 and 4 are
    // A, B and C, in the order overlay_model() added them.
    m.terms({{m.NEWORD(1), 1, 0.0, 0, 0}, {2, 4, 0.2, 1, 1}, {3, 6, 0.3, 2, 1}, {4, -10, 0.4, 3, 1},
             {d, 3, 0.5, 1, 2}},
            2);
    const ERROR_HANDLER eh = m.run();
    ASSERT_FALSE(eh.terminate);
    ASSERT_EQ(m.a.NFACTP, 4);
    EXPECT_EQ(m.NEWORD(4), d);
    // When C leaves, D's group 2 moves from position 5 to 4 and the vacated place is cleared,
    // though the array keeps its length.
    EXPECT_EQ((std::vector<i8>{m.groups(2), m.groups(3), m.groups(4), m.groups(5)}),
              (std::vector<i8>{1, 1, 2, 0}));
  }
  // No block of neighbours matches: the terms stay.
  {
    // Going back from C, the sums are 6 and 6 + 4 = 10; neither is 7, so no block can be overlaid.
    Model m = overlay_model({{4, 6, -7}, {1, 1, 1}});
    const ERROR_HANDLER eh = m.run();
    EXPECT_EQ(texts(eh, ETYPE_ERROR), std::vector<std::string>{"Failed overlaying C"});
    EXPECT_EQ(m.a.NFACTP, 4);
    EXPECT_EQ(m.LEVELL(4), -7);
  }
}

TEST(BigChunkOfAidata, HeldParametersTakeCode14) {
  struct Case {
    std::vector<i8> list;
    std::vector<i8> codes;  // of parameters 2 ... 7 (7 the residual)
  };
  const std::vector<Case> cases = {
      {{3, -5, 0}, {1, 14, 4, 14, 1, 1}},
      {{}, {14, 14, 4, 14, 14, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list.size());
    Model m;
    const i8 mu = m.fx.add("mu", 1);
    std::vector<Term> ts = {{mu, 1, 0.0, 0}};
    for (const char* n : {"A", "B", "C", "D", "E"}) ts.push_back({m.fx.add(n, 3), 3, SP_0_1});
    // Index 3 is the term C, which has parameter 4.
    ts[3].code = CONSTRAINT_F;
    m.terms(ts, 2);
    m.data(30);
    m.held = fvector<i8>(c.list);
    m.a.held = &m.held;
    const ERROR_HANDLER eh = m.run();
    ASSERT_FALSE(eh.terminate);
    std::vector<i8> codes;
    for (i8 j = 2; j <= 7; ++j) codes.push_back(m.GCODE(j));
    EXPECT_EQ(codes, c.codes);
  }
}

TEST(BigChunkOfAidata, KnownMatrixKinds) {
  struct Case {
    i8 storage;
    std::string message;
    i8 etype;
    bool terminate;
    i8 status;
  };
  const std::vector<Case> cases = {
      {12, "NESTR IS NOT WORKING AFTER REFACTOR", ETYPE_INTERNAL, true, BIG_CHUNK_OK},
      {7099, "unable to setup spatial structures", ETYPE_ERROR, false, BIG_CHUNK_USER_STRUCTURE_OUTSIDE},
      // Kind 6000 names no structure column.
      {6000, "failed while setting up the power model", ETYPE_ERROR, true, BIG_CHUNK_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storage);
    Model m;
    small_model(m);
    // No term of the small model refers to this matrix, so the storage kind alone brings about
    // each outcome.
    m.known_matrix(1, 5);
    m.cd.known_matrices.entry(m.cd.known_matrices.ainv_id(2)).storage = c.storage;
    const ERROR_HANDLER eh = m.run();
    EXPECT_EQ(eh.terminate, c.terminate);
    EXPECT_EQ(texts(eh, c.etype), std::vector<std::string>{c.message});
    // A stop through terminate leaves the status at BIG_CHUNK_OK, so a caller has to look at both
    // to know whether the set-up succeeded.
    EXPECT_EQ(m.a.status, c.status);
  }
}

TEST(BigChunkOfAidata, UserStructuresAreRegistered) {
  Model m;
  const i8 mu = m.fx.add("mu", 1);
  const i8 b = m.fx.add("B", 6);
  const i8 own = m.fx.add("own(B)", 6, 3, b, 0, 0, 0);
  m.terms({{mu, 1, 0.0, 0}, {own, 6, SP_0_1}}, 2);
  m.data(6);
  m.a.routines.setstr = [](ERROR_HANDLER&, const SETSTR_ARGS& s) {
    ERROR_HANDLER eh;
    // Keeping the old contents preserves the residual's column while the array grows to make room
    // at s0.
    REALLOCATE_INTEGER_I8B_2D(eh, s.struc, {.new_rows = STRUC_ROWS, .new_columns = s.s0, .keep = true, .fill = 0});
    s.struc(STRUC_DIMENSION, s.s0) = 6;
    s.struc(STRUC_KIND, s.s0) = KIND_OWN;
    // Reports one formed column, from which the link 10002 is built. The stub leaves the parameter
    // rows alone, so the set-up has to supply the parameter.
    s.made = 1;
  };
  const ERROR_HANDLER eh = m.run();
  ASSERT_FALSE(eh.terminate);
  // One parameter added for the structure, from the term's own.
  EXPECT_EQ(m.STRLNK(2), 10002);
  // Parameters 1 and 2 belong to the terms and 3 to the residual, so the added one is number 4 and
  // takes over the start value of the term.
  EXPECT_EQ(m.STRUC(STRUC_FIRST, 2), 4);
  EXPECT_EQ(m.STRUC(STRUC_NPARAM, 2), 1);
  EXPECT_EQ(m.GAMMAS(4), SP_0_1);
  EXPECT_EQ(m.GKIND(4), PTYPE_GAMMA);
  // The store's new entry and the name of the new structure code.
  const AINV_MTXS& k = m.cd.known_matrices;
  const AINV_MTX& e = k.entry(k.ainv_id(k.NAINV));
  EXPECT_EQ(e.storage, 7002);
  EXPECT_EQ(e.nrow, 6);
  EXPECT_EQ(e.name.value_or(""), "OWN R");
  EXPECT_EQ(m.cd.known_matrix_count(), 3);
  // Codes -1 and -2 were named by the fixture, so the new structure gets -3 and the count of known
  // matrices goes from 2 to 3.
  EXPECT_EQ(m.cd.structure_names.name(-3), "OWN R");
}

}  // namespace
}  // namespace miv
