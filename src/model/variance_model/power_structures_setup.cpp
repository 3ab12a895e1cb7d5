// Holds SETUP_POWER_STRUCTURES, AIDPOW (declared in model/variance_model/power_structures_setup.hpp).

#include "model/variance_model/power_structures_setup.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/parameters/variance_structures.hpp"

namespace miv {

namespace {

void power_model_failed(ERROR_HANDLER& eh) {
  EHT_ADD_MESSAGE(eh, {.message = "failed while setting up the power model", .etype = ETYPE_ERROR,
                       .terminate = true});
}

struct point_key_hash {
  std::size_t operator()(const std::pair<wp, wp>& k) const noexcept {
    const std::size_t h1 = std::hash<wp>{}(k.first), h2 = std::hash<wp>{}(k.second);
    return h1 ^ (h2 + 0x9e3779b97f4a7c15ULL + (h1 << 6) + (h1 >> 2));
  }
};

}  // namespace

void AIDPOW(ERROR_HANDLER& eh, std::span<wp> coords, i8 d, const fmatrix<i8>& struc, i8 c, i8 count, bool sort) {
  MIV_ROUTINE(eh, "AIDPOW");
  (void)sort;  // the only caller never sorts
  const i8 n = struc(STRUC_DIMENSION, c);
  const i8 R = n >= 1 ? count / n : 0;
  auto fail = [&](i8 where) {
    EHT_ADD_MESSAGE(eh, {.message = "issue sorting X[,Y] values for Spatial structure, expected to find " +
                                    std::to_string(R) + " repeats of " + std::to_string(n) + " coordinates",
                         .etype = ETYPE_ERROR, .terminate = true, .iv = where});
  };
  if (n < 1 || count < 0 || count * d > static_cast<i8>(coords.size())) {
    fail(4);
    return;
  }
  // Points are told apart by their first and last coordinate, exactly;
  // adding 0.0 makes -0.0 and 0.0 one key.
  auto key = [&](i8 j) {
    const wp* p = coords.data() + (j - 1) * d;
    return std::pair<wp, wp>{p[0] + 0.0, p[d - 1] + 0.0};
  };
  std::vector<i8> counts(static_cast<std::size_t>(n), 1);
  std::unordered_map<std::pair<wp, wp>, i8, point_key_hash> distinct;
  i8 F = 0;
  if (count >= 1) {
    F = 1;
    distinct.emplace(key(1), 1);
  }
  for (i8 j = 2; j <= count; ++j) {
    const auto k = key(j);
    if (auto it = distinct.find(k); it != distinct.end()) {
      ++counts[static_cast<std::size_t>(it->second - 1)];
      continue;
    }
    if (F == n) {
      fail(1);
      return;
    }
    if (j != F + 1) {
      if (j != F * R + 1) {
        fail(2);
        return;
      }
      for (i8 q = 0; q < d; ++q) coords[static_cast<std::size_t>(F * d + q)] = coords[static_cast<std::size_t>((j - 1) * d + q)];
      counts[static_cast<std::size_t>(F)] = 1;
    }
    ++F;
    distinct.emplace(k, F);
  }
  for (i8 i = 0; i < n; ++i) {
    if (counts[static_cast<std::size_t>(i)] != R) {
      fail(4);
      return;
    }
  }
  if (n * R != count) fail(4);
}

void SETUP_POWER_STRUCTURES(ERROR_HANDLER& eh, SETUP_POWER_STRUCTURES_ARGS& a) {
  MIV_ROUTINE(eh, "SETUP_POWER_STRUCTURES");
  AINV_MTXS& known = *a.known;
  fmatrix<i8>& S = *a.struc;
  const fmatrix<i8>& I = *a.inter;
  i8 p = 0;
  if (a.component < 1 || a.component > known.NAINV || AMTXS_RESOLVE_ID(known, known.ainv_id(a.component), p) == 0) {
    power_model_failed(eh);
    return;
  }
  // 1. The structure column; kind 6000 exactly names no structure.
  const i8 c = known.entry(p).storage - 6000;
  if (c < 1 || !S.allocated() || c > S.columns()) {
    power_model_failed(eh);
    return;
  }
  const i8 n = S(STRUC_DIMENSION, c);
  const i8 model = S(STRUC_OPTION, c);
  std::vector<i8> lainv{model, 1, S(STRUC_SUBSECTION, c), 0};
  std::vector<wp> ainv;
  bool built = false;
  auto default_positions = [&] {
    ainv.resize(static_cast<std::size_t>(std::max<i8>(n, 0)));
    for (i8 i = 1; i <= n; ++i) ainv[static_cast<std::size_t>(i - 1)] = static_cast<wp>(i);
    built = true;
    S(STRUC_COORDINATES, c) = p;
  };
  // The entry moves onto the factor's known matrix, whose values are the
  // coordinates of the factor's levels (the merge gives it the power kind).
  auto factor_position = [&](i8 k, i8& q) {
    const i8 column = I(2, k);
    q = a.positions != nullptr && a.positions->allocated() && column >= 1 && column <= a.positions->columns()
            ? (*a.positions)(1, column)
            : 0;
    if (q < 1) {
      power_model_failed(eh);
      return false;
    }
    AMTXS_MOVE_ENTRY(known, eh, p, q);
    return !eh.terminate;
  };

  // 3. The position link.
  const i8 L = S(STRUC_POSITION_LINK, c);
  bool from_data = false;
  if (L < 0) {
    const i8 k = -L;
    if (k > a.nfact || k > I.columns()) {
      power_model_failed(eh);
      return;
    }
    if (I(1, k) == -5) {
      if (I(3, k) > 1000) lainv[1] = 2;
      i8 q = 0;
      if (!factor_position(k, q)) return;
      S(STRUC_COORDINATES, c) = q;
      p = q;
    } else {
      default_positions();
    }
    S(STRUC_POSITION_LINK, c) = I(3, k) + 1;
  } else if (L == 0) {
    default_positions();
  } else {
    // A factor on the coordinate field supplies the positions only when it
    // has a known matrix of them; a fac(x) of the residual has none, and
    // its points come from the data.
    auto has_matrix = [&](i8 i) {
      const i8 column = I(2, i);
      return a.positions != nullptr && a.positions->allocated() && column >= 1 && column <= a.positions->columns() &&
             (*a.positions)(1, column) >= 1;
    };
    i8 backed = 0;
    for (i8 i = 1; i <= std::min(a.nfact, I.columns()); ++i) {
      if (I(1, i) == -5 && I(3, i) == L - 1 && has_matrix(i)) {
        backed = i;
        break;
      }
    }
    if (backed != 0) {
      i8 q = 0;
      if (!factor_position(backed, q)) return;
      p = q;
      if (L > 1000) lainv[1] = 2;
    } else {
      from_data = true;
    }
  }

  // 4. Coordinates from the data records of the structure's section.
  if (from_data) {
    const i8 fa = L / 100, fb = L % 100, d = L < 100 ? 1 : 2;
    if (fa == fb || std::max(fa, fb) > a.lbin || ((model == 1 || model == 2) && d < model) ||
        a.response_field < 0 || a.response_field > a.lbin || a.store == nullptr) {
      power_model_failed(eh);
      return;
    }
    lainv[1] = d;
    i8 first = 1, last = a.ncells;
    if (a.nsect > 1 && a.nrsect != nullptr) {
      i8 before = 0;
      for (i8 s = 1; s <= std::min(a.nsect, a.nrsect->columns()); ++s) {
        if ((*a.nrsect)(3, s) == c) {
          first = before + 1;
          last = before + (*a.nrsect)(1, s);
          break;
        }
        before += (*a.nrsect)(1, s);
      }
    }
    const i8 g = S(STRUC_SUBSECTION, c);
    const bool grouped = g >= 1;
    if (grouped && g > a.lbin) {
      power_model_failed(eh);
      return;
    }
    const i8 range = std::max<i8>(last - first + 1, 0);
    if (grouped) lainv.resize(static_cast<std::size_t>(4 + 2 * range), 0);
    ainv.assign(static_cast<std::size_t>(std::max<i8>(last, 0) * d), 0.0);
    built = true;
    std::vector<wp> buffer(static_cast<std::size_t>(a.lbin + 1));
    i8 stored = 0, runs = 1, previous_code = 0, run_start = 0;
    // The points follow the data values in the order the residual
    // structures run, whatever the order of the records in the file.
    const bool reordered = a.cell_records != nullptr && a.cell_records->allocated();
    for (i8 i = first; i <= last; ++i) {
      buffer[0] = 1.0;  // field 0 reads as the constant 1.0
      const i8 record = reordered && i <= a.cell_records->ubound() ? (*a.cell_records)(i) : i;
      DST_READ_ROW(*a.store, eh, a.level_map, std::span<wp>(buffer).subspan(1), record, a.nentries, a.factor_table,
                   a.recode, a.lbin);
      if (eh.terminate) return;
      if (a.missing_mode == 0 && a.response_field >= 1 &&
          buffer[static_cast<std::size_t>(a.response_field)] == MISSING_VALUE)
        continue;
      wp* point = ainv.data() + stored * d;
      if (d == 2) {
        point[0] = buffer[static_cast<std::size_t>(fa)];
        point[1] = buffer[static_cast<std::size_t>(fb)];
      } else {
        point[0] = buffer[static_cast<std::size_t>(fb)];
      }
      if (grouped) {
        const i8 code = static_cast<i8>(buffer[static_cast<std::size_t>(g)]);
        // The first point stored opens the first run, wherever it stands.
        if (stored == 0) {
          run_start = i - first + 1;
        } else if (code != previous_code) {
          run_start = i - first + 1;
          ++runs;
        }
        lainv[static_cast<std::size_t>(4 + 2 * stored)] = code;
        lainv[static_cast<std::size_t>(5 + 2 * stored)] = run_start;
        previous_code = code;
      }
      ++stored;
    }
    lainv[3] = runs;
    S(STRUC_SUBSECTION, c) = -a.component;
    // Exactly n points are the positions; otherwise the points stored (never
    // the unset places of records passed over) must repeat the n positions.
    if (stored != n) {
      AIDPOW(eh, std::span<wp>(ainv), d, S, c, stored, false);
      if (eh.terminate) return;
    }
  }

  // 5. Storing.
  AINV_MTX& e = known.entry(p);
  e.LAINV = fvector<i8>(std::move(lainv));
  if (built) {
    if (e.AINV.allocated() && e.AINV.size() >= 1) {
      EHT_ADD_MESSAGE(eh, {.message = "not expecting AINV to be allocated for ID = " + std::to_string(p),
                           .etype = ETYPE_INTERNAL, .terminate = true});
      return;
    }
    e.AINV = fvector<wp>(std::move(ainv));
  }
  AMTX_FINISH_OFF(e, eh);
}

}  // namespace miv
