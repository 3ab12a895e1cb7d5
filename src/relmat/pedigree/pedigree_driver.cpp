// Holds AIPEDM (declared in relmat/pedigree/pedigree_driver.hpp).

#include "relmat/pedigree/pedigree_driver.hpp"

#include <algorithm>
#include <string>

#include "core/text/value_to_text.hpp"
#include "data/identifiers/unpack_identifier.hpp"
#include "relmat/ainverse/pedigree_dominance.hpp"
#include "relmat/ainverse/ainverse_methods.hpp"
#include "relmat/pedigree_file/pedigree_setup.hpp"
#include "relmat/pedigree_file/pedigree_structure.hpp"
#include "relmat/ainverse/pedigree_work_data.hpp"
#include "relmat/ainverse/retained_ainverse.hpp"
#include "relmat/ainverse/ainverse_with_inbreeding.hpp"
#include "relmat/ainverse/ainverse_storage.hpp"

namespace miv {

namespace {

std::size_t at(i8 k) { return static_cast<std::size_t>(k); }

void add(ERROR_HANDLER& eh, std::string text, i8 etype, bool terminate = false) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = etype, .terminate = terminate});
}

constexpr std::string_view XLINKED_NAME = "X-linked R M";

// After a reduction: the values of the entries kept moved to their new
// positions (row 3 of the renumbered PED) and the array cut to g.
void move_to_kept(ERROR_HANDLER& eh, fvector<wp>& v, const fvector<i8>& ped, i8 old_n, i8 g) {
  if (!v.allocated()) return;
  std::vector<wp> kept(at(g), 0.0);
  for (i8 e = 1; e <= old_n && e <= v.size(); ++e) {
    const i8 p = ped(3 * (e - 1) + PED_DAM);
    if (p >= 1 && p <= g) kept[at(p - 1)] = v(v.lbound() + e - 1);
  }
  REALLOCATE_REAL_WP_1D(eh, v, {.new_size = g});
  if (eh.terminate) return;
  std::copy(kept.begin(), kept.end(), v.begin());
}

class PedigreeDriver {
 public:
  PedigreeDriver(ERROR_HANDLER& eh, AIPEDM_ARGS& a) : eh_(eh), a_(a) {}
  void run();

 private:
  bool form_inverse();
  bool register_inverse();
  bool hand_back();
  void xlinked_inverse();
  void failing_entry_report(i8 f);
  void closing();
  AINV_MTX& entry(i8 position) { return a_.registry->entry(position); }
  PEDIGREE_METHOD_OPTIONS method_options() const {
    return {.mgs = a_.mgs, .inbred = a_.inbred, .self = a_.self, .fgen_given = a_.fgen_given, .fgen = a_.fgen,
            .goffset = a_.goffset, .bee = a_.bee, .identifier_count = a_.identifier_count,
            .progress = a_.progress ? &a_.progress : nullptr};
  }

  ERROR_HANDLER& eh_;
  AIPEDM_ARGS& a_;
  PEDIGREE_WORK_DATA w_;
  bool reduce_ = false;
  bool reduced_ = false;
  i8 nrm_ = 0;
  // The pedigree before a reduction: the X-linked inverse is formed from it
  // and then reduced to the same entries.
  fvector<i8> full_ped_;
  i8 full_n_ = 0;
  i8 setup_mode_ = 1;  // the identifier mode the set-up left (the store's layout)
  bool setup_refused_ = false;  // the set-up stopped at lines it could not use
};

void PedigreeDriver::run() {
  // 1. Entry.
  a_.ped.clear();
  a_.xlinked_inbreeding.release();
  a_.identifier_order.release();
  a_.identifier_store.release();
  a_.nnz = 0;
  reduce_ = a_.reduce;
  nrm_ = AMTXS_REGISTER_TO_AINV(*a_.registry, eh_, 2);
  w_.PEDSTAT = 0;
  w_.LOGDET = a_.logdet;
  if (eh_.terminate) return closing();

  // 2 and 3. The set-up sizes its work arrays from the identifier mode.
  w_.IDWIDTH = a_.identifier_mode;
  w_.NGROUPS = a_.groups;
  const PEDIGREE_SETUP_OPTIONS o{.echo = a_.echo,
                                 .unit = a_.unit,
                                 .path = a_.reader_path,
                                 .fgen = a_.fgen,
                                 .repeat = a_.repeat,
                                 .mgs = a_.mgs,
                                 .xlink = a_.xlink,
                                 .male_code = a_.male_code,
                                 .fgen_given = a_.fgen_given,
                                 .csv = a_.csv,
                                 .no_quote = a_.no_quote,
                                 .uppercase = a_.uppercase,
                                 .first_label = a_.first_label,
                                 .second_label = a_.second_label,
                                 .cskip = a_.cskip,
                                 .progress = a_.progress};
  L_AIPEDM_SETUP_PED(eh_, o, w_, *a_.reader, a_.method, a_.identifier_count);
  setup_mode_ = w_.IDWIDTH;
  setup_refused_ = w_.PEDSTAT > 0 && w_.PEDSTAT != PEDSTAT_CONFLICTED;
  if (eh_.terminate || w_.PEDSTAT != 0) return closing();

  // 4. Structure report.
  L_PEDSTRUCT(eh_, w_.NAN_COUNT, a_.first_label, a_.second_label, w_.NGROUPS,
              w_.PED.span().first(at(3 * std::max<i8>(w_.NAN_COUNT, 0))));
  if (eh_.terminate) return closing();

  // 5. Inverse.
  if (!form_inverse()) return closing();
  // 6. Hand-back of the identifiers.
  if (!hand_back()) return closing();
  // 7. X-linked inverse.
  if (a_.xlink) xlinked_inverse();
  closing();
}

