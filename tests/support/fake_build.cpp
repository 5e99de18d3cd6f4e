// Stand-in builds for install tests.
#include "support/fake_build.h"

#include <fmt/format.h>

#include "core/update/stamp.h"
#include "support/temp_home.h"

namespace vx::test {

std::string fake_build(std::string_view tag, std::string_view stamp) {
  const auto parsed = core::parse_build_stamp(stamp);
  const std::string v = parsed ? parsed->v : "?", c = parsed ? parsed->c : "?";
  // The shell stops at `exit` and never reads the zero bytes of the marker.
  return fmt::format("#!/bin/sh\necho 'vexmoor {} \u00b7 {} \u00b7 {}'\nexit 0\n{}{}", v, c, tag,
                     core::stamp_marker(), stamp) +
         '\0';
}

void write_build(const std::filesystem::path& path, std::string_view tag, std::string_view stamp) {
  write_file(path, fake_build(tag, stamp));
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace vx::test
