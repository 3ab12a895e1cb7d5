// Exports of the mixed-model equations: CWRITE, CPWRITE, WRITE_CA_EQN_ORDER, WRITE_CA_MAT

#include "engine/absorption/matrix_export.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/value_to_text.hpp"
#include "numeric/packed/packed_block_copy.hpp"

namespace miv {

namespace {

constexpr i8 kRecordLimit = 1000;  // pairs or values per record

// One unformatted record under construction.
class RECORD {
 public:
  RECORD& i8v(i8 v) { return put(&v, sizeof v); }
  RECORD& i4v(i4 v) { return put(&v, sizeof v); }
  RECORD& wpv(wp v) { return put(&v, sizeof v); }
  void write(i4 unit) {
    UNIT_WRITE_RECORD(unit, bytes_.data(), bytes_.size());
    bytes_.clear();
  }

 private:
  RECORD& put(const void* p, std::size_t n) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + n);
    std::memcpy(bytes_.data() + at, p, n);
    return *this;
  }
  std::vector<char> bytes_;
};

// A unit opened here, closed when the scope ends.
class OPEN_UNIT {
 public:
  OPEN_UNIT() = default;
  OPEN_UNIT(const OPEN_UNIT&) = delete;
  OPEN_UNIT& operator=(const OPEN_UNIT&) = delete;
  ~OPEN_UNIT() { close(); }
  // Opens `file` (created or truncated); false when it cannot be opened.
  bool open(std::string_view file, bool formatted) {
    const UNIT_OPEN_ARGS request{.file = file,
                                 .form = formatted ? "formatted" : "unformatted",
                                 .access = "sequential",
                                 .status = "replace"};
    i4 u = -1;
    if (UNIT_OPEN_NEW(u, request) != IOSTAT_OK) return false;
    unit = u;
    return true;
  }
  void close() {
    if (unit > 0) UNIT_CLOSE(unit);
    unit = -1;
  }
  i4 unit = -1;
};

void open_failed(ERROR_HANDLER& eh, std::string_view file) {
  EHT_ADD_MESSAGE(eh, {.message = "unable to open file " + std::string(file),
                       .etype = ETYPE_ERROR,
                       .ecode = ehc_io_error,
                       .terminate = true});
}

// Element (i, j), j <= i, of the packed dense part.
wp dense(const fvector<wp>& XSMD, i8 i, i8 j) { return XSMD(i * (i - 1) / 2 + j); }

// The last sparse equation whose row has an entry (NDENSE when none has).
i8 last_row_with_entries(const SPARSE_MTX_LLIST& rows, i8 S, i8 NEQ) {
  for (i8 e = NEQ; e > S; --e)
    if (rows.IX(2, e - S) >= 1) return e;
  return S;
}

// The header count: the dense lower triangle without its right-hand-side
// column and every cell in use of the sparse rows.
i8 cell_count(const SPARSE_MTX_LLIST& rows, i8 S) { return S * (S + 1) / 2 - S + rows.LX; }

// Dense rows 2 ... S as records: the row less one (also its pair count),
// then the pairs (column, value) of its lower triangle.
void dense_records(i4 unit, const fvector<wp>& XSMD, i8 S, bool row_twice) {
  RECORD r;
  for (i8 i = 2; i <= S; ++i) {
    r.i8v(i - 1);
    if (row_twice) r.i8v(i - 1);
    for (i8 j = 1; j <= i - 1; ++j) r.i8v(j).wpv(dense(XSMD, i, j + 1));
    r.write(unit);
  }
}

// Pairs in records of at most 1000, each led by its count; a full record is
// written only when more pairs follow.
class PAIR_RECORDS {
 public:
  explicit PAIR_RECORDS(i4 unit) : unit_(unit) {}
  void add(i8 column, wp value) {
    if (static_cast<i8>(columns_.size()) == kRecordLimit) flush();
    columns_.push_back(column);
    values_.push_back(value);
  }
  void flush() {
    if (columns_.empty()) return;
    RECORD r;
    r.i8v(static_cast<i8>(columns_.size()));
    for (std::size_t k = 0; k < columns_.size(); ++k) r.i8v(columns_[k]).wpv(values_[k]);
    r.write(unit_);
    columns_.clear();
    values_.clear();
  }

 private:
  i4 unit_;
  std::vector<i8> columns_;
  std::vector<wp> values_;
};

// Entries 2 ... M of the right-hand-side vector in records of at most 1000.
void rhs_records(i4 unit, const std::vector<wp>& rhs, i8 M) {
  for (i8 first = 2; first <= M; first += kRecordLimit) {
    RECORD r;
    for (i8 i = first; i <= std::min(M, first + kRecordLimit - 1); ++i) r.wpv(rhs[static_cast<std::size_t>(i)]);
    r.write(unit);
  }
}

