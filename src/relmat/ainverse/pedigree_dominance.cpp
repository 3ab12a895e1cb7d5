// Holds W7KVODPED, L_METHOD_VERBYLA (declared in relmat/ainverse/pedigree_dominance.hpp).

#include "relmat/ainverse/pedigree_dominance.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "numeric/packed/packed_symmetric_inverse.hpp"
#include "relmat/ainverse/dominance_cells.hpp"

namespace miv {

namespace {

// Builds the inverse of the additive relationship matrix of a pedigree and, depending on the level
// nd, dominance and inbreeding matrices beside it. L_METHOD_VERBYLA loads the selfing values into
// the inbreeding vector, W7KVODPED sets up one VODPED object, and its run method drives the
// stages: registering entries, numbering parents and families, one pass over the individuals in
// pedigree order, the family matrices, then files and inversions. The pass shares the inbreeding
// vector, the relationships among parents and the linked cells; each individual reads what its
// parents left there, so parents must come first.
std::size_t at(i8 k) { return static_cast<std::size_t>(k); }

// Offset of element (i, j), j <= i, of a packed lower triangle stored by rows.
std::size_t tri(i8 i, i8 j) { return at(i * (i - 1) / 2 + j - 1); }

// Identifier offsets (from k) of the method's known matrices.
inline constexpr i8 ID_DOMINANCE = 1;  // also "BetFamInv" when ND >= 2
inline constexpr i8 ID_WITHIN = 2;
inline constexpr i8 ID_GENETIC_DI = 3;
inline constexpr i8 ID_GENETIC_E = 4;
inline constexpr i8 ID_COV_AD = 5;
inline constexpr i8 ID_H = 6;

// Sets a vector to `count` zeros; false (with the allocation failure
// recorded against `figure`) when it cannot be had.
template <class T>
bool take_zeroed(ERROR_HANDLER& eh, std::vector<T>& v, i8 count, i8 figure) {
  // Success means the vector holds count zeros; the figure is used only in the error record and
  // may differ from count.
  if (try_allocate_elements(v, count)) return true;
  v.clear();
  EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = figure});
  return false;
}

// One call of the method: its inputs, work data and the contained routines.
class VODPED {
 public:
  VODPED(ERROR_HANDLER& eh, std::span<const i8> ped, i8 n, i8 k, AINV_MTXS& reg, STRUCTURE_NAME_TABLE* names,
         fvector<wp>& finb, bool fgen_given, bool mgs, i8 nd, i8 m, std::string_view root)
      : eh_(eh), ped_(ped), n_(n), k_(k), reg_(reg), names_(names), finb_(finb), fgen_given_(fgen_given),
        nd_(nd), m_(m), root_(root) {
    c1_ = 0.5;
    // With mgs the second field is a maternal grandsire, one generation further back, so its
    // coefficient is a quarter instead of a half.
    c2_ = mgs ? 0.25 : 0.5;
    c1sq_ = c1_ * c1_;
    c2sq_ = c2_ * c2_;
    half_[0] = 1.0;
    // Element r is 0.5 to the power r, the share of heterozygosity left after r generations of
    // selfing: r = 3 gives 0.125.
    for (std::size_t r = 1; r < half_.size(); ++r) half_[r] = 0.5 * half_[r - 1];
  }

  void run(i8& nnz, i8& pedstat);

 private:
  // Three codes are stored per individual, its own first: individual 2 has its parents at offsets
  // 4 and 5.
  i8 sire(i8 j) const { return ped_[at(3 * (j - 1) + 1)]; }
  i8 dam(i8 j) const { return ped_[at(3 * (j - 1) + 2)]; }
  wp F(i8 j) const { return finb_(j); }

  AINV_MTX& entry(i8 id) { return reg_.entry(id); }
  void name_slot(i8 id, std::string_view name) {
    if (names_ != nullptr) names_->set(-id, name);
  }
  // Registers identifier k + offset as a zero-filled entry of the kind.
  i8 register_entry(i8 offset, std::string_view name, i8 storage, bool group_count);

  bool registration();
  bool work_arrays();
  bool parent_marks(i8& pedstat);
  bool relationship_arrays();
  void individuals();
  void families();
  bool files_and_inverses();
  bool invert(std::span<wp> a, i8 order, wp& logdet);
  void write(std::span<const wp> values, i8 order, i8 form, char letter) {
    L_WRITE_MATRIX_FILE(eh_, values, order, form, letter, root_);
  }

