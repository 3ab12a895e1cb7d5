/*
 * Manages the storage of a sparse matrix whose cells sit in the index array IX, with values in X
 * when it keeps any; SIZE cells are allocated and LX are in use. Adding a cell to a full matrix
 * goes through SPMT_RESERVE to SPMT_RESIZE_TO, which reallocates both arrays and restores a
 * consistent state if that fails. Cells fill from the front, except in the compressed reverse
 * kind, where they occupy the last LX places and so change position when the storage grows. Linked
 * rows can be turned into row and column pairs, and every kind can be printed.
 */
#include "core/containers/sparse_mtx_llist_type.hpp"

#include <algorithm>
#include <utility>

#include "core/base/ftext.hpp"
#include "core/debug/debug_utilities.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/free_format.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {
namespace {

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

}  // namespace

std::string SPMT_STORAGE_KIND_NAME(i8 kind, std::optional<bool> with_code, std::optional<bool> descriptive) {
  const bool desc = descriptive.value_or(false);
  // By default the code is appended to the identifier form but not to the descriptive one.
  const bool code = with_code.value_or(!desc);
  std::string name;
  switch (kind) {
    case sm_linked_list:
      name = desc ? "linked list" : "sm_linked_list";
      break;
    case sm_compressed:
      name = desc ? "compressed" : "sm_compressed";
      break;
    case sm_compressed_reverse:
      name = desc ? "compressed reverse" : "sm_compressed_reverse";
      break;
    case sm_sparse:
      name = desc ? "sparse" : "sm_sparse";
      break;
    case sm_unknown:
      name = desc ? "unknown" : "sm_unknown";
      break;
    default:
      name = "<UNKNOWN>";
      break;
  }
  if (code) name += " (" + i0(kind) + ")";
  return name;
}

void SPARSE_MTX_LLIST::SPMT_RESIZE_TO(ERROR_HANDLER& eh, i8 n, const SPMT_RESIZE_ARGS& a) {
  MIV_ROUTINE(eh, "SPMT_RESIZE_TO");
  const bool exact = a.exact.value_or(false);
  // Without `exact` the storage only ever grows; with it, it may also shrink.
  if (exact ? n == SIZE : n <= SIZE) return;
  i8 kind = a.kind.value_or(STORAGE_KIND);
  if (kind == sm_unknown) kind = sm_linked_list;
  // A first allocation gets values unless told otherwise; later resizes follow whether X is there
  // now.
  const bool with_values =
      a.with_values.value_or((!IX.allocated() && !CIX.allocated()) ? true : X.allocated());
  const bool keep = a.keep.value_or(IX.allocated());
  const bool reverse = kind == sm_compressed_reverse;
  // In the reverse kind the cells in use must stay at the end of the larger array, so the
  // alignment has to be the same for IX and X.
  const std::optional<bool> align =
      kind == sm_linked_list ? std::optional<bool>() : std::optional<bool>(reverse);

  REALLOCATE_INTEGER_I8B_2D(eh, IX,
                            {.new_rows = 2,
                             .new_columns = n,
                             .keep = keep,
                             .exact = exact,
                             .keep_rows_up_to = 2,
                             .keep_columns_up_to = LX,
                             .fill = a.index_fill,
                             .align_end = align});
  if (eh.terminate) {
    repair_after_failed_resize(reverse, false);
    return;
  }
  // X is sized by the columns IX really has, which need not equal n, so that both arrays stay the
  // same length.
  const i8 new_size = IX.columns();
  if (reverse && !a.index_fill) {
    // The free columns of the reverse kind lie in front of the cells in use: with 20 columns and
    // LX = 5, columns 1 to 15 are marked. A fill given by the caller takes the place of this mark.
    for (i8 k = 1; k <= new_size - LX; ++k) IX(2, k) = SPMT_FREE_CELL;
  }
  CIX.release();
  if (!with_values) {
    X.release();
  } else {
    REALLOCATE_REAL_WP_1D(eh, X,
                          {.new_size = new_size,
                           .keep = keep,
                           .keep_up_to = LX,
                           .fill = a.value_fill,
                           .align_end = align});
    if (eh.terminate) {
      repair_after_failed_resize(reverse, true);
      return;
    }
  }
  // Kind and size change only once both arrays are in place, so a failed resize keeps the old
  // kind.
  STORAGE_KIND = kind;
  SIZE = new_size;
}

