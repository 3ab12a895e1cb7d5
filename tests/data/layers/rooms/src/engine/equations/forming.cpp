#include "engine/equations/forming.hpp"
#include "engine/pass/pass.hpp"
#include <vector>
