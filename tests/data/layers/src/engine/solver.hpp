// Fixture of the layer check: a header of a middle layer.
#pragma once
#include "core/base.hpp"
