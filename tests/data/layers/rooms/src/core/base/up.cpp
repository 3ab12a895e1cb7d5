#include "../../api/exports.hpp"
#include <api/exports.hpp>
#include "base.hpp"