// The equation at each position 2 ... NEQ, less one, in records of at most
// 1000.
void order_records(i4 unit, const fmatrix<i8>& MME_ORDER, i8 NEQ) {
  for (i8 first = 2; first <= NEQ; first += kRecordLimit) {
    RECORD r;
    for (i8 k = first; k <= std::min(NEQ, first + kRecordLimit - 1); ++k) r.i8v(MME_ORDER(2, k) - 1);
    r.write(unit);
  }
}

// The right-hand-side vector of M + 1 entries; false (with -999 and M) when
// it cannot be had.
bool rhs_vector(ERROR_HANDLER& eh, std::vector<wp>& rhs, i8 M) {
  if (!try_allocate_elements(rhs, M + 1)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = M});
    return false;
  }
  rhs.assign(static_cast<std::size_t>(M + 1), 0.0);
  return true;
}

// Record 1 of the matrix file (S - 1, M - 1, the cell count) and of the
// right-hand-side file (C(1,1)), the dense rows, and the dense right-hand
// sides into rhs.
void dense_head(i4 mat, i4 xy, const fvector<wp>& XSMD, i8 S, i8 M, i8 cells, std::vector<wp>& rhs) {
  RECORD r;
  r.i8v(S - 1).i8v(M - 1).i8v(cells).write(mat);
  r.wpv(dense(XSMD, 1, 1)).write(xy);
  for (i8 i = 2; i <= S; ++i) rhs[static_cast<std::size_t>(i)] = dense(XSMD, i, 1);
  dense_records(mat, XSMD, S, false);
}

void text_export(ERROR_HANDLER& eh, const fvector<wp>& XSMD, const SPARSE_MTX_LLIST& rows, i8 S, i8 M) {
  OPEN_UNIT cmat, rhs;
  if (!cmat.open("CMAT.RCV", true)) {
    open_failed(eh, "CMAT.RCV");
    return;
  }
  if (!rhs.open("RHS.TXT", true)) {
    open_failed(eh, "RHS.TXT");
    return;
  }
  const EDIT_FORMAT value("(D32.16)"), entry("(2I8,D32.16)");
  UNIT_WRITE(cmat.unit, format_text("(I0,3(2X,I0))", {M - 1, M - 1, cell_count(rows, S), i4{-1}}));
  UNIT_WRITE(rhs.unit, value.write_text({dense(XSMD, 1, 1)}));
  for (i8 i = 2; i <= S; ++i) {
    UNIT_WRITE(rhs.unit, value.write_text({dense(XSMD, i, 1)}));
    for (i8 j = 1; j <= i - 1; ++j) UNIT_WRITE(cmat.unit, entry.write_text({i - 1, j, dense(XSMD, i, j + 1)}));
  }
  for (i8 i = S + 1; i <= M; ++i) {
    for (i8 c = i - S; c > 0; c = rows.IX(2, c)) {
      if (rows.IX(1, c) > 1) {
        UNIT_WRITE(cmat.unit, entry.write_text({i - 1, rows.IX(1, c) - 1, rows.X(c)}));
      } else {
        UNIT_WRITE(rhs.unit, value.write_text({rows.X(c)}));
      }
    }
  }
}

void binary_export(ERROR_HANDLER& eh, const fvector<wp>& XSMD, const SPARSE_MTX_LLIST& rows, i8 S, i8 M, i8 n) {
  const std::string number = INTEGER_I8B_TO_STRING(n / 10);
  const std::string cmat_name = "CMAT_" + number + ".bin", cxy_name = "CXY_" + number + ".bin";
  OPEN_UNIT cmat, cxy;
  if (!cmat.open(cmat_name, false)) {
    open_failed(eh, cmat_name);
    return;
  }
  if (!cxy.open(cxy_name, false)) {
    open_failed(eh, cxy_name);
    return;
  }
  std::vector<wp> rhs;
  if (!rhs_vector(eh, rhs, M)) return;
  dense_head(cmat.unit, cxy.unit, XSMD, S, M, cell_count(rows, S), rhs);
  RECORD r;
  for (i8 i = S + 1; i <= M; ++i) {
    const i8 head = i - S;
    rhs[static_cast<std::size_t>(i)] = rows.X(head);
    if (rows.IX(2, head) < 1) {
      r.i4v(1).i8v(i - 1).wpv(0.0).write(cmat.unit);
      continue;
    }
    PAIR_RECORDS pairs(cmat.unit);
    for (i8 c = rows.IX(2, head); c > 0; c = rows.IX(2, c)) pairs.add(rows.IX(1, c) - 1, rows.X(c));
    pairs.flush();
  }
  rhs_records(cxy.unit, rhs, M);
}

}  // namespace

