// Holds L_AIPEDA_WRITE_PEDIGREE_INFO_TO_FILE, L_AIPEDA_WRITE_DIAGONAL_AINVERSE.

#include "relmat/pedigree/pedigree_step_files.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "core/records/array_records.hpp"
#include "data/identifiers/unpack_identifier.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {
namespace {

// Writes the results of the pedigree step to disk: one binary file that saves the pedigree
// information with the known matrices, and a set of text listings chosen by an output code. The
// listings read sparse matrices through a small row view over the store and go out through a file
// class that opens, writes and closes one unit. A write failure is kept as a status and ends in a
// warning naming the file, so a listing that cannot be written does not stop the others.
void warn_not_written(ERROR_HANDLER& eh, std::string_view file) {
  EHT_ADD_MESSAGE(eh, {.message = "The file " + std::string(file) + " could not be written; it is left out",
                       .etype = ETYPE_WARNING});
}

fvector<i8> integer_vector(std::initializer_list<i8> values) { return fvector<i8>(std::vector<i8>(values)); }

// A sparse known matrix as the listing reads it: row r's elements in storage
// order, the diagonal last.
struct SPARSE_ROWS {
  // LAINV holds n row starts counted from 0, followed by the column numbers; AINV holds the values
  // in the same element order. With n = 3, starts 0, 1, 3 and nnz 5, row 2 owns elements 1 and 2,
  // with its diagonal at 2, and their columns stand at offsets 4 and 5. The last row has no
  // following start, so it ends at nnz.
  const AINV_MTX* m = nullptr;
  i8 n = 0;
  i8 first(i8 r) const { return m->LAINV(m->LAINV.lbound() + r - 1); }
  i8 end(i8 r) const { return r < n ? m->LAINV(m->LAINV.lbound() + r) : m->nnz; }
  i8 column(i8 q) const { return m->LAINV(m->LAINV.lbound() + n + q); }
  wp value(i8 q) const { return m->AINV(m->AINV.lbound() + q); }
  bool has_row(i8 r) const { return m != nullptr && r <= n && end(r) > first(r); }
};

// Returns a view with a null m when the store is absent, the id does not resolve, or the matrix is
// not sparse or lacks its arrays; callers test m or has_row before reading elements. The view
// points into the store and does not own the matrix.
SPARSE_ROWS known_rows(const AINV_MTXS* store, i8 id) {
  SPARSE_ROWS s;
  if (store == nullptr) return s;
  i8 target = 0;
  if (AMTXS_RESOLVE_ID(*store, id, target) == 0) return s;
  const AINV_MTX& m = store->entry(target);
  if (m.storage != storage_sparse || !m.LAINV.allocated() || !m.AINV.allocated()) return s;
  s.m = &m;
  s.n = m.nrow;
  return s;
}

i4 digits(i8 v) {
  // Starting at 1 makes 0 count as one digit; 100000 gives 6.
  i4 d = 1;
  for (; v >= 10; v /= 10) ++d;
  return d;
}

// One output file: opened on a new unit, written line by line, closed; the
// first failure is kept and reported once, by name.
class LISTING_FILE {
 public:
  // A failed open is only remembered here: later writes do nothing, and the destructor gives the
  // warning.
  LISTING_FILE(ERROR_HANDLER& eh, std::string name) : eh_(eh), name_(std::move(name)) {
    status_ = UNIT_OPEN_NEW(unit_, {.file = name_, .form = "formatted", .status = "unknown"});
    open_ = status_ == 0;
  }
  // The destructor closes the unit, so a copy would close it twice.
  LISTING_FILE(const LISTING_FILE&) = delete;
  LISTING_FILE& operator=(const LISTING_FILE&) = delete;
  ~LISTING_FILE() {
    if (open_) {
      const i8 s = UNIT_CLOSE(unit_);
      // An error on closing counts only when nothing failed before, so the first failure is the
      // one kept.
      if (status_ == 0) status_ = s;
    }
    if (status_ != 0) warn_not_written(eh_, name_);
  }
  void write(const EDIT_FORMAT& f, std::initializer_list<FORMAT_VALUE> v) {
    // After the first failure further writes are dropped, which leaves that status unchanged.
    if (open_ && status_ == 0) status_ = UNIT_WRITE_FORMATTED(unit_, f, v);
  }
  void line(std::string_view text) {
    if (open_ && status_ == 0) status_ = UNIT_WRITE(unit_, text);
  }

 private:
  ERROR_HANDLER& eh_;
  std::string name_;
  i4 unit_ = -1;
  i8 status_ = 0;
  bool open_ = false;
};

}  // namespace

