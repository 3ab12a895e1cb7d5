// Fixture of the layer check: one include down (allowed), one in its own
// folder (allowed) and one up, which the check must name.
#include "api/exports.hpp"
#include "core/base.hpp"
#include "engine/solver.hpp"
