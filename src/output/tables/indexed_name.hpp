// Names of numbered output tables and columns: a fixed key stem followed by
// one or two numbers ("TABLE_FACTOR_EIGEN_3", "TABLE_FACTOR_EIGEN_2_10").
// Producers that register one table (or column) per item name it here, and
// consumers look it up under the same name.
// Holds INDEXED_NAME.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

// Replaces `result` by the stem (taken whole: trailing blanks stay), "_" and
// i in decimal without blanks (a minus sign when negative), and, when j is
// given, a further "_" and j.  Records nothing.
void INDEXED_NAME(std::string& result, std::string_view stem, i8 i, std::optional<i8> j = std::nullopt);

// The same name as a value.
std::string INDEXED_NAME(std::string_view stem, i8 i, std::optional<i8> j = std::nullopt);

}  // namespace miv