bool PedigreeDriver::form_inverse() {
  const i8 n = w_.NAN_COUNT;
  w_.FINB.assign(at(std::max<i8>(n, 0) + 1), 0.0);
  const i8 method = a_.method;
  if (method == 5) {
    // The method fills "NRM" and argument 23 itself (each entry's fgen
    // level read from the set-up's values when fgen is given).
    L_METHOD_VERBYLA(eh_, w_, method_options(),
                     {.dom = a_.dom, .file_mode = a_.file_mode, .file_root = a_.file_root,
                      .known_matrix_count = a_.known_matrix_count, .registry = a_.registry, .names = a_.names,
                      .inbreeding = &a_.inbreeding});
    if (eh_.terminate) return false;
    a_.nnz = w_.NNZ;
    if (reduce_) {
      add(eh_, "reducing the inverse relationship matrix not implemented for", ETYPE_NOTICE);
      add(eh_, "the Verbyla method. No reduction will therefore be done", ETYPE_CONTINUATION);
      reduce_ = false;
    }
    return true;
  }
  if (method == 4) {
    L_METHOD_SARGOLZAEI(eh_, w_, method_options());
    if (eh_.terminate) return false;
  } else if (method <= 1) {
    L_METHOD_OLD(eh_, w_, method_options().progress);
    if (eh_.terminate && w_.PEDSTAT < 10) return false;  // an abort while forming
    // The tenth order error stops the method with its progeny lists still in
    // the head cells: there is no inverse to register, and the errors stop
    // the job.
    if (w_.PEDSTAT >= 10) {
      w_.NNZ = w_.AINVLL.LX;
      w_.AINVLL.SPMT_RESET();
      return !eh_.terminate;
    }
  } else {
    L_METHOD_MEUWISSEN(eh_, w_, method_options());
    if (eh_.terminate || w_.PEDSTAT > 0) return false;
  }
  return register_inverse();
}

// 5a: the inverse in AINVLL registered as "NRM" and reduced on request.
bool PedigreeDriver::register_inverse() {
  const i8 n = w_.NAN_COUNT;
  w_.NNZ = w_.AINVLL.LX;
  a_.nnz = w_.NNZ;
  REALLOCATE_REAL_WP_1D(eh_, a_.inbreeding, {.new_size = n});
  if (eh_.terminate) return false;
  W7KAIP(eh_, entry(nrm_), w_.AINVLL, n, w_.FINB, a_.inbreeding.span());
  if (eh_.terminate) return false;
  AINV_MTX& m = entry(nrm_);
  m.name = "NRM";
  m.logdet = w_.LOGDET;
  if (a_.goffset > 0.0) {
    AMTX_GROUP_EQUATIONS(m) = 0;
    add(eh_,
        "GRV, the ratio of Groups variance (Vg) to Additive variance (Va) is set at " +
            REAL_WP_TO_STRING(1.0 / a_.goffset, "E15.8", true) + " being the inverse of the !Goffset argument",
        ETYPE_NOTE);
    add(eh_,
        "a large value may bias the Va down so start with a value of 1but test other values (say 10, 0.1) to "
        "maximize the REML likelihood",
        ETYPE_CONTINUATION);
  } else {
    AMTX_GROUP_EQUATIONS(m) = w_.NGROUPS;
  }
  if (reduce_) {
    full_n_ = n;
    if (a_.xlink) full_ped_ = w_.PED;
    REDUCEAI(eh_, w_.NAN_COUNT, w_.PED, entry(nrm_), reduce_);
    if (eh_.terminate) return false;
    reduced_ = reduce_;
    if (reduced_) {
      move_to_kept(eh_, a_.inbreeding, w_.PED, full_n_, w_.NAN_COUNT);
      if (eh_.terminate) return false;
    }
  }
  w_.AINVLL.SPMT_RESET();
  return true;
}

