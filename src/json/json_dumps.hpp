// Dumps of JSON for diagnosis: a node of a JSON tree, serialised with the
// settings of the given core, or a JSON text already held as a string.  Both
// write to a unit (standard output, unit 6, by default), frame the output
// between " name ..." and " ... name" when a name is given and not blank, and
// flush the unit at the end.  They record nothing.
#pragma once

#include <optional>
#include <string_view>

#include "core/base/kinds.hpp"
#include "json/json_core.hpp"

namespace miv {

// The node as the core serialises it, followed by a line end, or, for a null
// node, the line " JPTR is not associated with any node".
void pp_dump_jptr(JSON_CORE& json, JPTR node, std::optional<std::string_view> name = std::nullopt,
                  std::optional<i4> unit = std::nullopt);

// The text without its trailing white space, written unchanged (its own line
// breaks included) in pieces of PP_JSTR_PIECE characters, then a line end; an
// empty or all-white text writes nothing between the framing lines.  Once more
// than PP_JSTR_LINE_LIMIT characters have been written, every further piece
// ends a line: at its first carriage return (which is dropped, the rest of the
// piece starting the next line) or, without one, after the whole piece.
inline constexpr i8 PP_JSTR_PIECE = 1000;
inline constexpr i8 PP_JSTR_LINE_LIMIT = 10000;
void pp_dump_jstr(std::string_view text, std::optional<std::string_view> name = std::nullopt,
                  std::optional<i4> unit = std::nullopt);

}  // namespace miv
