// Holds SETRCOV (declared in model/variance_model/stated_residual_sections.hpp).

#include "model/variance_model/stated_residual_sections.hpp"

#include <array>
#include <string>

#include "core/base/ftext.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "model/variance_model/term_structures.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

namespace {

// Fills the section table, the R structures and the starting scale parameters from the list of
// residual terms. SETRCOV first replaces placeholder sizes by real record counts, then gives each
// section one scale parameter and calls SETSTR to form its structures. The first section fixes the
// number of structures per section and, where the caller gave none, the section, row and column
// factors; later sections are checked against these. The parameter count runs on through all
// sections, and a last step rescales structures that carry their own variances.
constexpr wp SP_0_35 = static_cast<wp>(0.35f);  // 0.3499999940395355

// True for -9, -18, -27 and so on; 0 and positive sizes are already resolved.
bool negative_multiple_of_9(i8 v) { return v < 0 && v % 9 == 0; }

// Sizes of terms over the data records: -5, -9 and -9 q (q times N).
void resolve_placeholders(const SETRCOV_ARGS& a) {
  fvector<i8>& fl = a.flevel;
  fmatrix<i8>& in = a.inter;
  const i8 N = a.nrecords;
  // Scans from the last term down. A match on -5 lets the scan go on, while a match on -9 settles
  // the terms after it and ends the function.
  for (i8 i = a.n; i >= 1; --i) {
    if (fl(i) == -5 && in(1, i) == -5) {
      fl(i) = N;
      for (i8 j = i + 1; j <= a.n; ++j)
        if (fl(j) == -5) fl(j) = N;
    } else if (fl(i) == -9 && (in(1, i) == -9 || in(1, i) == -40)) {
      fl(i) = N;
      if (in(1, i) == -40 && in(3, i) >= 1) fl(in(3, i)) = N;
      for (i8 j = i + 1; j <= a.n; ++j) {
        if (!negative_multiple_of_9(fl(j))) continue;
        if (in(1, j) == i)
          in(3, j) = N;
        else if (in(2, j) == i)
          in(4, j) = N;
        else if (negative_multiple_of_9(in(3, j)))
          in(3, j) = -(in(3, j) / 9) * N;
        else if (negative_multiple_of_9(in(4, j)))
          in(4, j) = -(in(4, j) / 9) * N;
        // The size is the product of both components. With N = 100, a stored -18 becomes 2 * 100 =
        // 200, and a partner of 3 levels makes the term 600.
        fl(j) = in(3, j) * in(4, j);
        // Terms that refer to j copy its size only now that it is final.
        for (i8 k = j + 1; k <= a.n; ++k)
          if (in(1, k) == -40 && in(3, k) == j) fl(k) = fl(j);
      }
      return;
    }
  }
}

}  // namespace

