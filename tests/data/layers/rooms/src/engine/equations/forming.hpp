#pragma once
#include "core/base/base.hpp"