// Brings IX, X, SIZE and LX back into agreement after a failed reallocation. `values_step` tells
// whether IX had already been resized when X failed.
void SPARSE_MTX_LLIST::repair_after_failed_resize(bool reverse, bool values_step) {
  if (!IX.allocated() || (values_step && !X.allocated())) {
    // Storage the cells needed is gone (a resize without keep): the matrix
    // is empty.
    IX.release();
    X.release();
    CIX.release();
    SIZE = 0;
    LX = 0;
    return;
  }
  if (!values_step) return;  // the index matrix is intact and nothing else changed
  const i8 ix_size = IX.columns();
  const i8 x_size = X.size();
  if (ix_size > x_size) {
    // IX grew but X could not: move the cells in use back to where X has
    // their values and drop the new columns (no allocation needed).
    if (reverse && LX > 0) {
      // With 20 columns, 10 values and LX = 4, columns 17 to 20 move to 7 to 10. The target lies
      // before the source, so a forward copy is right even where they overlap.
      std::copy(IX.column(ix_size - LX + 1), IX.column(ix_size) + 2, IX.column(x_size - LX + 1));
    }
    IX.drop_columns_to(x_size);
  } else if (x_size > ix_size) {
    // The opposite case: an exact resize has shrunk IX but X kept its old length, so the values
    // move down to match.
    if (reverse && LX > 0) std::copy(&X(x_size - LX + 1), &X(x_size) + 1, &X(ix_size - LX + 1));
    X.drop_to(ix_size);
  }
  SIZE = std::min(ix_size, x_size);
  // A resize to fewer cells than were in use leaves only as many as fit.
  LX = std::min(LX, SIZE);
}

void SPARSE_MTX_LLIST::SPMT_RESERVE(ERROR_HANDLER& eh, i8 n, const SPMT_RESERVE_ARGS& a) {
  MIV_ROUTINE(eh, "SPMT_RESERVE");
  // At least 10 cells are asked for, so repeated single additions do not each resize. With LX =
  // 100 and n = 1 the need is 110; with `more` false it is a total of 10, not counted on top of
  // LX.
  i8 need = std::max<i8>(n, 10);
  if (a.more.value_or(true)) need += LX;
  if (SIZE >= need) {
    if (a.shift) *a.shift = 0;
    return;
  }
  // `shift` is how far existing cells moved. Growing a reverse matrix from 10 to 20 puts the cell
  // at 10 at 20, a shift of 10; the other kinds do not move.
  const i8 old_size = SIZE;
  SPMT_RESIZE_TO(eh, need,
                 {.exact = a.exact,
                  .kind = a.kind,
                  .with_values = a.with_values,
                  .index_fill = a.index_fill,
                  .value_fill = a.value_fill});
  if (eh.terminate) return;
  if (a.shift) *a.shift = STORAGE_KIND == sm_compressed_reverse ? SIZE - old_size : 0;
}

void SPARSE_MTX_LLIST::SPMT_ADD(ERROR_HANDLER& eh, i8 index, std::optional<wp> value, std::optional<i8> link,
                                i8* position, i8* shift) {
  // `shift` is set on either path, so a caller holding positions can add it after every successful
  // call.
  if (LX >= SIZE) {
    MIV_ROUTINE(eh, "SPMT_ADD");
    SPMT_RESERVE(eh, 1, {.shift = shift});
    if (eh.terminate) return;
  } else if (shift) {
    *shift = 0;
  }
  ++LX;
  // In the reverse kind with SIZE = 10, the third cell added goes to place 8. SIZE is read after
  // any growth, so the place fits the new array.
  const i8 p = STORAGE_KIND == sm_compressed_reverse ? SIZE - LX + 1 : LX;
  if (value && X.allocated()) X(p) = *value;
  IX(1, p) = index;
  // Only the linked list kind writes the second index row here; a cell added without a link gets
  // -1, which is neither a cell nor the 0 that ends a chain.
  if (STORAGE_KIND == sm_linked_list) IX(2, p) = link.value_or(-1);
  if (position) *position = p;
}

