#include <engine/pass/pass.hpp>
#include <rapidjson/document.h>
