// The pedigree-inverse object's table writer and its processing run, on the
// object itself (the exported road is driven by tests/api/pedigree_inverse_ctest.c).
#include "relmat/pedigree/pedigree_inverse_object.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relmat/pedigree/pedigree_inverse_json.hpp"

namespace miv {
namespace {

// The same six identities as in the JSON reader's tests, with the rows in another order. Only four
// have rows; a and b appear as parents alone.
const char* const SIX =
    R"({"id": ["c", "d", "e", "f"], "male": ["a", "a", "d", "0"], "female": ["b", "c", "c", "b"]})";

// Tables are numbered from 1 in the store but from 0 in the returned vector; a table without a
// name gives an empty string.
std::vector<std::string> table_names(const OUTPUT_TABLE_STORE& s) {
  std::vector<std::string> out;
  for (i8 t = 1; t <= s.ntables; ++t) out.push_back(s.table(t)->name.value_or(""));
  return out;
}

std::vector<std::string> column_tags(const OUTPUT_TABLE& t) {
  std::vector<std::string> out;
  for (i8 j = 1; j <= t.cinfo.ncol; ++j) out.push_back(t.cinfo.column(j).tag.value_or(""));
  return out;
}

// An object whose record holds the six-identity pedigree read without the
// conversion to coordinate form.
void read_into(AINV_OBJECT& obj, const std::string& text, bool convert) {
  // A failed ASSERT leaves only this helper, not the test that called it, so the calling test
  // would carry on.
  CALL_AINVERSE_WITH_JSON(obj.error_handler, text, obj.pedigree_record, convert);
  ASSERT_FALSE(obj.error_handler.terminate);
}

TEST(AinvObject, WriterKeepsLinkedRowsAsTheyAre) {
  AINV_OBJECT obj;
  read_into(obj, SIX, false);
  // A copy is needed because the writer empties the record, leaving nothing to compare the table
  // with.
  const SPARSE_MTX_LLIST m = obj.pedigree_record.SMTX;  // the cells before they move
  ASSERT_EQ(m.STORAGE_KIND, sm_linked_list);
  ERROR_HANDLER eh;
  AINVT_POPULATE_TABLE_STORE(obj, eh);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(table_names(obj.output_store), (std::vector<std::string>{"TABLE_AINV_INBREEDING", "TABLE_AINV_PEDIGREE",
                                                                     "TABLE_AINV_A", "TABLE_AINV_UID"}));
  const OUTPUT_TABLE& a = *obj.output_store.table(3);
  // Described as a sparse matrix, whatever the storage of the cells.
  EXPECT_EQ(OTT_TYPE_NAME(a.type, false), "ott_type_sparse_mtx");
  EXPECT_EQ(obj.output_store.table(1)->type, 1);
  // real_col and integer_col count within their own kind, so POS_NEXT, column 3 of the table, is
  // integer column 2.
  EXPECT_EQ(column_tags(a), (std::vector<std::string>{"VALUES", "ROWID", "POS_NEXT"}));
  EXPECT_EQ(a.cinfo.column(3).name.value_or(""), "NXT_LOC");
  ASSERT_EQ(a.nrows, m.LX);
  // Cells are compared place by place: the links are positions, so a changed order would make them
  // point at the wrong rows.
  for (i8 e = 1; e <= m.LX; ++e) {
    EXPECT_EQ(a.real_col(1, e), m.X(e)) << e;
    EXPECT_EQ(a.integer_col(1, e), m.IX(1, e)) << e;
    EXPECT_EQ(a.integer_col(2, e), m.IX(2, e)) << e;
  }
  // The record is empty afterwards: a second call saves only the scalars.
  const TAINVERSE& r = obj.pedigree_record;
  EXPECT_FALSE(r.inbreeding.allocated() || r.pedigree.allocated() || r.SMTX.X.allocated() || r.inverted);
  EXPECT_EQ(r.uid.SAT_SIZE(), 0);
  // The store is cleared first, so the counts below come from the second call alone.
  OTST_RESET(obj.output_store);
  AINVT_POPULATE_TABLE_STORE(obj, eh);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(obj.output_store.ntables, 0);
  ASSERT_EQ(obj.output_store.nscalars, 2);
  EXPECT_EQ(obj.output_store.scalar(1)->name.value_or(""), "SCALAR_LOGDET");
  EXPECT_EQ(obj.output_store.scalar(2)->name.value_or(""), "SCALAR_INVERTED");
  EXPECT_EQ(obj.output_store.scalar(2)->ival, 0);
}

TEST(AinvObject, WriterRefusesAnUnknownStorageKind) {
  AINV_OBJECT obj;
  read_into(obj, SIX, false);
  // Only the kind is changed; the cells remain those of a linked list, so the refusal must rest on
  // the kind.
  obj.pedigree_record.SMTX.STORAGE_KIND = sm_compressed;
  ERROR_HANDLER eh;
  AINVT_POPULATE_TABLE_STORE(obj, eh);
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(eh.n_messages).etype, 999);
  EXPECT_EQ(eh.message(eh.n_messages).message,
            "was expecting SMTX to have a type of sm_linked_list or sm_sparse in the ainverse type, type = "
            "compressed");
  // The refusal comes before even the scalars are saved.
  EXPECT_EQ(obj.output_store.nscalars, 0);
  // Not reset: the matrix and the identifiers are still there.
  EXPECT_TRUE(obj.pedigree_record.SMTX.X.allocated());
  // Four rows plus the parents a and b.
  EXPECT_EQ(obj.pedigree_record.uid.SAT_SIZE(), 6);
}

TEST(AinvObject, GenderTableOfSexCodesAndSelfingLevels) {
  // Sex codes and selfing levels both end up in the record's values and go out through the same
  // table.
  for (const std::string extra : {R"("sex": [1, 0, 1, 0])", R"("fgen": [0, 2, 1, 3])"}) {
    AINV_OBJECT obj;
    // Drops the closing brace of SIX, adds the extra member and closes the object again.
    const std::string text = std::string(SIX).substr(0, std::string(SIX).size() - 1) + ", " + extra + "}";
    read_into(obj, text, true);
    // Copied before the writer runs, since it empties the record.
    const fvector<wp> values = obj.pedigree_record.values;
    ERROR_HANDLER eh;
    AINVT_POPULATE_TABLE_STORE(obj, eh);
    ASSERT_FALSE(eh.terminate) << extra;
    // Index 1 of the vector is table 2 of the store.
    ASSERT_EQ(table_names(obj.output_store)[1], "TABLE_AINV_GENDER") << extra;
    const OUTPUT_TABLE& g = *obj.output_store.table(2);
    EXPECT_EQ(g.cinfo.column(1).name.value_or(""), "GENDER");
    // Six rows although four values were given, as a and b have rows too.
    ASSERT_EQ(g.nrows, 6);
    for (i8 c = 1; c <= 6; ++c) EXPECT_EQ(g.real_col(1, c), values(c)) << extra << " " << c;
  }
}

TEST(AinvObject, ResetEmptiesEverything) {
  ERROR_HANDLER eh;
  auto obj = ALLOCATE_AINV_OBJECT(eh);
  ASSERT_TRUE(obj);
  obj->pedigree_jstr = SIX;
  AINV_PROCESS(obj->error_handler, *obj);
  ASSERT_FALSE(obj->error_handler.terminate);
  // The run above fills the store; reading again fills the record, so the reset has both to clear.
  read_into(*obj, SIX, true);
  obj->debug_flags = 16;
  ASSERT_TRUE(OTST_HAS_CONTENT(obj->output_store));
  AINVT_RESET(*obj);
  EXPECT_EQ(obj->error_handler.n_messages, 0);
  EXPECT_FALSE(obj->pedigree_jstr.has_value());
  EXPECT_EQ(obj->debug_flags, 0);
  EXPECT_FALSE(OTST_HAS_CONTENT(obj->output_store));
  EXPECT_FALSE(obj->pedigree_record.SMTX.X.allocated());
  EXPECT_EQ(obj->pedigree_record.uid.SAT_SIZE(), 0);
  EXPECT_EQ(obj->pedigree_record.n_individuals, 0);
}

// A run that stops leaves no table of an earlier run behind.
TEST(AinvObject, EveryRunStartsFromAnEmptyStore) {
  AINV_OBJECT obj;
  obj.pedigree_jstr = SIX;
  ERROR_HANDLER first;
  AINV_PROCESS(first, obj);
  ASSERT_FALSE(first.terminate);
  // Shows that the store really holds tables before the failing runs, which must remove them.
  ASSERT_EQ(obj.output_store.ntables, 4);
  // Text that breaks off, a pedigree that is too small, and a blank text, so the run stops at
  // different points.
  for (const std::string bad : {R"({"id": [1, 2)", R"({"id": ["x"], "male": ["0"], "female": ["0"]})", "  "}) {
    obj.pedigree_jstr = bad;
    ERROR_HANDLER eh;
    AINV_PROCESS(eh, obj);
    EXPECT_TRUE(eh.terminate) << bad;
    EXPECT_FALSE(OTST_HAS_CONTENT(obj.output_store)) << bad;
  }
  // A blank text: the check's message, then the library's.
  ERROR_HANDLER eh;
  // The object still holds the blank text from the last pass of the loop.
  AINV_PROCESS(eh, obj);
  // At least three messages: the check's, the library heading, and the library's own text after
  // it.
  ASSERT_GE(eh.n_messages, 3);
  EXPECT_EQ(eh.message(1).message, "no information on the pedigree has been supplied");
  EXPECT_EQ(eh.message(2).message, "the following error was thrown by the JSON library");
}

}  // namespace
}  // namespace miv
