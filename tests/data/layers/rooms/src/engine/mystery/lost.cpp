#include "engine/pass/pass.hpp"
