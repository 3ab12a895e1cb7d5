#pragma once
#include "engine/equations/forming.hpp"
#include "../equations/forming.hpp"
#include <core/base/base.hpp>
