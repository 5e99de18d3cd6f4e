// Small media files for attachment tests: real formats, a few bytes each.
#pragma once

#include <string>

namespace vx::test {

// A valid PNG image of one transparent pixel (67 bytes).
std::string png_1x1();

}  // namespace vx::test