void SETRCOV(ERROR_HANDLER& eh, const SETRCOV_ARGS& a) {
  MIV_ROUTINE(eh, "SETRCOV");
  auto name = [&](i8 f) { return f >= 1 && f <= a.factor.size() ? trim(a.factor(f)) : std::string(); };
  // Start values are counted from 1; one that was not supplied reads as 0.
  auto S = [&](i8 k) {
    return k >= 1 && k <= static_cast<i8>(a.start.size()) ? a.start[static_cast<std::size_t>(k - 1)] : 0.0;
  };

  // 1-2.
  a.records = 0;
  // Must come before the sections, because their level counts are added up as record counts.
  resolve_placeholders(a);

  // 3.
  std::array<i8, 3> keys = {0, 0, 0};
  // Makes room for one scale parameter per section.
  GROW_GAMMA_ARRAYS(eh, a.nsect, a.ngamma, a.gammas, a.codes, &a.types);
  if (eh.terminate) return;
  fvector<i8> no_levels;

  // 4. The sections.
  for (i8 i = 1; i <= a.nsect; ++i) {
    // Elements 1 and 2 of the list are the end index and the term count, so terms begin at element
    // 3.
    const i8 t = a.rterms(2 + i);
    a.ngamma += 1;
    const i8 sp = a.ngamma;
    a.nrsect(1, i) = a.ncells;
    a.nrsect(2, i) = sp;
    // With two structures per section, section 3 starts at column (3 - 1) * 2 + 1 = 5. Section 1
    // starts at column 1 whatever nspat holds, which is why nspat can be set after it.
    a.nrsect(3, i) = (i - 1) * a.nspat + 1;

    // Later lines override earlier ones: a given start beats the scaled start value, a single
    // section or a family of 2 or more resets it to 1, and a scale state of 1 finally fixes it at
    // varscale.
    wp value = SP_0_35 * S(1);
    if (a.given_start > 0.0) value = a.given_start;
    if (a.nsect == 1) value = 1.0;
    if (a.family >= 2) value = 1.0;
    a.gammas(sp) = value;
    a.codes(sp) = CONSTRAINT_P;
    if (a.scale_state == 1) {
      a.gammas(sp) = a.varscale;
      a.codes(sp) = CONSTRAINT_F;
    }

    // Remembers the count before SETSTR, so the listing below can tell whether the structures
    // added parameters.
    const i8 m = a.ngamma;
    i8 d = 0;  // a term without structures forms none
    i8 w = 0;
    SETSTR(eh, {.comm = a.comm, .struc = a.struc, .s0 = a.nrsect(3, i), .made = d, .ngamma = a.ngamma,
                .types = a.types, .start = a.start, .t = t, .m = 0, .scratch = a.nrsect(3, i),
                .level_counts = no_levels, .w = w, .scale_state = a.scale_state, .nsect = a.nsect, .lbin = a.lbin,
                .sort_keys = &keys, .nlev = a.nlev, .inter = a.inter, .flevel = a.flevel, .codes = a.codes,
                .gammas = a.gammas, .faconst = a.faconst, .factor = a.factor, .ntrt = a.ntrt,
                .ntraits = a.ntraits, .family = a.family, .asmv = a.asmv});
    if (eh.terminate) return;

    if (a.family == 9) {
      const i8 s = a.nrsect(3, i);
      if (s >= 1 && s <= a.struc.columns()) a.struc(STRUC_KIND, s) = KIND_WEIGHTS;
      const bool next = s + 1 >= 1 && s + 1 <= a.struc.columns();
      if (!next || a.struc(STRUC_KIND, s + 1) != KIND_US)
        EHT_ADD_MESSAGE(eh, {.message = "For multinomial write \"residual units.mthr(Trait)\"", .etype = ETYPE_ERROR});
      // The parameters of the second structure start at 0, even when its kind was just reported as
      // wrong.
      if (next)
        for (i8 k = 0; k < a.struc(STRUC_NPARAM, s + 1); ++k) a.gammas(a.struc(STRUC_FIRST, s + 1) + k) = 0.0;
    }

    // These are references into keys, so the defaults filled in below carry over to the SETSTR
    // call of the next section.
    auto& [c1, c2, c3] = keys;
    if (i == 1) {
      a.nspat = d;
      // The keys normally stand for section, row and column. Three structures in a single
      // multi-trait section shift them, so that the first two give row and column. Factors already
      // set are kept in both cases.
      if (d < 3 || (d == 3 && (a.nsect > 1 || a.ntraits <= 1))) {
        if (a.secfac == 0) a.secfac = c1;
        if (a.rowfac == 0) a.rowfac = c2;
        if (a.colfac == 0) a.colfac = c3;
      } else if (d == 3) {
        if (a.rowfac == 0) a.rowfac = c1;
        if (a.colfac == 0) a.colfac = c2;
      }
    } else if (d != a.nspat) {
      EHT_ADD_MESSAGE(eh, {.message = "R structures inconsistent: " + name(t), .etype = ETYPE_ERROR});
    }

    if (c2 == 0) c2 = a.rowfac;
    if (c3 == 0) c3 = a.colfac;
    if (c1 == 0) {
      c1 = a.secfac;
    } else if (c1 != a.secfac) {
      EHT_ADD_MESSAGE(eh, {.message = "!SECTION confusion: " + name(a.secfac) + " != " + name(c1),
                           .etype = ETYPE_ERROR});
    }
    if (a.rowfac != c2)
      EHT_ADD_MESSAGE(eh, {.message = "!ROWFAC confusion: " + name(a.rowfac) + " != " + name(c2),
                           .etype = ETYPE_ERROR});
    if (a.colfac != c3)
      EHT_ADD_MESSAGE(eh, {.message = "!COLFAC confusion: " + name(a.colfac) + " != " + name(c3),
                           .etype = ETYPE_ERROR});

    a.records += a.flevel(t);
    // Replaces the provisional cell count with the term's own number of levels.
    a.nrsect(1, i) = a.flevel(t);

    if (a.ngamma > m && a.comm.OUTPUT_TO_FILE)
      UNIT_WRITE_FORMATTED(UNIT_RESIDUAL_LISTING, "(2X,A32,' [',I3,':',I3,'] initialized.')",
                           {std::string_view(a.factor(t)), m, a.ngamma});
  }

  // 5. Structures that carry their own variances fix the first section's scale.
  if (a.scale_state == 2) {
    // Changed only after the loop, so no section's scale was fixed at varscale under state 2.
    a.scale_state = 1;
    if (a.nsect >= 1) a.codes(a.nrsect(2, 1)) = CONSTRAINT_F;
    if (a.nspat == 2 && a.struc.columns() >= 2 && a.struc(STRUC_KIND, 2) > KIND_OWN &&
        a.struc(STRUC_FIRST, 2) >= 1 && a.gammas(a.struc(STRUC_FIRST, 2)) == 1.0) {
      const i8 first = a.struc(STRUC_FIRST, 2);
      const i8 count = a.struc(STRUC_NPARAM, 2);
      if (a.struc(STRUC_DIMENSION, 2) == a.ntraits && a.struc(STRUC_KIND, 2) == KIND_US) {
        // An unstructured matrix over the traits takes its start values one by one, each scaled by
        // 0.35.
        for (i8 k = 1; k <= count; ++k) a.gammas(first + k - 1) = SP_0_35 * S(k);
      } else {
        // Other structures hold ratios to a first value of 1.0, so one factor scales them all: 1.0
        // and 0.5 with a start value of 20 become about 7 and 3.5.
        for (i8 k = 1; k <= count; ++k) a.gammas(first + k - 1) *= SP_0_35 * S(1);
      }
    }
  }
}

}  // namespace miv