void SPARSE_MTX_LLIST::SPMT_ADD_REVERSE(ERROR_HANDLER& eh, i8 index, wp value, i8& position) {
  // LX is not yet raised, so this is the same place SPMT_ADD would use in the reverse kind. Unlike
  // SPMT_ADD this never grows the storage: with no free cell it records an error and leaves
  // `position` alone.
  const i8 p = SIZE - LX;
  if (p < 1 || !X.allocated() || !IX.allocated()) {
    MIV_ROUTINE(eh, "SPMT_ADD_REVERSE");
    EHT_ADD_MESSAGE(eh, {.message = p < 1 ? "no free cell is left to add from the end, LX = " + i0(LX) +
                                                ", SIZE = " + i0(SIZE)
                                          : std::string("the matrix keeps no values to add from the end"),
                         .etype = ETYPE_INTERNAL});
    return;
  }
  ++LX;
  X(p) = value;
  IX(1, p) = index;
  position = p;
}

void SPARSE_MTX_LLIST::SPMT_SHRINK(ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "SPMT_SHRINK");
  if (LX < SIZE) SPMT_RESIZE_TO(eh, LX, {.exact = true, .keep = true});
}

void SPARSE_MTX_LLIST::SPMT_RESET(std::optional<bool> release) noexcept {
  LX = 0;
  // Without release, the arrays and SIZE stay for refilling. STORAGE_KIND is kept either way.
  if (!release.value_or(true)) return;
  SIZE = 0;
  X.release();
  IX.release();
  CIX.release();
}

void SPARSE_MTX_LLIST::SPMT_CONVERT_TO(ERROR_HANDLER& eh, i8 kind, i8 n) {
  MIV_ROUTINE(eh, "SPMT_CONVERT_TO");
  if (kind == STORAGE_KIND) return;
  // With no cells there is nothing to rearrange, so any kind can be taken on, even one the
  // conversion below does not support.
  if (LX == 0) {
    STORAGE_KIND = kind;
    return;
  }
  if (STORAGE_KIND != sm_linked_list || kind != sm_sparse) {
    EHT_ADD_MESSAGE(eh, {.message = "the combination of converting " + SPMT_STORAGE_KIND_NAME(STORAGE_KIND) + " to " +
                                    SPMT_STORAGE_KIND_NAME(kind) + " is not supported",
                         .etype = ETYPE_INTERNAL});
    return;
  }
  auto internal = [&eh](std::string text) { EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_INTERNAL}); };

  const bool with_values = X.allocated();
  std::vector<i8> cells;
  std::vector<wp> values;
  // The result is built in separate arrays, so every error return below leaves the matrix
  // unchanged.
  if (!try_allocate_elements(cells, 2 * LX) || (with_values && !try_allocate_elements(values, LX))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = LX, .id = 1});
    return;
  }
  const i8 in_use = std::min({LX, IX.columns(), with_values ? X.size() : LX});
  i8 count = 0;
  for (i8 r = 1; r <= n; ++r) {
    i8 cell = r;
    // Row r starts at cell r, so each row contributes at least its head cell; link 0 ends the row.
    do {
      ++count;
      // This also ends a chain that loops, since its count must pass LX sooner or later.
      if (count > LX) {
        internal("something went wrong, LX = " + i0(count) + ", THIS%LX = " + i0(LX));
        return;
      }
      if (cell < 1 || cell > in_use) {
        internal("row " + i0(r) + " links to cell " + i0(cell) + ", outside the cells in use 1 ... " + i0(LX));
        return;
      }
      const auto c = static_cast<std::size_t>(count - 1);
      // Two numbers per cell, row then column: the third cell reached has c = 2 and fills elements
      // 4 and 5.
      cells[2 * c] = r;
      cells[2 * c + 1] = IX(1, cell);
      if (with_values) values[c] = X(cell);
      cell = IX(2, cell);
    } while (cell != 0);
  }
  // A smaller count means that some cells belong to no chain; converting would lose them silently.
  if (count < LX) {
    internal("the chains of rows 1 ... " + i0(n) + " reach " + i0(count) + " of the " + i0(LX) + " cells in use");
    return;
  }
  // The new arrays hold exactly LX cells, so SIZE drops to LX and the next SPMT_ADD has to grow
  // the storage.
  IX.adopt(std::move(cells), 2, LX, 1, 1);
  if (with_values) X.adopt(std::move(values), 1);
  SIZE = LX;
  STORAGE_KIND = sm_sparse;
}