bool L_AIPEDA_WRITE_PEDIGREE_INFO_TO_FILE(ERROR_HANDLER& eh, i4 unit, const AIPEDA_PEDIGREE_INFO& info) {
  MIV_ROUTINE(eh, "L_AIPEDA_WRITE_PEDIGREE_INFO_TO_FILE");
  i8 status = 0;
  const fvector<i8> none;
  // The order of these records is the layout of the file, so a reader must take them in the same
  // sequence.
  WRITE_INTEGER_VECTOR(status, unit, true, integer_vector({info.version_stamp, info.method}));
  WRITE_INTEGER_VECTOR(status, unit, true,
                       integer_vector({info.identities, info.nonzeros, info.identifier_mode, info.groups}));
  WRITE_REAL_WP_VECTOR(status, unit, true, fvector<wp>(std::vector<wp>{info.selfing}));
  WRITE_CHARACTER_SCALAR(status, unit, true, std::nullopt, info.pedigree_file);
  WRITE_INTEGER_VECTOR(status, unit, true, info.pedigree_array != nullptr ? *info.pedigree_array : none);
  WRITE_INTEGER_VECTOR(status, unit, true, info.identity_codes != nullptr ? *info.identity_codes : none);
  // Gives the range of matrix ids that follow: with a highest id of 3, the matrices 2 and 3 come
  // next.
  WRITE_INTEGER_VECTOR(status, unit, true, integer_vector({2, info.highest_id}));
  for (i8 id = 2; id <= info.highest_id && status == 0; ++id) {
    i8 target = 0;
    if (info.store == nullptr || AMTXS_RESOLVE_ID(*info.store, id, target) == 0) {
      // An id without a matrix is written as an empty one, so the number of matrices in the file
      // still matches the range above.
      AMTX_WRITE(AINV_MTX{}, eh, status, unit, true);
    } else {
      AMTX_WRITE(info.store->entry(target), eh, status, unit, true);
    }
    if (eh.terminate) return false;
  }
  if (status != 0) warn_not_written(eh, UNIT_FILE_NAME(unit).value_or("ainverse.bin"));
  return status == 0;
}

