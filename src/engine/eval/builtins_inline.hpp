#pragma once
#include "builtins/builtins.hpp"  // IWYU pragma: export