  // Contained routines.
  void L_START_INDIVIDUAL(i8 j);
  void L_RELATIONSHIP_ROW(i8 p, i8 q, i8 j);
  wp L_PARENT_RELATIONSHIP(i8 x, i8 y) const;
  wp L_DOMINANCE_DIAGONAL(i8 j) const { return dense_d_[tri(j, j)]; }
  // Fills row j of the dense dominance matrix left of its diagonal; called only when both parents
  // are known, as the products vanish otherwise.
  void dominance_row(i8 j);

  // Relationship of the numbered entries a and b, read symmetrically.
  wp rpar(i8 a, i8 b) const { return a >= b ? RPAR_[tri(a, b)] : RPAR_[tri(b, a)]; }

  ERROR_HANDLER& eh_;
  std::span<const i8> ped_;
  i8 n_;
  i8 k_;
  AINV_MTXS& reg_;
  STRUCTURE_NAME_TABLE* names_;
  // Carries selfing values in and inbreeding coefficients out; element j changes meaning when
  // individuals reaches j.
  fvector<wp>& finb_;
  bool fgen_given_;
  i8 nd_;
  i8 m_;
  std::string_view root_;

  wp c1_, c2_, c1sq_, c2sq_;
  std::array<wp, 21> half_{};
  wp c_p_ = 0.0, c_q_ = 0.0;  // coefficients of the current individual's parents

  // Entry ids (0 when not registered).
  i8 id_d_ = 0, id_w_ = 0, id_di_ = 0, id_e_ = 0, id_c_ = 0, id_h_ = 0;
  // Value arrays of the dense and diagonal entries while they are filled.
  std::span<wp> dense_d_, dense_c_, dense_h_, diag_w_, diag_di_, diag_e_;

  DOMINANCE_CELLS cells_;
  std::vector<i8> PARNO_;   // 0 ... n
  std::vector<i8> FAMKEY_;  // n; also the first work array of the inversions
  std::vector<i8> WORK2_;   // n
  std::vector<wp> DIAGA_;   // 1 ... n at 0 ... n - 1
  fvector<i8> FAMNO_;       // 0 ... n
  std::vector<wp> BFAM_;
  // Packed triangle of additive relationships, indexed by the numbers in PARNO_ and not by
  // individual.
  std::vector<wp> RPAR_;
  i8 NF_ = 0;
  i8 NP_ = 0;
  // Sum of log(1 / d) over the individuals, which is the log-determinant of the inverse of A.
  wp log_sum_ = 0.0;
};

// Returns the registry index that entry() takes, not the identifier k + offset; 0 means failure,
// which is why callers can test for it.
i8 VODPED::register_entry(i8 offset, std::string_view name, i8 storage, bool group_count) {
  const i8 id = k_ + offset;
  name_slot(id, name);
  const i8 e = AMTXS_REGISTER_TO_AINV(reg_, eh_, id);
  if (eh_.terminate) return 0;
  AINV_MTX& a = entry(e);
  a.nrow = n_;
  AMTX_DEFINE(a, eh_, {.storage = storage, .value_fill = 0.0, .exact = true, .keep = false});
  if (eh_.terminate) return 0;
  a.nrow = n_;
  a.name = std::string(name);
  if (group_count) AMTX_GROUP_EQUATIONS(a) = 1;
  return e;
}

bool VODPED::registration() {
  if (nd_ == 1) {
    AMTXS_RESERVE_SPACE(reg_, eh_, 1);
    if (eh_.terminate) return false;
    id_d_ = register_entry(ID_DOMINANCE, "Dominance", storage_dense, false);
    return !eh_.terminate;
  }
  if (nd_ < 2) return true;
  // Space is asked for nd entries before any is registered; DomWIfam follows in work_arrays and
  // BetFamInv only after its inversion.
  AMTXS_RESERVE_SPACE(reg_, eh_, nd_);
  if (eh_.terminate) return false;
  if (nd_ >= 3 && (id_di_ = register_entry(ID_GENETIC_DI, "Genetic_Di", storage_diagonal, true)) == 0) return false;
  if (nd_ >= 4 && (id_e_ = register_entry(ID_GENETIC_E, "Genetic_E", storage_diagonal, true)) == 0) return false;
  if (nd_ >= 5 && (id_c_ = register_entry(ID_COV_AD, "Cov_AD", storage_dense, false)) == 0) return false;
  if (nd_ >= 6 && (id_h_ = register_entry(ID_H, "H_Dominance", storage_dense, false)) == 0) return false;
  return true;
}

