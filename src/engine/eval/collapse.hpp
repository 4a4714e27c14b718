#pragma once
// collapse_xml_like_value and unwrap_metadata_value live with the selectors.
#include "eval/selectors.hpp"