std::vector<std::string> SPARSE_MTX_LLIST::SPMT_PRINT_LINES(const SPMT_PRINT_ARGS& a) const {
  std::vector<std::string> lines;
  // Section markers "marker ..." and "... marker" frame the dump.
  auto marker_line = [&a, &lines](bool closing) {
    std::string line = pp_section_marker_text(a.marker, {.dots = true, .closing = closing});
    // Lines are collected without their line end.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (a.marker) lines.push_back(std::move(line));
  };
  marker_line(false);
  const std::string head = trim(a.title.value_or("Sparse Matrix")) + ": " + SPMT_STORAGE_KIND_NAME(STORAGE_KIND);
  if (STORAGE_KIND == sm_unknown) {
    lines.push_back(head);
    lines.push_back(free_format_line({std::string_view("SIZE         : "), SIZE}));
    lines.push_back(free_format_line({std::string_view("LX           : "), LX}));
    lines.push_back(free_format_line({std::string_view("IX allocated : "), IX.allocated()}));
    lines.push_back(free_format_line({std::string_view("X allocated  : "), X.allocated()}));
    lines.push_back(free_format_line({std::string_view("CIX allocated: "), CIX.allocated()}));
  } else {
    lines.push_back(head + " ...");
    const std::string I(trim_view(a.integer_format.value_or("I5")));
    const std::string R(trim_view(a.real_format.value_or("F12.5")));
    const bool values = X.allocated();
    std::size_t rows = 0;
    auto row = [&](const EDIT_FORMAT& fmt, std::initializer_list<FORMAT_VALUE> items) {
      // A matrix kept without values prints its indices only: the write
      // stops at the value's descriptor.
      const std::span<const FORMAT_VALUE> all(items.begin(), items.size());
      for (auto& line : fmt.write_lines(values ? all : all.first(all.size() - 1))) lines.push_back(std::move(line));
      ++rows;
    };
    if (STORAGE_KIND == sm_linked_list || STORAGE_KIND == sm_sparse) {
      const EDIT_FORMAT fmt("(" + I + ", 5X, 2(1X, " + I + "), 1X, " + R + ")");
      // The 0.0 only fills the value's place in the list; without X, `row` cuts that last item off
      // before writing.
      for (i8 k = 1; k <= LX; ++k) row(fmt, {k, IX(1, k), IX(2, k), values ? X(k) : 0.0});
    } else if (STORAGE_KIND == sm_compressed) {
      const EDIT_FORMAT fmt("(" + I + ", 5X, 1X, " + I + ", 1X, " + R + ")");
      for (i8 k = 1; k <= LX; ++k) row(fmt, {k, IX(1, k), values ? X(k) : 0.0});
    } else if (STORAGE_KIND == sm_compressed_reverse) {
      // The position and the cell are two writes on one line; one format
      // made of both gives the same line.
      const EDIT_FORMAT fmt("(" + I + ", 5X, 1X, " + I + ", 1X, " + R + ")");
      // With SIZE = 10 and LX = 3 the cells at 8 to 10 are listed, numbered 8 to 10 when positions
      // are shown and 1 to 3 otherwise.
      const bool positions = a.show_positions.value_or(false);
      for (i8 k = SIZE - LX + 1; k <= SIZE; ++k)
        row(fmt, {positions ? k : k - (SIZE - LX), IX(1, k), values ? X(k) : 0.0});
    }
    if (rows == 0) lines.push_back(free_format_line({std::string_view("No data was present")}));
    lines.push_back(free_format_line({std::string_view("Storage is oversized by: "), SIZE - LX}));
    lines.push_back("... " + head);
  }
  marker_line(true);
  return lines;
}

void SPARSE_MTX_LLIST::SPMT_PRINT(const SPMT_PRINT_ARGS& args) const {
  for (const auto& line : SPMT_PRINT_LINES(args)) UNIT_WRITE(UNIT_STDOUT, line);
  UNIT_FLUSH(UNIT_STDOUT);
}

}  // namespace miv