bool VODPED::work_arrays() {
  if (!take_zeroed(eh_, PARNO_, n_ + 1, n_) || !take_zeroed(eh_, FAMKEY_, n_, n_) ||
      !take_zeroed(eh_, WORK2_, n_, n_) || !take_zeroed(eh_, DIAGA_, n_, n_))
    return false;
  if (nd_ < 2) return true;
  REALLOCATE_INTEGER_I8B_1D(eh_, FAMNO_, {.new_size = n_, .fill = 0, .lower_bound = 0});
  if (eh_.terminate) return false;
  id_w_ = register_entry(ID_WITHIN, "DomWIfam", storage_diagonal, false);
  return !eh_.terminate;
}

bool VODPED::parent_marks(i8& pedstat) {
  // Integer division gives 0 for levels 2 to 4 and 1 for 5 and 6. At 5 and 6 every individual is
  // thus numbered, and its number equals its position.
  const i8 mark_all = nd_ >= 2 ? nd_ / 5 : 0;
  if (nd_ >= 2) FAMNO_(0) = n_;
  for (i8 j = 1; j <= n_; ++j) {
    const i8 s = sire(j), t = dam(j);
    // Setting the mark here loses nothing, because only later individuals can mark j as a parent.
    PARNO_[at(j)] = mark_all;
    if (nd_ >= 2) {
      i8 family = 0;
      if (s > 0 && t > 0 && s < j && t < j) {
        // The smaller parent comes first, so reciprocal crosses share a family. With n = 10,
        // parents 7 and 3 give 3 * 11 + 7 = 40, and families gets them back as 40 / 11 = 3 and 40
        // % 11 = 7.
        const i8 key = std::min(s, t) * (n_ + 1) + std::max(s, t);
        while (family < NF_ && FAMKEY_[at(family)] != key) ++family;
        if (family == NF_) FAMKEY_[at(NF_++)] = key;
        ++family;
      }
      FAMNO_(j) = family;
    }
    // Parents come before their progeny; a code outside 0 ... j - 1 (its
    // own or a later entry, or a negative code) cannot be used.
    if (s >= j || t >= j || s < 0 || t < 0) {
      EHT_ADD_MESSAGE(eh_, {.message = "Pedigree order error", .etype = ETYPE_ERROR});
      pedstat = PEDSTAT_VERBYLA_ORDER;
      return false;
    }
    if (s > 0) PARNO_[at(s)] = 1;
    if (t > 0) PARNO_[at(t)] = 1;
  }
  // Number 0 means "not a parent", so a missing parent reads as unrelated to all.
  PARNO_[0] = 0;
  NP_ = 0;
  // Numbers follow pedigree order, so a parent's number is below that of any progeny that is
  // itself a parent. Marks 1, 0, 1, 1 become 1, 0, 2, 3.
  for (i8 j = 1; j <= n_; ++j)
    if (PARNO_[at(j)] == 1) PARNO_[at(j)] = ++NP_;
  return true;
}

bool VODPED::relationship_arrays() {
  if (nd_ >= 2 && !take_zeroed(eh_, BFAM_, NF_ * (NF_ + 1) / 2, NF_)) return false;
  if (!take_zeroed(eh_, RPAR_, NP_ * (NP_ + 1) / 2, NP_)) return false;
  // Without given selfing values the whole vector starts at zero, so each individual is treated as
  // having g = 0.
  if (!fgen_given_) std::fill(finb_.begin(), finb_.end(), 0.0);
  return true;
}

wp VODPED::L_PARENT_RELATIONSHIP(i8 x, i8 y) const {
  if (x <= 0 || y <= 0) return 0.0;
  const i8 a = PARNO_[at(x)], b = PARNO_[at(y)];
  return a > 0 && b > 0 ? rpar(a, b) : 0.0;
}