// 6: the identifier order list and store of the entries handed back.
bool PedigreeDriver::hand_back() {
  w_.PEDSTAT = PEDSTAT_CONFLICTED;
  const i8 n = w_.NAN_COUNT;
  const bool names = w_.IDWIDTH > 2;
  // The set-up's store: IDWIDTH words per entry, or for names the word base
  // (its descriptors) followed by the packed words.
  const i8 size = names ? n + w_.words_used : n * w_.IDWIDTH;
  REALLOCATE_INTEGER_I8B_1D(eh_, a_.identifier_order, {.new_size = n});
  if (eh_.terminate) return false;
  REALLOCATE_INTEGER_I8B_1D(eh_, a_.identifier_store, {.new_size = std::max<i8>(size, 0), .fill = 0});
  if (eh_.terminate) return false;
  a_.nnz = nrm_ > 0 && entry(nrm_).storage == storage_sparse ? entry(nrm_).nnz : a_.nnz;

  if (!reduced_) {
    for (i8 k = 1; k <= n; ++k) a_.identifier_order(k) = w_.PEDIDX(k);
    if (names) {
      for (i8 k = 1; k <= n; ++k) a_.identifier_store(k) = w_.identifiers(k);
      for (i8 k = 1; k <= w_.words_used; ++k) a_.identifier_store(n + k) = w_.identifiers(w_.IDWIDTH + k);
    } else {
      for (i8 k = 1; k <= size; ++k) a_.identifier_store(k) = w_.identifiers(k);
    }
  } else {
    auto new_position = [&](i8 e) { return w_.ped(PED_DAM, e); };
    i8 next = 1;
    for (i8 k = 1; k <= n; ++k) {
      while (next <= full_n_ && new_position(w_.PEDIDX(next)) > n) ++next;
      a_.identifier_order(k) = new_position(w_.PEDIDX(next++));
    }
    i8 k = 0, words = 0;
    for (i8 c = 1; c <= full_n_; ++c) {
      if (w_.ped(PED_RETAIN, c) != 1) continue;
      ++k;
      if (!names) {
        for (i8 j = 1; j <= w_.IDWIDTH; ++j)
          a_.identifier_store((k - 1) * w_.IDWIDTH + j) = w_.identifiers((c - 1) * w_.IDWIDTH + j);
        continue;
      }
      const i8 D = w_.identifiers(c), count = D % 128, offset = D / 128;
      a_.identifier_store(k) = words * 128 + count;
      for (i8 j = 1; j <= count; ++j) a_.identifier_store(n + words + j) = w_.identifiers(w_.IDWIDTH + offset + j);
      words += count;
    }
    if (names) {
      REALLOCATE_INTEGER_I8B_1D(eh_, a_.identifier_store, {.new_size = n + words, .keep = true});
      if (eh_.terminate) return false;
    }
  }
  w_.PEDSTAT = 0;
  if (names) {
    w_.IDWIDTH = n;
    if (n < 3) add(eh_, "an ALPHA pedigree must contain more than 2 individuals", ETYPE_NOTE);
  }
  return true;
}

// 7: the X-linked inverse, from the pedigree as the set-up left it.
void PedigreeDriver::xlinked_inverse() {
  const bool from_full = reduced_;
  fvector<i8>& ped = from_full ? full_ped_ : w_.PED;
  const i8 n = from_full ? full_n_ : w_.NAN_COUNT;
  w_.AINVLL.SPMT_RESET();
  w_.FINB.assign(at(std::max<i8>(n, 0) + 1), 0.0);
  wp logdet = 0.0;
  const W7KAIG_OPTIONS k{.selfing = a_.self,
                         .mgs = a_.mgs,
                         .inbred_lines = a_.inbred,
                         .base_inbreeding = a_.fgen,
                         .sex_linked = true,
                         .generations = false,
                         .bee = 0.0,
                         .gamma = a_.goffset};
  W7KAIG(eh_, n, w_.AINVLL, ped.span().first(at(3 * std::max<i8>(n, 0))), logdet, k, w_.NGROUPS, w_.FINB,
         w_.PEDSTAT, w_.SEXCODE);
  // The entry lines come even when the forming terminated the handler.
  if (w_.PEDSTAT > 0) return failing_entry_report(w_.PEDSTAT);
  if (eh_.terminate) return;
  a_.xlinked_nnz = w_.AINVLL.LX;
  REALLOCATE_REAL_WP_1D(eh_, a_.xlinked_inbreeding, {.new_size = n});
  if (eh_.terminate) return;
  const i8 counter = ++*a_.known_matrix_count;
  const i8 position = AMTXS_REGISTER_TO_AINV(*a_.registry, eh_);
  if (eh_.terminate) return;
  W7KAIP(eh_, entry(position), w_.AINVLL, n, w_.FINB, a_.xlinked_inbreeding.span());
  if (eh_.terminate) return;
  AINV_MTX& m = entry(position);
  m.logdet = logdet;
  AMTX_GROUP_EQUATIONS(m) = w_.NGROUPS;
  m.name = std::string(XLINKED_NAME);
  if (a_.names != nullptr) a_.names->set(-counter, XLINKED_NAME);
  w_.LOGDET = logdet;
  if (from_full) {
    // Reduced to the entries kept in "NRM", in the same numbering.
    i8 order = n;
    bool again = true;
    REDUCEAI(eh_, order, full_ped_, entry(position), again);
    if (eh_.terminate) return;
    a_.xlinked_nnz = entry(position).nnz;
    move_to_kept(eh_, a_.xlinked_inbreeding, full_ped_, n, order);
  }
  w_.AINVLL.SPMT_RESET();
}

