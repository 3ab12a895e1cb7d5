// Holds DOMINANCE_CELL_CAPACITY, DOMINANCE_CELLS_ALLOCATE, DOMINANCE_START_ROW,
//   L_ADD_INVERSE_TERMS, L_COPY_CELLS_TO_NRM, MATRIX_FILE_NAME, L_WRITE_MATRIX_FILE.

#include "relmat/ainverse/dominance_cells.hpp"


#include "core/alloc/reallocate.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/file_names.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_fields.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

// Keeps a matrix inverse as linked rows in one flat array of cells, and turns the finished store
// into a sparse matrix entry; packed or vector values go to text files. DOMINANCE_CELLS_ALLOCATE
// sets up the row heads, L_ADD_INVERSE_TERMS then grows the rows one individual at a time by
// advancing NNZ, and L_COPY_CELLS_TO_NRM reads the chains out at the end. A parent's row must
// stand before its progeny is added, since every search relies on ascending columns with the
// diagonal last.
std::size_t at(i8 k) { return static_cast<std::size_t>(k); }

// The first cell of the row from `from` on whose column is not below `col`
// (the row's last cell when none is).
i8 walk_to(const DOMINANCE_CELLS& c, i8 from, i8 col) {
  i8 k = from;
  while (c.cell[at(k)].col < col && c.cell[at(k)].next > 0) k = c.cell[at(k)].next;
  return k;
}

// Takes the next free cell.
i8 take(DOMINANCE_CELLS& c) { return ++c.NNZ; }

}  // namespace

void DOMINANCE_CELLS_ALLOCATE(ERROR_HANDLER& eh, DOMINANCE_CELLS& c, i8 n) {
  // A negative n counts as zero. Cell 0 stays unused, hence the extra element in the allocation.
  const i8 capacity = DOMINANCE_CELL_CAPACITY(std::max<i8>(n, 0));
  if (!try_allocate_elements(c.cell, capacity + 1)) {
    c.cell.clear();
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = capacity});
    return;
  }
  // The heads count as in use from the start, so the first cell taken is n + 1.
  c.NNZ = std::max<i8>(n, 0);
}

// With unrelated, non-inbred parents 1 and 2 of individual 3, both coefficients 0.5 and f = 2,
// elements (1, 1) and (2, 2) go from 1 to 1.5, (2, 1) becomes 0.5 and row 3 becomes -1, -1, 2.
void L_ADD_INVERSE_TERMS(DOMINANCE_CELLS& c, i8 p, i8 q, i8 j, wp f, wp c_p, wp c_q) {
  // Row p: its diagonal.
  c.cell[at(walk_to(c, p, p))].value += c_p * c_p * f;
  const bool two = q > p;
  if (two) {
    // Row q: element (q, p), inserted in front of the first higher column.
    i8 k = walk_to(c, q, p);
    if (c.cell[at(k)].col == p) {
      c.cell[at(k)].value += c_p * c_q * f;
    } else {
      // The new element takes over cell k and the old content moves to the free cell. Whatever led
      // to k still does, so a head keeps its number and no predecessor has to be found.
      const i8 moved = take(c);
      c.cell[at(moved)] = c.cell[at(k)];
      c.cell[at(k)] = DOMINANCE_CELL{.col = p, .next = moved, .value = c_p * c_q * f};
    }
    c.cell[at(walk_to(c, k, q))].value += c_q * c_q * f;
  }
  // Row j anew: the parents, then the diagonal.
  DOMINANCE_CELL& head = c.cell[at(j)];
  // DOMINANCE_START_ROW left the diagonal in this head; it is overwritten because the diagonal
  // must end the row. The reference survives the calls of take, which only advance a counter and
  // never resize the vector.
  head.col = p;
  head.value = -c_p * f;
  i8 last = take(c);
  head.next = last;
  if (two) {
    const i8 diag = take(c);
    c.cell[at(last)] = DOMINANCE_CELL{.col = q, .next = diag, .value = -c_q * f};
    last = diag;
  }
  c.cell[at(last)] = DOMINANCE_CELL{.col = j, .next = 0, .value = f};
}