// Needs the final F(j), and must run before L_ADD_INVERSE_TERMS: it writes the row head, and
// called later it would overwrite the element (j, p).
void VODPED::L_START_INDIVIDUAL(i8 j) {
  const wp f = F(j);
  DIAGA_[at(j - 1)] = 1.0 + f;
  // Both inverses need F away from 0, and the first also away from 1; other individuals keep a
  // zero and add nothing to the log-determinants. F = 0.25 gives 1 / 0.1875 = 5.33 and 1 / 0.0625
  // = 16.
  if (nd_ >= 3 && f > 1e-10 && f < 1.0 - 1e-10) {
    const wp di = 1.0 / f / (1.0 - f);
    diag_di_[at(j - 1)] = di;
    // The values stored are inverses, while the log-determinant is that of the matrix before
    // inversion, hence the minus sign.
    entry(id_di_).logdet -= std::log(di);
    if (nd_ >= 4) {
      const wp e = 1.0 / (f * f);
      diag_e_[at(j - 1)] = e;
      entry(id_e_).logdet -= std::log(e);
    }
  }
  DOMINANCE_START_ROW(cells_, j, DIAGA_[at(j - 1)]);
  if (const i8 b = PARNO_[at(j)]; b > 0) RPAR_[tri(b, b)] = DIAGA_[at(j - 1)];
  if (nd_ == 1) {
    std::fill_n(dense_d_.begin() + static_cast<std::ptrdiff_t>(tri(j, 1)), at(j - 1), 0.0);
    dense_d_[tri(j, j)] = 1.0 - f;
  }
  if (nd_ >= 2) diag_w_[at(j - 1)] = 1.0 - f;
  if (nd_ >= 5) dense_c_[tri(j, j)] = 2.0 * f;
  if (nd_ >= 6) dense_h_[tri(j, j)] = f;
}

void VODPED::L_RELATIONSHIP_ROW(i8 p, i8 q, i8 j) {
  const i8 b = PARNO_[at(j)];
  // Only relationships among parents are ever read again, so an individual without progeny needs
  // no row below level 5.
  if (b == 0) return;
  const i8 x = PARNO_[at(p)];
  // A selfed individual has one parent with the summed coefficient.
  const i8 y = q > 0 && q != p ? PARNO_[at(q)] : 0;
  if (x < b) {
    // The tabular rule: the relationship of j with an earlier e is the coefficient-weighted sum of
    // its parents' relationships with e. For unrelated, non-inbred parents numbered 1 and 2, j as
    // number 3 gets 0.5 and 0.5.
    wp* row = RPAR_.data() + tri(b, 1);
    for (i8 e = 1; e < b; ++e) {
      wp v = 0.0;
      if (x > 0) v += c_p_ * rpar(x, e);
      if (y > 0) v += c_q_ * rpar(y, e);
      row[e - 1] = v;
    }
  }
  if (nd_ < 5) return;
  const wp fj = F(j);
  // Indexing by j itself is valid only because all individuals are numbered from level 5 on.
  const wp* row = RPAR_.data() + tri(j, 1);
  for (i8 e = 1; e < j; ++e) {
    const wp r = row[e - 1];
    if (r <= 0.0) continue;
    // With F(e) = 0, F(j) = 0.25 and r = 0.5 this gives 0.0625, while the H element is 0 as soon
    // as one of the two is not inbred.
    dense_c_[tri(j, e)] = (F(e) + fj) * r * 0.5;
    if (nd_ >= 6) dense_h_[tri(j, e)] = F(e) * fj * r * 0.5;
  }
}

void VODPED::dominance_row(i8 j) {
  const i8 s = sire(j), t = dam(j);
  const wp dj = L_DOMINANCE_DIAGONAL(j);
  for (i8 e = 1; e < j; ++e) {
    const i8 se = sire(e), te = dam(e);
    const wp v = L_PARENT_RELATIONSHIP(s, se) * L_PARENT_RELATIONSHIP(t, te) +
                 L_PARENT_RELATIONSHIP(s, te) * L_PARENT_RELATIONSHIP(t, se);
    // Full sibs of unrelated, non-inbred parents have v = 1 * 1 + 0 and so 0.25; inbreeding of
    // either individual scales this down by 1 - F.
    dense_d_[tri(j, e)] = 0.25 * dj * L_DOMINANCE_DIAGONAL(e) * v;
  }
}

