#include "../pass/pass.hpp"
#include "forming.hpp"