void L_COPY_CELLS_TO_NRM(ERROR_HANDLER& eh, i8 n, AINV_MTX& entry, const DOMINANCE_CELLS& c) {
  MIV_ROUTINE(eh, "L_COPY_CELLS_TO_NRM");
  entry = AINV_MTX{};
  // A row never holds more cells than are in use, which also bounds a walk
  // along a damaged chain.
  const i8 used = std::min<i8>(c.NNZ, static_cast<i8>(c.cell.size()) - 1);
  auto row_cells = [&](i8 r, auto&& visit) {
    i8 steps = 0;
    for (i8 k = r; k > 0 && k <= used && steps < used; k = c.cell[at(k)].next, ++steps) visit(c.cell[at(k)]);
  };
  i8 nnz = 0;
  for (i8 r = 1; r <= n; ++r) row_cells(r, [&](const DOMINANCE_CELL&) { ++nnz; });
  entry.nrow = n;
  AMTX_DEFINE(entry, eh, {.storage = storage_sparse, .nnz = nnz, .exact = true, .keep = false});
  if (eh.terminate) return;
  entry.nrow = n;
  entry.nnz = nnz;
  entry.name = "NRM";
  if (n <= 0) return;
  std::span<i8> index = entry.LAINV.span();
  std::span<wp> values = entry.AINV.span();
  i8 copied = 0;
  for (i8 r = 1; r <= n; ++r) {
    // Row starts count from 0 and fill the first n places; the columns follow from place n. Rows
    // of 1, 2 and 3 cells start at 0, 1 and 3.
    index[at(r - 1)] = copied;
    row_cells(r, [&](const DOMINANCE_CELL& cell) {
      // A second walk longer than the first must not write past the arrays; copied keeps counting
      // so that the final check sees the difference.
      if (copied < nnz) {
        index[at(n + copied)] = cell.col;
        values[at(copied)] = cell.value;
      }
      ++copied;
    });
  }
  if (copied != nnz)
    EHT_ADD_MESSAGE(eh, {.message = "unexpected value for NNZ: observed = " + INTEGER_I8B_TO_STRING(copied) +
                                    ", expected = " + INTEGER_I8B_TO_STRING(nnz),
                         .etype = ETYPE_INTERNAL});
}

std::string MATRIX_FILE_NAME(std::string_view root, char letter, i8 form) {
  std::string name = trim(root);
  name += '_';
  name += letter;
  name += form == MATRIX_FILE_VECTOR ? ".div" : ".giv";
  return name;
}

void L_WRITE_MATRIX_FILE(ERROR_HANDLER& eh, std::span<const wp> values, i8 n, i8 form, char letter,
                         std::string_view root) {
  MIV_ROUTINE(eh, "L_WRITE_MATRIX_FILE");
  const std::string name = MATRIX_FILE_NAME(root, letter, form);
  i4 unit = -1;
  OPEN_AND_CHECK_FILE(eh, {.newunit = &unit, .stem = name, .status = "replace"});
  if (eh.terminate) return;
  i8 status = 0;
  std::string line;
  if (form == MATRIX_FILE_VECTOR) {
    const REAL_EDIT g{.kind = 'G', .w = 15, .d = 8};
    for (i8 i = 1; i <= n && status == 0; ++i) {
      line.clear();
      append_real_field(line, values[at(i - 1)], g);
      status = UNIT_WRITE(unit, line);
    }
  } else {
    const REAL_EDIT g{.kind = 'G', .w = 16, .d = 8};
    std::size_t pos = 0;
    for (i8 i = 1; i <= n && status == 0; ++i)
      for (i8 j = 1; j <= i && status == 0; ++j, ++pos) {
        const wp v = values[pos];
        // A skipped zero still advances pos, which is stepped in the loop header.
        if (v == 0.0 && j != i) continue;
        line.clear();
        append_integer_field(line, i, 6);
        append_integer_field(line, j, 6);
        append_real_field(line, v, g);
        status = UNIT_WRITE(unit, line);
      }
  }
  // The unit is closed after a failed write too, and a failing close alone is also reported.
  const i8 closed = UNIT_CLOSE(unit);
  if (status != 0 || closed != 0)
    EHT_ADD_MESSAGE(eh, {.message = "unable to write to file " + name, .etype = ETYPE_ERROR, .terminate = true});
}

}  // namespace miv