void VODPED::individuals() {
  for (i8 j = 1; j <= n_; ++j) {
    const i8 s = sire(j), t = dam(j);
    // For an individual without two known parents the whole part of g counts generations of
    // selfing and the fraction is the inbreeding before them: 3.2 gives 1 - 0.8 * 0.125 = 0.9.
    const wp g = finb_(j);
    // Whole generations of selfing: below 0 none, above 20 twenty.
    const i8 r = std::max<i8>(static_cast<i8>(std::trunc(g)), 0);
    const wp P = half_[at(std::min<i8>(r, 20))];
    if (s >= 1 && t >= 1) {
      const i8 p = std::min(s, t), q = std::max(s, t);
      if (s == t) {
        c_p_ = c2_;
        c_q_ = c1_;
      } else {
        // The coefficients follow the parents through the sorting, which matters when mgs makes
        // them unequal.
        c_p_ = p == s ? c1_ : c2_;
        c_q_ = p == s ? c2_ : c1_;
      }
      // V is the inbreeding expected from the parents' relationship. Selfing a non-inbred parent
      // gives 2 * 0.25 * 1 = 0.5.
      wp V = 0.0;
      if (p != q) {
        V = 2.0 * c_p_ * c_q_ * L_PARENT_RELATIONSHIP(p, q);
      } else {
        V = 2.0 * c_p_ * c_q_ * DIAGA_[at(p - 1)];
        // Must follow V, which needs the two separate coefficients; from here on the single parent
        // carries their sum.
        c_p_ += c_q_;
      }
      const wp parents = c1sq_ * DIAGA_[at(s - 1)] + c2sq_ * DIAGA_[at(t - 1)];
      // d is the part of A(j, j) = 1 + F(j) that the parents do not explain, the cross term V
      // included. Two non-inbred parents leave 1 - 0.5 = 0.5; with two generations of selfing and
      // V = 0, F is 0.75 and d is 1.25.
      wp d = 0.0;
      if (r > 0) {
        finb_(j) = 1.0 - (1.0 - V) * P;
        d = 1.0 + finb_(j) - parents - V;
      } else if (V >= g) {
        // The larger of V and the given fraction becomes F(j). When it is V, that term cancels out
        // of d; otherwise g already stands in the vector.
        finb_(j) = V;
        d = 1.0 - parents;
      } else {
        d = 1.0 + g - parents - V;
      }
      const wp f = 1.0 / d;
      log_sum_ += std::log(f);
      L_START_INDIVIDUAL(j);
      L_ADD_INVERSE_TERMS(cells_, p, q, j, f, c_p_, c_q_);
      L_RELATIONSHIP_ROW(p, q, j);
      // Relies on the diagonal that L_START_INDIVIDUAL has just set, after zeroing the rest of the
      // row.
      if (nd_ == 1 && j >= 2) dominance_row(j);
    } else if (s >= 1 || t >= 1) {
      const i8 p = s >= 1 ? s : t;
      c_p_ = s >= 1 ? c1_ : c2_;
      c_q_ = 0.0;
      // The entry's own inbreeding (whole generations of selfing from its
      // initial fraction) is on the diagonal of A: A(j, j) = 1 + F(j), as
      // its row of the relationships has it.
      finb_(j) = 1.0 - (1.0 - (g - static_cast<wp>(r))) * P;
      const wp ajj = 1.0 + finb_(j);
      // A non-inbred individual with only its first parent known, itself not inbred, has d = 1 -
      // 0.25 = 0.75 and f = 1.33.
      const wp f = 1.0 / (ajj - c_p_ * c_p_ * DIAGA_[at(p - 1)]);
      log_sum_ += std::log(f);
      L_START_INDIVIDUAL(j);
      L_RELATIONSHIP_ROW(p, 0, j);
      L_ADD_INVERSE_TERMS(cells_, p, 0, j, f, c_p_, 0.0);
    } else {
      finb_(j) = 1.0 - (1.0 - (g - static_cast<wp>(r))) * P;
      // With no parents d is the whole diagonal, so the row head written by DOMINANCE_START_ROW is
      // already final.
      log_sum_ -= std::log(1.0 + finb_(j));
      L_START_INDIVIDUAL(j);
    }
  }
}

