/*
 * Checks how and() terms are brought to the size of the term they follow, and how a term list is
 * sorted into a dense and a sparse block. A test declares factors, lists terms by factor number,
 * then calls a wrapper that copies the plain vectors into the 1-based arrays the routines change
 * in place. Results are therefore read from those arrays, from the in/out limits and from the
 * message list, while the vectors keep the list as it was written. Messages are compared in full,
 * so their wording and order are fixed here too.
 */
#include "model/terms/term_ordering.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "job/vocabulary/term_kinds.hpp"

namespace miv {
namespace {

// A factor list and the model's term lists.
struct Model {
  ERROR_HANDLER eh;
  COMMUNICATION comm;
  std::vector<std::string> names;
  // inter grows by four values per factor, in factor order, which makes it a 4 by NFACT matrix
  // with one column per factor.
  std::vector<i8> flevel, nlev, inter;
  std::vector<i8> neword, links, submds;
  std::vector<wp> gammas;
  fvector<i8> FLEVEL, NLEV, NEWORD, LINKS, SUBMDS;
  fmatrix<i8> INTER;
  fvector<wp> GAMMAS;
  fixed_text_vector FACTOR{48};

  // Returns the 1-based factor number that term() and later factors refer to, so a factor must be
  // declared before it is used. An i1 of 0 is replaced by the level count: factor("A", 10) gets
  // the INTER column 10, 0, 0, 0, while an and() factor passes its kind code there and its base
  // factor as i2.
  i8 factor(std::string name, i8 levels, i8 i1 = 0, i8 i2 = 0, i8 i3 = 0, i8 i4 = 0, i8 fields = 1) {
    names.push_back(std::move(name));
    flevel.push_back(levels);
    nlev.push_back(fields);
    inter.insert(inter.end(), {i1 == 0 ? levels : i1, i2, i3, i4});
    return static_cast<i8>(names.size());
  }
  // A term of the model: fixed with gamma 0, random otherwise.
  void term(i8 f, wp gamma = 0.0, i8 link = 0, i8 submodel = 0) {
    neword.push_back(f);
    gammas.push_back(gamma);
    links.push_back(link);
    submds.push_back(submodel);
  }
  i8 nfact() const { return static_cast<i8>(names.size()); }
  // Starts again from the vectors on each call, so changes a routine made to the arrays earlier
  // are lost, whereas messages in eh stay. A model must not have more terms than factors: the
  // lists are resized to NFACT, which would cut off the surplus, and order() would still ask for
  // it.
  void build() {
    const i8 n = nfact();
    FLEVEL = fvector<i8>(flevel);
    NLEV = fvector<i8>(nlev);
    INTER = fmatrix<i8>(inter, 4, n);
    REALLOCATE_CHARACTER_FIXED_1D_OUT(eh, FACTOR, n);
    for (i8 k = 1; k <= n; ++k) FACTOR(k) = fixed_length(names[static_cast<std::size_t>(k - 1)], 48);
    // The per-position lists hold NFACT entries.
    std::vector<i8> nw = neword, lk = links, sm = submds;
    std::vector<wp> gm = gammas;
    nw.resize(static_cast<std::size_t>(n), 7);  // stale entries past NFACTP
    lk.resize(static_cast<std::size_t>(n), 0);
    sm.resize(static_cast<std::size_t>(n), 0);
    gm.resize(static_cast<std::size_t>(n), 0.0);
    NEWORD = fvector<i8>(nw);
    LINKS = fvector<i8>(lk);
    SUBMDS = fvector<i8>(sm);
    GAMMAS = fvector<wp>(gm);
  }
  // Reads as many positions as terms were added, leaving out the padding. An entry that is not a
  // positive factor number is shown as its number, so -3 becomes "-3".
  std::vector<std::string> order() const {
    std::vector<std::string> o;
    for (std::size_t p = 0; p < neword.size(); ++p) {
      const i8 f = NEWORD(static_cast<i8>(p + 1));
      o.push_back(f > 0 ? names[static_cast<std::size_t>(f - 1)] : std::to_string(f));
    }
    return o;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> m;
    for (i8 i = 1; i <= eh.n_messages; ++i) m.push_back(eh.message(i).message);
    return m;
  }
  void conformity() {
    build();
    CHECK_AND_CONFORMITY(eh, nfact(), static_cast<i8>(neword.size()), NEWORD, NLEV, INTER, FLEVEL, FACTOR);
  }
  // dense and gdense are in/out: the caller passes the requested limits and reads back what the
  // routine settled on, so they must be set again before another call.
  void reorder(i8& dense, i8& gdense, bool reorder_terms = true, i8 codes_present = 0) {
    build();
    REORDER_MODEL_TERMS(eh, comm, nfact(), static_cast<i8>(neword.size()), FLEVEL, FACTOR, INTER, reorder_terms,
                        dense, gdense, NEWORD, LINKS, codes_present, SUBMDS, GAMMAS);
  }
};

TEST(AndConformity, DifferentSizesAreResetAndInteractionsFollow) {
  Model m;
  const i8 A = m.factor("A", 6), B = m.factor("B", 4), C = m.factor("C", 3);
  const i8 andB = m.factor("and(B)", 4, TERM_KIND_AND, B, 0, 0, 0);
  const i8 AC = m.factor("A.C", 18 / 2, A, C, 6 / 2, 3, 0);  // built when A had 3 levels: brought up to date
  m.term(A);
  // A negative entry is no factor number. It sits between A and and(B) to show that the search for
  // the partner steps over it.
  m.term(-3);
  m.term(andB);
  m.term(AC, 0.1);
  m.conformity();
  EXPECT_EQ(m.messages(), (std::vector<std::string>{
                              "A and and(B) have different sizes [6 and 4]",
                              "they should be the same size with levels in the same order, both have been reset to 6"}));
  EXPECT_EQ(m.eh.message(1).etype, ETYPE_WARNING);
  EXPECT_EQ(m.eh.message(2).etype, ETYPE_CONTINUATION);
  EXPECT_EQ(m.FLEVEL(A), 6);
  EXPECT_EQ(m.FLEVEL(andB), 6);
  // The product follows the new sizes: INTER(3) takes A's 6 in place of 3, and 6 * 3 gives 18
  // levels in place of 9.
  EXPECT_EQ(m.FLEVEL(AC), 18);
  EXPECT_EQ(m.INTER(3, AC), 6);
  EXPECT_EQ(m.INTER(4, AC), 3);
  EXPECT_FALSE(m.eh.terminate);
}

TEST(AndConformity, NoticesLeadingAndTermsAndMissingPartners) {
  {  // equal sizes; two and() terms in a row both compare with A
    Model m;
    const i8 A = m.factor("A", 5), B = m.factor("B", 5);
    const i8 andB = m.factor("and(B)", 5, TERM_KIND_AND, B, 0, 0, 0);
    m.term(A);
    m.term(andB);
    m.term(andB);
    m.conformity();
    // The parentheses choose the constructor that makes two copies of the message. The second
    // and() term names A as well, not the and() term directly before it.
    EXPECT_EQ(m.messages(), (std::vector<std::string>(
                                2, "it is assumed that A and and(B) have the same levels in the same order")));
    EXPECT_EQ(m.eh.message(1).etype, ETYPE_NOTICE);
  }
  {  // a leading and() term is the first partner, not compared
    Model m;
    const i8 B = m.factor("B", 5);
    const i8 andB = m.factor("and(B)", 4, TERM_KIND_AND, B, 0, 0, 0);
    m.term(andB);
    m.term(B);
    m.conformity();
    // The sizes 4 and 5 differ, so a comparison would have left messages. B follows as an ordinary
    // term and is not compared either.
    EXPECT_EQ(m.eh.n_messages, 0);
  }
  {  // a partner without levels and nothing before it: left uncompared
    Model m;
    const i8 Z = m.factor("Z", 0), B = m.factor("B", 5);
    const i8 andB = m.factor("and(B)", 4, TERM_KIND_AND, B, 0, 0, 0);
    m.term(Z);
    m.term(andB);
    m.conformity();
    EXPECT_EQ(m.eh.n_messages, 0);
    EXPECT_EQ(m.FLEVEL(andB), 4);
  }
  {  // a partner without levels replaced by the nearest earlier term with levels
    Model m;
    const i8 A = m.factor("A", 4), Z = m.factor("Z", 0), B = m.factor("B", 4);
    const i8 andB = m.factor("and(B)", 4, TERM_KIND_AND, B, 0, 0, 0);
    m.term(A);
    m.term(Z);
    m.term(andB);
    m.conformity();
    EXPECT_EQ(m.messages(),
              std::vector<std::string>{"it is assumed that A and and(B) have the same levels in the same order"});
  }
}

TEST(TermOrdering, DenseLimitAndOrder) {
  struct Case {
    i8 dense_in, dense_out;
  };
  // Zero gives the default of 800, 9000 is cut to 8000 and 50 is kept. The value handed back is
  // one more than the limit in use, hence 801, 8001 and 51.
  for (const Case c : {Case{0, 801}, Case{9000, 8001}, Case{50, 51}}) {
    Model m;
    const i8 mu = m.factor("mu", 1), A = m.factor("A", 10);
    m.term(A);
    m.term(mu);
    i8 dense = c.dense_in, gdense = 0;
    m.reorder(dense, gdense, false);  // the design option: the order stays
    EXPECT_EQ(dense, c.dense_out);
    EXPECT_EQ(m.order(), (std::vector<std::string>{"A", "mu"}));
  }
  {
    Model m;
    const i8 mu = m.factor("mu", 1), A = m.factor("A", 10), R = m.factor("R", 40);
    m.term(mu);
    m.term(A);
    m.term(R, 0.1);
    i8 dense = 0, gdense = 0;
    m.reorder(dense, gdense);
    // A with 10 levels goes ahead of mu with 1, and the random R stays behind the fixed terms.
    // With reordering on, dense comes back as the size of the dense block plus one: 10 + 1 + 1 =
    // 12.
    EXPECT_EQ(m.order(), (std::vector<std::string>{"A", "mu", "R"}));
    EXPECT_EQ(dense, 12);
    EXPECT_EQ(m.eh.n_messages, 0);
  }
  {
    Model m;
    const i8 mu = m.factor("mu", 1), A = m.factor("A", 10), B = m.factor("B", 10), R = m.factor("R", 40);
    const i8 andB = m.factor("and(B)", 10, TERM_KIND_AND, B, 0, 0, 0);
    m.term(mu);
    m.term(A);
    m.term(andB);
    m.term(R, 0.1);
    i8 dense = 0, gdense = 0;
    m.reorder(dense, gdense);
    // and(B) moves along with A, because its partner is the term in front of it. Its 10 levels
    // count as well: 10 + 10 + 1 + 1 = 22.
    EXPECT_EQ(m.order(), (std::vector<std::string>{"A", "and(B)", "mu", "R"}));
    EXPECT_EQ(dense, 22);
  }
}

TEST(TermOrdering, OverflowingFixedTerms) {
  {  // no smaller fixed term follows
    Model m;
    const i8 mu = m.factor("mu", 1), F = m.factor("F", 900), R = m.factor("R", 40);
    m.term(mu);
    m.term(F);
    m.term(R, 0.1);
    i8 dense = 0, gdense = 0;
    m.reorder(dense, gdense);
    // mu and F need 901 equations against the default limit of 800. The suggested option is that
    // sum plus 2, and the dense block left behind holds mu alone, so dense is 1 + 1.
    EXPECT_EQ(m.messages(), (std::vector<std::string>{"Too many fixed effects for the dense block.",
                                                      "F is moved to the sparse block",
                                                      "use the dense option 903 to force F into Wald F table"}));
    EXPECT_EQ(dense, 2);
    EXPECT_EQ(m.order(), (std::vector<std::string>{"mu", "R", "F"}));  // sparse terms by levels
  }
  {  // a smaller fixed term that fits takes the place of the larger
    Model m;
    const i8 mu = m.factor("mu", 1), F = m.factor("F", 900), G = m.factor("G", 20), R = m.factor("R", 40);
    m.term(mu);
    m.term(F);
    m.term(G);
    m.term(R, 0.1);
    i8 dense = 0, gdense = 0;
    m.reorder(dense, gdense);
    EXPECT_EQ(m.messages(), (std::vector<std::string>{"Dense equations reordered.", "F moved below G because larger.",
                                                      "Too many fixed effects for the dense block.",
                                                      "F is moved to the sparse block",
                                                      "use the dense option 923 to force F into Wald F table"}));
    // G goes ahead of mu as the larger dense term, and in the sparse block R with 40 levels goes
    // ahead of F with 900. The suggestion counts the fixed terms together, 1 + 900 + 20 + 2 = 923,
    // while the block keeps 20 + 1, plus one.
    EXPECT_EQ(m.order(), (std::vector<std::string>{"G", "mu", "R", "F"}));
    EXPECT_EQ(dense, 22);
  }
  {  // statement style names the option as a qualifier; another limit: silence
    Model m;
    m.comm.SA_LIKE = true;
    const i8 mu = m.factor("mu", 1), F = m.factor("F", 900);
    m.term(mu);
    m.term(F);
    m.term(m.factor("R", 40), 0.1);
    i8 dense = 0, gdense = 0;
    m.reorder(dense, gdense);
    EXPECT_EQ(m.messages().back(), "use !dense 903 to force F into Wald F table");
    Model q;
    q.term(q.factor("mu", 1));
    q.term(q.factor("F", 900));
    q.term(q.factor("R", 40), 0.1);
    // A limit of 500 has no room for F's 900 levels either, but now the move is made without a
    // message. The call above overwrote dense, so it has to be set again.
    dense = 500;
    q.reorder(dense, gdense);
    EXPECT_EQ(q.eh.n_messages, 0);
    EXPECT_EQ(dense, 2);
  }
  {  // a linked fixed term that does not fit is not swapped and keeps its link group
    Model m;
    const i8 mu = m.factor("mu", 1), F = m.factor("F", 900), G = m.factor("G", 20);
    m.term(mu);
    m.term(F, 0.0, 1);
    m.term(G);
    m.term(m.factor("R", 40), 0.1);
    i8 dense = 0, gdense = 0;
    m.reorder(dense, gdense);
    EXPECT_EQ(m.eh.n_messages, 0);
    // F keeps second place although G with its 20 levels would fit. The dense block ends before
    // the term that does not fit, so dense counts mu alone: 1 + 1 = 2.
    EXPECT_EQ(m.order(), (std::vector<std::string>{"mu", "F", "G", "R"}));
    EXPECT_EQ(m.LINKS(2), 1);
    EXPECT_EQ(dense, 2);
  }
}

TEST(TermOrdering, GrmTermsJoinTheDenseBlockOnRequest) {
  for (const bool grm : {true, false}) {
    Model m;
    const i8 mu = m.factor("mu", 1), id = m.factor("id", 500);
    const i8 g = grm ? m.factor("grm(id)", 500, TERM_KIND_IDE, 0, 1, 3, 0) : id;
    m.term(mu);
    m.term(g, 0.1);
    // A gdense of 1 asks for the GRM term in the dense block. When granted it returns the term's
    // 500 levels and dense becomes 1 + 500 + 1 = 502; when refused it returns 0 and dense is 2,
    // for mu alone.
    i8 dense = 0, gdense = 1;
    m.reorder(dense, gdense);
    if (grm) {
      EXPECT_EQ(gdense, 500);
      EXPECT_EQ(dense, 502);
      EXPECT_EQ(m.messages(), (std::vector<std::string>{"random model term grm(id) is included in the dense equations",
                                                        "set the gdense option to -1 to cancel this action"}));
    } else {
      EXPECT_EQ(gdense, 0);
      EXPECT_EQ(dense, 2);
      EXPECT_EQ(m.messages(),
                (std::vector<std::string>{"the gdense option is ignored because first random model term ",
                                          "id is not recognised as a simple GRM term"}));
    }
  }
}

TEST(TermOrdering, SparseTermsByLevelCount) {
  Model m;
  const i8 mu = m.factor("mu", 1), a = m.factor("a50", 50), b = m.factor("b3", 3), c = m.factor("c20", 20);
  const i8 l = m.factor("linked2", 2), s1 = m.factor("s1", 1), s2 = m.factor("s2", 1);
  m.term(mu);
  m.term(l, 0.1, 1);  // a linked term keeps its position
  m.term(a, 0.1);
  m.term(b, 0.3);
  m.term(c, 0.1);
  m.term(s2, 0.1, 0, 1);  // trailing sub-model terms keep their places
  m.term(s1, 0.1, 0, 1);
  i8 dense = 0, gdense = 0;
  m.reorder(dense, gdense, true, 1);
  // s2 and s1 have one level each, so sorting by level count alone would put them ahead of b3.
  // They are written with s2 first although s1 has the lower factor number, so an ordering by
  // factor number would show too.
  EXPECT_EQ(m.order(), (std::vector<std::string>{"mu", "linked2", "b3", "c20", "a50", "s2", "s1"}));
  EXPECT_EQ(m.LINKS(2), 1);
  EXPECT_EQ(m.LINKS(3), 0);
  EXPECT_EQ(m.GAMMAS(3), 0.3);  // the initial value moves with its term
  EXPECT_EQ(dense, 2);
}

// Sparse terms that may all move are ordered by level count, terms of equal
// count keeping the order they were written in, each with its initial value
// and sub-model code.
TEST(TermOrdering, EqualLevelCountsKeepTheirOrder) {
  Model m;
  const i8 mu = m.factor("mu", 1);
  struct TERM {
    const char* name;
    i8 levels;
    wp gamma;
    i8 submodel;
  };
  // The equal counts, 5 with 5 and 2 with 2, are kept apart by other terms, so a sort that is not
  // stable could swap them.
  const TERM terms[] = {{"a5", 5, 0.1, 0}, {"b2", 2, 0.2, 2}, {"c5", 5, 0.3, 0}, {"d1", 1, 0.4, 0}, {"e2", 2, 0.5, 3}};
  m.term(mu);
  // The factor is registered while the arguments are evaluated, so its number exists before the
  // term is appended.
  for (const TERM& t : terms) m.term(m.factor(t.name, t.levels), t.gamma, 0, t.submodel);
  i8 dense = 0, gdense = 0;
  m.reorder(dense, gdense, true, 1);
  EXPECT_EQ(m.order(), (std::vector<std::string>{"mu", "d1", "b2", "e2", "a5", "c5"}));
  const std::vector<wp> gammas = {0.4, 0.2, 0.5, 0.1, 0.3};
  const std::vector<i8> submodels = {0, 2, 3, 0, 0};
  // Position 1 is mu, which stays in the dense block, so the expected values begin at position 2.
  for (i8 p = 2; p <= 6; ++p) {
    EXPECT_EQ(m.GAMMAS(p), gammas[static_cast<std::size_t>(p - 2)]) << p;
    EXPECT_EQ(m.SUBMDS(p), submodels[static_cast<std::size_t>(p - 2)]) << p;
  }
  EXPECT_EQ(dense, 2);
}

}  // namespace
}  // namespace miv