// 8: the entry where the X-linked forming stopped, its parents and the
// entries before it.
void PedigreeDriver::failing_entry_report(i8 f) {
  const fvector<i8>& ped = reduced_ ? full_ped_ : w_.PED;
  const i8 n = reduced_ ? full_n_ : w_.NAN_COUNT;
  auto parent = [&](i8 row, i8 e) { return ped(3 * (e - 1) + row); };
  if (w_.NGROUPS > 1) add(eh_, "unable to form S-Inverse from predigree", ETYPE_ERROR, true);
  auto line = [&](i8 e) {
    i8 length = 0;
    // The set-up's store names every entry of the pedigree read.
    const UNPACKED_IDENTIFIER id = UNPACK_IDENTIFIER(w_.identifiers.span(), e, setup_mode_, a_.identifier_count, length);
    std::string_view text = id.significant();
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    add(eh_,
        "   " + std::string(text) + INTEGER_I8B_TO_STRING(e, 8) + INTEGER_I8B_TO_STRING(parent(PED_SIRE, e), 8) +
            INTEGER_I8B_TO_STRING(parent(PED_DAM, e), 8),
        ETYPE_CONTINUATION);
  };
  if (f <= n) {
    for (const i8 row : {PED_SIRE, PED_DAM})
      if (const i8 p = parent(row, f); p > 0 && p <= n) line(p);
    for (i8 e = std::max<i8>(1, f - 5); e <= f; ++e) line(e);
  }
}

// 9: the results, allocated on every way out, and the closing errors.
void PedigreeDriver::closing() {
  // Also on a terminated handler (no allocation is needed for none).
  if (!a_.inbreeding.allocated()) a_.inbreeding = fvector<wp>(std::vector<wp>{});
  if (!a_.xlinked_inbreeding.allocated()) a_.xlinked_inbreeding = fvector<wp>(std::vector<wp>{});
  const i8 n = w_.NAN_COUNT;
  if (w_.PEDSTAT == PEDSTAT_CONFLICTED) {
    add(eh_, "pedigree is conflicted or out of order", ETYPE_ERROR, true);
  } else if (w_.PEDSTAT > 0) {
    add(eh_,
        "error processing pedigree for individual " + INTEGER_I8B_TO_STRING(w_.PEDSTAT) + " of " +
            INTEGER_I8B_TO_STRING(reduced_ && a_.xlink ? full_n_ : n),
        ETYPE_ERROR, true);
    add(eh_, "try verifying the pedigree file", ETYPE_CONTINUATION);
    // Under genetic groups the set-up refuses a parent met before its own
    // line: an unsorted file, which the sort puts right.
    if (setup_refused_ && a_.groups > 0)
      add(eh_,
          "with genetic groups, parents must appear before (above) their progeny, try setting the pedigree sort "
          "option",
          ETYPE_CONTINUATION);
  }
  a_.identities = n;
  a_.groups = w_.NGROUPS;
  a_.identifier_mode = w_.IDWIDTH;
  a_.logdet = w_.LOGDET;
  const std::size_t cells = at(3 * std::max<i8>(n, 0));
  a_.ped.assign(w_.PED.begin(), w_.PED.begin() + static_cast<std::ptrdiff_t>(std::min(cells, w_.PED.vec().size())));
}

}  // namespace

void AIPEDM(ERROR_HANDLER& eh, AIPEDM_ARGS& a) {
  MIV_ROUTINE(eh, "AIPEDM");
  PedigreeDriver(eh, a).run();
}

}  // namespace miv