void CWRITE(ERROR_HANDLER& eh, const fvector<wp>& XSMD, i8 /*nxsmd*/, const SPARSE_MTX_LLIST& MME_ROWS, i8 NDENSE,
            i8 NEQ, std::span<i8> switches) {
  MIV_ROUTINE(eh, "CWRITE");
  const i8 M = last_row_with_entries(MME_ROWS, NDENSE, NEQ);
  if (switches[0] == -1) {
    text_export(eh, XSMD, MME_ROWS, NDENSE, M);
  } else if (switches[0] > 0) {
    binary_export(eh, XSMD, MME_ROWS, NDENSE, M, switches[0]);
  }
}

void CPWRITE(ERROR_HANDLER& eh, std::string_view root, const fvector<wp>& XSMD, i8 /*nxsmd*/,
             const SPARSE_MTX_LLIST& MME_ROWS, const SPARSE_MTX_LLIST& ABSORB_ROWS, i8 NDENSE, i8 NEQ,
             const fvector<i8>& ROW_START, i8 switch2) {
  MIV_ROUTINE(eh, "CPWRITE");
  // Only the unformatted form is written; no caller asks for another.
  if (switch2 <= 0) return;
  const i8 S = NDENSE;
  const i8 M = last_row_with_entries(MME_ROWS, S, NEQ);
  OPEN_UNIT cpmat, cpxy;
  OPEN_UNFORMATTED_BIN(eh, "CPMAT", root, std::nullopt, &cpmat.unit);
  if (eh.terminate) return;
  OPEN_UNFORMATTED_BIN(eh, "CPXY", root, std::nullopt, &cpxy.unit);
  if (eh.terminate) return;
  std::vector<wp> rhs;
  if (!rhs_vector(eh, rhs, M)) return;
  dense_head(cpmat.unit, cpxy.unit, XSMD, S, M, cell_count(MME_ROWS, S), rhs);
  for (i8 K = S + 1; K <= M; ++K) {
    const i8 head = ROW_START(K);
    rhs[static_cast<std::size_t>(K)] = ABSORB_ROWS.X(head);
    PAIR_RECORDS pairs(cpmat.unit);
    for (i8 c = head + 1; c <= ROW_START(K + 1) - 1; ++c) pairs.add(ABSORB_ROWS.IX(1, c) - 1, ABSORB_ROWS.X(c));
    pairs.flush();
  }
  rhs_records(cpxy.unit, rhs, M);
}

void WRITE_CA_EQN_ORDER(ERROR_HANDLER& eh, std::string_view root, const fmatrix<i8>& MME_ORDER, i8 NEQ) {
  MIV_ROUTINE(eh, "WRITE_CA_EQN_ORDER");
  OPEN_UNIT order;
  OPEN_UNFORMATTED_BIN(eh, "CaEqnOrder", root, std::nullopt, &order.unit);
  if (eh.terminate) return;
  order_records(order.unit, MME_ORDER, NEQ);
}

void WRITE_CA_MAT(ERROR_HANDLER& eh, const fvector<wp>& XSMD, i8 /*nxsmd*/, const SPARSE_MTX_LLIST& FACTOR_ROWS,
                  const fvector<i8>& /*SAVED*/, i8 NDENSE, i8 NEQ, const fvector<i8>& FACTOR_START,
                  const fmatrix<i8>& MME_ORDER) {
  MIV_ROUTINE(eh, "WRITE_CA_MAT");
  const i8 S = NDENSE;
  {
    OPEN_UNIT camat;
    if (!camat.open("CaMAT.bin", false)) {
      open_failed(eh, "CaMAT.bin");
      return;
    }
    RECORD r;
    r.i8v(S - 1).i8v(NEQ - 1).i8v(FACTOR_START(NEQ) - FACTOR_START(S) + S * (S + 1) / 2).write(camat.unit);
    dense_records(camat.unit, XSMD, S, true);
    for (i8 K = S + 1; K <= NEQ; ++K) {
      const i8 first = FACTOR_START(K - 1) + 1, head = FACTOR_START(K);
      r.i8v(K - 1).i8v(head - first);
      for (i8 c = first; c < head; ++c) r.i8v(FACTOR_ROWS.IX(1, c) - 1).wpv(FACTOR_ROWS.X(c));
      r.write(camat.unit);
    }
  }
  OPEN_UNIT order;
  if (!order.open("CaEqnOrder.bin", false)) {
    open_failed(eh, "CaEqnOrder.bin");
    return;
  }
  order_records(order.unit, MME_ORDER, NEQ);
}

}  // namespace miv