void L_AIPEDA_WRITE_DIAGONAL_AINVERSE(ERROR_HANDLER& eh, const AIPEDA_LISTING_ARGS& a) {
  MIV_ROUTINE(eh, "L_AIPEDA_WRITE_DIAGONAL_AINVERSE");
  // Code 12 asks for the .aif file (10 or more) and for giv 2 (the last digit).
  const i8 code = a.output_code;
  const i8 giv = code % 10;
  const i8 n = a.identities;
  const bool numeric = a.identifier_mode == 1;
  const std::string root(trim_view(a.file_root));

  const SPARSE_ROWS A = known_rows(a.store, 2);
  const SPARSE_ROWS B = a.highest_id == 3 ? known_rows(a.store, 3) : SPARSE_ROWS{};

  // Six-digit row and column fields hold 99,999 identities apart; beyond,
  // both fields are one wider than the digits of n, so that the numbers stay
  // separated and readable (likewise the eight-digit fields of _Q.giv).
  const i4 wg = n < 100000 ? 6 : digits(n) + 1;
  const i4 wq = n < 10000000 ? 8 : digits(n) + 1;
  const std::string iw = std::to_string(wg), qw = std::to_string(wq);
  const EDIT_FORMAT f_giv("(2I" + iw + ",G18.10)");
  // The log-determinant to the last digit: a fit that reads the file back
  // takes it as it stands.
  const EDIT_FORMAT f_ldet("('  !LDET ',G25.17,' !GROUPSDF ',I4)");
  const EDIT_FORMAT f_aif(a.xlinkr ? (numeric ? "(I12,3G13.5,1X,A)" : "(A,3G13.5,1X,A)")
                                   : (numeric ? "(I12,2G13.5,1X,A)" : "(A,2G13.5,1X,A)"));
  const EDIT_FORMAT f_q(numeric ? "(2I" + qw + ",G16.8,1X,I16)" : "(2I" + qw + ",G16.8,1X,A)");
  const EDIT_FORMAT f_ped("(3I14)");

  // An empty optional stands for a file that was not asked for; the writes below test it first.
  std::optional<LISTING_FILE> aif, agiv, bgiv, qgiv, ped;
  if (code >= 10) aif.emplace(eh, root + ".aif");
  if (giv == 1) agiv.emplace(eh, root + "_A.giv");
  if (a.xlinkr && (giv == 1 || giv == 2)) bgiv.emplace(eh, root + "_B.giv");
  if (giv == 2) {
    qgiv.emplace(eh, root + "_Q.giv");
    ped.emplace(eh, root + "_Parent.ped");
  }
  if (aif)
    aif->line(a.xlinkr ? "Identity          Inbreeding   XlinkInBreeding Diag_of_Ainverse  Parent/NonParent"
                       : "Identity          Inbreeding   Diag_of_Ainverse Parent/NonParent");
  if (agiv) agiv->write(f_ldet, {A.m != nullptr ? A.m->logdet : 0.0, A.m != nullptr ? AMTX_GROUP_EQUATIONS(*A.m) : i8{0}});

  const auto parent_of = [&](i8 i, i8 k) -> i8 {
    // The pedigree is flat with three entries per identity, the parents being the second and
    // third: identity 2 with k = 1 reads element 4. A position beyond the end counts as a missing
    // parent.
    const std::size_t p = static_cast<std::size_t>(3 * (i - 1) + k);
    return p < a.pedigree.size() ? a.pedigree[p] : 0;
  };
  // Filled in a full pass before the listing loop, because an identity must be known as a parent
  // when its own line is written, whatever the place of its offspring. The extra element lets
  // codes from 1 be used as indices.
  std::vector<char> parent(static_cast<std::size_t>(n) + 1, 0);
  for (i8 i = 1; i <= n; ++i)
    for (i8 k = 1; k <= 2; ++k) {
      const i8 p = parent_of(i, k);
      if (p > 0 && p <= n) parent[static_cast<std::size_t>(p)] = 1;
    }
  const auto code_of = [&](i8 i) -> i8 {
    return i >= 1 && static_cast<std::size_t>(i) <= a.identity_codes.size() ? a.identity_codes[static_cast<std::size_t>(i - 1)]
                                                                           : 0;
  };
  const auto text_of = [&](i8 i) {
    i8 len = 0;
    return std::string(UNPACK_IDENTIFIER(a.identity_codes, i, a.unpack_kind, n, len).significant());
  };
  const auto element = [](std::span<const wp> v, i8 i) {
    return static_cast<std::size_t>(i) < v.size() ? v[static_cast<std::size_t>(i)] : 0.0;
  };

  for (i8 i = 1; i <= n; ++i) {
    // The first a.groups identities count as parents even when no row names them.
    const bool is_parent = i <= a.groups || parent[static_cast<std::size_t>(i)] != 0;
    const std::string_view label = is_parent ? "Parent      " : "NonParent   ";
    // The diagonal is the last element of its row; an identity without a stored row gets 0.
    const wp diag = A.has_row(i) ? A.value(A.end(i) - 1) : 0.0;
    const std::string text = numeric ? std::string() : text_of(i);
    if (agiv && A.m != nullptr && i <= A.n)
      for (i8 q = A.first(i); q < A.end(i); ++q) agiv->write(f_giv, {i, A.column(q), A.value(q)});
    // Parents go to the pedigree file and the others to the _Q.giv file, so under giv 2 an
    // identity appears in one of the two.
    if (is_parent && ped) {
      if (numeric) {
        const i8 p1 = parent_of(i, 1), p2 = parent_of(i, 2);
        ped->write(f_ped, {code_of(i), p1 > 0 ? code_of(p1) : i8{0}, p2 > 0 ? code_of(p2) : i8{0}});
      } else {
        ped->line(text + " " + text_of(parent_of(i, 1)) + " " + text_of(parent_of(i, 2)));
      }
    } else if (!is_parent && qgiv) {
      if (numeric) qgiv->write(f_q, {i, i, diag, code_of(i)});
      else qgiv->write(f_q, {i, i, diag, std::string_view(text)});
    }
    if (aif) {
      const wp f = element(a.inbreeding, i);
      if (numeric) {
        if (a.xlinkr) aif->write(f_aif, {code_of(i), f, element(a.xlinked_inbreeding, i), diag, label});
        else aif->write(f_aif, {code_of(i), f, diag, label});
      } else {
        if (a.xlinkr) aif->write(f_aif, {std::string_view(text), f, element(a.xlinked_inbreeding, i), diag, label});
        else aif->write(f_aif, {std::string_view(text), f, diag, label});
      }
    }
    // Zero off-diagonal elements are left out, but the row's last element, its diagonal, is
    // written even when it is 0.
    if (bgiv && giv == 2 && B.m != nullptr && i <= B.n)
      for (i8 q = B.first(i); q < B.end(i); ++q)
        if (B.value(q) != 0.0 || q == B.end(i) - 1) bgiv->write(f_giv, {i, B.column(q), B.value(q)});
  }
  // Closed (and any failure reported) in the order the files were opened.
  aif.reset();
  agiv.reset();
  bgiv.reset();
  qgiv.reset();
  ped.reset();
}

}  // namespace miv