// Must run before any inversion: invert uses FAMKEY_ as scratch space, which destroys the family
// keys, and the within-family values need BFAM_ uninverted.
void VODPED::families() {
  const i8 base = n_ + 1;
  for (i8 f = 1; f <= NF_; ++f) {
    const i8 pf = FAMKEY_[at(f - 1)] / base, qf = FAMKEY_[at(f - 1)] % base;
    const wp ff = 1.0 - 0.5 * L_PARENT_RELATIONSHIP(pf, qf);
    for (i8 g = 1; g <= f; ++g) {
      const i8 pg = FAMKEY_[at(g - 1)] / base, qg = FAMKEY_[at(g - 1)] % base;
      const wp fg = 1.0 - 0.5 * L_PARENT_RELATIONSHIP(pg, qg);
      // Dominance covariance of two families. On the diagonal, unrelated non-inbred parents give
      // 0.25, and a selfed non-inbred parent gives 0.25 * 0.5 * 0.5 * (1 + 1) = 0.125.
      BFAM_[tri(f, g)] = 0.25 * ff * fg *
                         (L_PARENT_RELATIONSHIP(pf, pg) * L_PARENT_RELATIONSHIP(qf, qg) +
                          L_PARENT_RELATIONSHIP(pf, qg) * L_PARENT_RELATIONSHIP(qf, pg));
    }
  }
  AINV_MTX& within = entry(id_w_);
  for (i8 j = 1; j <= n_; ++j) {
    wp w = diag_w_[at(j - 1)];
    // What the family does not explain stays within it: 1 - 0.25 = 0.75 for an ordinary full sib,
    // stored as 1.33. Individuals outside a family keep 1 - F.
    if (const i8 fam = FAMNO_(j); fam > 0) w -= BFAM_[tri(fam, fam)];
    // A zero remainder is stored as zero and left out of the log-determinant, so neither a
    // division nor a logarithm meets it.
    if (w != 0.0) {
      diag_w_[at(j - 1)] = 1.0 / w;
      within.logdet += std::log(std::abs(w));
    } else {
      diag_w_[at(j - 1)] = 0.0;
    }
  }
}

// Overwrites the matrix and both work vectors; the rank and the count of negatives are dropped, so
// only a terminating error counts as failure.
bool VODPED::invert(std::span<wp> a, i8 order, wp& logdet) {
  i8 mode = W7KSMI_GENERALISED, rank = order, negative = 0;
  W7KSMI(eh_, a, logdet, std::span<i8>(FAMKEY_).first(at(order)), std::span<i8>(WORK2_).first(at(order)), mode,
         order, rank, negative);
  return !eh_.terminate;
}

bool VODPED::files_and_inverses() {
  const bool all = m_ == 1;
  if (m_ >= 1 && nd_ >= 3) {
    write(diag_di_, n_, MATRIX_FILE_VECTOR, 'I');
    if (eh_.terminate) return false;
  }
  if (m_ >= 1 && nd_ >= 4) {
    write(diag_e_, n_, MATRIX_FILE_VECTOR, 'E');
    if (eh_.terminate) return false;
  }
  // A dense matrix: its file, its inverse in place, the inverse's file.
  auto dense = [&](i8 id, std::span<wp> values, char before, char after) {
    // The file must be written first, since the inversion replaces the values in place.
    if (all) write(values, n_, MATRIX_FILE_TRIANGLE, before);
    if (eh_.terminate || !invert(values, n_, entry(id).logdet)) return false;
    if (all) write(values, n_, MATRIX_FILE_TRIANGLE, after);
    return !eh_.terminate;
  };
  if (nd_ == 1) return dense(id_d_, dense_d_, '4', 'D');
  if (nd_ >= 5 && !dense(id_c_, dense_c_, '3', 'C')) return false;
  if (nd_ >= 6 && !dense(id_h_, dense_h_, '8', 'H')) return false;
  if (nd_ < 2) return true;

  // Between families.
  if (all) {
    write(BFAM_, NF_, MATRIX_FILE_TRIANGLE, '2');
    if (eh_.terminate) return false;
  }
  wp logdet = 0.0;
  if (!invert(BFAM_, NF_, logdet)) return false;
  const i8 id = k_ + ID_DOMINANCE;
  name_slot(id, "BetFamInv");
  const i8 e = AMTXS_REGISTER_TO_AINV(reg_, eh_, id);
  if (eh_.terminate) return false;
  AINV_MTX& b = entry(e);
  b.nrow = NF_;
  b.storage = storage_dense;
  fvector<wp> values(std::move(BFAM_));
  // BFAM_ is given away here, so the file below reads the entry. FAMNO_ goes along as the index
  // that leads from individual to family.
  AMTX_SET_ARRAYS(b, eh_, {.logdet = logdet, .values = &values, .index = &FAMNO_, .move = true, .fit = false});
  if (eh_.terminate) return false;
  b.name = "BetFamInv";
  if (all) {
    write(entry(e).AINV.span(), NF_, MATRIX_FILE_TRIANGLE, 'B');
    if (eh_.terminate) return false;
    write(entry(id_w_).AINV.span(), n_, MATRIX_FILE_VECTOR, 'W');
    if (eh_.terminate) return false;
  }
  return true;
}

void VODPED::run(i8& nnz, i8& pedstat) {
  DOMINANCE_CELLS_ALLOCATE(eh_, cells_, n_);
  if (eh_.terminate) return;
  if (!registration() || !work_arrays()) return;
  if (!parent_marks(pedstat)) return;
  if (!relationship_arrays()) return;
  // The value arrays of the registered entries are filled in place; the
  // registry does not move them until the end.
  auto values = [&](i8 id) { return id > 0 ? entry(id).AINV.span() : std::span<wp>{}; };
  dense_d_ = values(id_d_);
  dense_c_ = values(id_c_);
  dense_h_ = values(id_h_);
  diag_w_ = values(id_w_);
  diag_di_ = values(id_di_);
  diag_e_ = values(id_e_);
  nnz = n_;
  cells_.NNZ = n_;
  individuals();
  nnz = cells_.NNZ;
  if (nd_ >= 2) families();
  if (!files_and_inverses()) return;
  // The inverse of A.
  const i8 e = AMTXS_REGISTER_TO_AINV(reg_, eh_, 2);
  if (eh_.terminate) return;
  L_COPY_CELLS_TO_NRM(eh_, n_, entry(e), cells_);
  // Set after the copy, which makes the entry anew. The sign turns the log-determinant of the
  // inverse into that of A.
  entry(e).logdet = -log_sum_;
}

}  // namespace

void W7KVODPED(ERROR_HANDLER& eh, std::span<const i8> ped, i8 n, bool mgs, bool fgen_given,
               const PEDIGREE_DOMINANCE_ARGS& a, i8& nnz, i8& pedstat) {
  MIV_ROUTINE(eh, "W7KVODPED");
  // Levels outside 0 to 6 are pulled to the nearest end. The count, registry and inbreeding
  // pointers are dereferenced at once and must not be null; names may be.
  const i8 nd = std::clamp<i8>(a.dom, 0, 6);
  VODPED(eh, ped, n, *a.known_matrix_count, *a.registry, a.names, *a.inbreeding, fgen_given, mgs, nd,
         a.file_mode % 10, a.file_root)
      .run(nnz, pedstat);
}

void L_METHOD_VERBYLA(ERROR_HANDLER& eh, PEDIGREE_WORK_DATA& w, const PEDIGREE_METHOD_OPTIONS& o,
                      const PEDIGREE_DOMINANCE_ARGS& a) {
  MIV_ROUTINE(eh, "L_METHOD_VERBYLA");
  EHT_ADD_MESSAGE(eh, {.message = "using an adapted version of Additive plus Dominance Method", .etype = ETYPE_NOTE});
  w.PEDSTAT = 0;
  const i8 n = std::max<i8>(w.NAN_COUNT, 0);
  fvector<wp>& finb = *a.inbreeding;
  REALLOCATE_REAL_WP_1D(eh, finb, {.new_size = n, .fill = 0.0});
  if (eh.terminate) return;
  // Each entry's own fgen value: whole generations of selfing and an initial
  // inbreeding coefficient.
  if (o.fgen_given)
    for (i8 j = 1; j <= n && j <= w.entry_fgen.ubound(); ++j) finb(j) = w.entry_fgen(j);
  W7KVODPED(eh, w.PED.span().first(at(3 * n)), n, o.mgs, o.fgen_given, a, w.NNZ, w.PEDSTAT);
  // The count is raised only after the run, which uses the old value as its base: a count of 3 at
  // level 2 gives identifiers 4 and 5 and leaves the count at 5.
  if (!eh.terminate) *a.known_matrix_count += std::clamp<i8>(a.dom, 0, 6);
}

}  // namespace miv
