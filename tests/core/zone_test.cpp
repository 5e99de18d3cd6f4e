// Local time zone: POSIX rules, TZif files of both forms, and where the zone
// is looked for.
#include "core/zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ai/money/money.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

std::int64_t utc(std::int64_t y, unsigned mo, unsigned d, std::int64_t h = 0, std::int64_t mi = 0,
                 std::int64_t s = 0) {
  return ai::days_from_civil(y, mo, d) * 86'400 + h * 3600 + mi * 60 + s;
}

// A TZif file made by hand: the given transitions and types, in the 32-bit form
// alone (version 0) or with the 64-bit form and a footer (version '2').
struct TzifSpec {
  char version = '2';
  std::vector<std::pair<std::int64_t, std::uint8_t>> transitions;  // time, type index
  std::vector<std::int32_t> offsets;
  std::string footer;
};

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void put_block(std::string& out, const TzifSpec& spec, char version, int time_size) {
  out += "TZif";
  out += version;
  out.append(15, '\0');
  const std::uint32_t counts[] = {0,
                                  0,
                                  0,
                                  static_cast<std::uint32_t>(spec.transitions.size()),
                                  static_cast<std::uint32_t>(spec.offsets.size()),
                                  4};
  for (std::uint32_t c : counts) put32(out, c);
  for (auto [when, type] : spec.transitions) {
    if (time_size == 8)
      put32(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(when) >> 32));
    put32(out, static_cast<std::uint32_t>(when));
  }
  for (auto [when, type] : spec.transitions) out += static_cast<char>(type);
  for (std::int32_t offset : spec.offsets) {
    put32(out, static_cast<std::uint32_t>(offset));
    out += '\0';  // isdst
    out += '\0';  // abbreviation index
  }
  out.append("ZZZ", 4);
}

std::string make_tzif(const TzifSpec& spec) {
  std::string out;
  put_block(out, spec, spec.version, 4);
  if (spec.version != '\0') {
    put_block(out, spec, spec.version, 8);
    out += '\n' + spec.footer + '\n';
  }
  return out;
}

TEST(PosixTz, ParsesRulesAndRefusesBadOnes) {
  auto est = parse_posix_tz("EST5EDT");
  ASSERT_TRUE(est);
  EXPECT_TRUE(est->has_dst);
  EXPECT_EQ(est->std_offset, -18'000);
  EXPECT_EQ(est->dst_offset, -14'400);
  EXPECT_EQ(est->start.month, 3);
  EXPECT_EQ(est->start.week, 2);
  EXPECT_EQ(est->start.weekday, 0);
  EXPECT_EQ(est->start.time, 7200);
  EXPECT_EQ(est->end.month, 11);
  EXPECT_EQ(est->end.week, 1);
  EXPECT_EQ(est->end.time, 7200);

  auto cet = parse_posix_tz("CET-1CEST,M3.5.0,M10.5.0/3");
  ASSERT_TRUE(cet);
  EXPECT_EQ(cet->std_offset, 3600);
  EXPECT_EQ(cet->dst_offset, 7200);
  EXPECT_EQ(cet->end.time, 3 * 3600);

  auto india = parse_posix_tz("<+0530>-5:30");
  ASSERT_TRUE(india);
  EXPECT_FALSE(india->has_dst);
  EXPECT_EQ(india->std_offset, 5 * 3600 + 30 * 60);

  auto odd = parse_posix_tz("<-03>3<-02>2:30:15,M3.2.0/-1,M11.1.0/26 trailing words");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->dst_offset, -(2 * 3600 + 30 * 60 + 15));
  EXPECT_EQ(odd->start.time, -3600);
  EXPECT_EQ(odd->end.time, 26 * 3600);

  for (std::string_view bad :
       {"", "ES5", "EST", "EST+", "<EST5", "EST5ED", "EST5EDT,J60,J300", "EST5EDT,60,300",
        "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M3.6.0,M11.1.0", "EST5EDT,M3.2.7,M11.1.0",
        "EST5EDT,M3.2.0", "EST5EDT,M3.2.0,", "EST5EDT,M3.2.0/x,M11.1.0", "5EST"})
    EXPECT_FALSE(parse_posix_tz(bad)) << bad;
}

TEST(PosixTz, OffsetsFollowTheRule) {
  struct Case {
    std::string_view rule;
    std::int64_t t;
    std::int64_t want;
  };
  const Case cases[] = {
      // Second Sunday of March 2024 is the 10th; 02:00 EST is 07:00 UTC.
      {"EST5EDT", utc(2024, 3, 10, 6, 59, 59), -18'000},
      {"EST5EDT", utc(2024, 3, 10, 7), -14'400},
      // First Sunday of November 2024 is the 3rd; 02:00 EDT is 06:00 UTC.
      {"EST5EDT", utc(2024, 11, 3, 5, 59, 59), -14'400},
      {"EST5EDT", utc(2024, 11, 3, 6), -18'000},
      {"EST5", utc(2024, 7, 1), -18'000},
      // Week 5 of February 2025: Sundays are 2, 9, 16, 23, so the 23rd.
      {"XXX0YYY,M2.5.0/0,M11.1.0", utc(2025, 2, 22, 23, 59, 59), 0},
      {"XXX0YYY,M2.5.0/0,M11.1.0", utc(2025, 2, 23), 3600},
      // Southern hemisphere: daylight time over the turn of the year.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2025, 1, 15), 11 * 3600},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2025, 7, 15), 10 * 3600},
      // Before 1970 the calendar still holds.
      {"CET-1CEST,M3.5.0,M10.5.0/3", utc(1960, 7, 1), 7200},
  };
  for (const Case& c : cases) {
    auto rule = parse_posix_tz(c.rule);
    ASSERT_TRUE(rule) << c.rule;
    EXPECT_EQ(posix_tz_offset(*rule, c.t), c.want) << c.rule << " at " << c.t;
  }
}

TEST(Tzif, ReadsBothFormsAndTheFooter) {
  TzifSpec spec;
  spec.transitions = {{1000, 1}, {2000, 0}};
  spec.offsets = {3600, 7200};
  spec.footer = "XXX-5";

  spec.version = '\0';
  const std::string v1 = make_tzif(spec);
  EXPECT_EQ(tzif_utc_offset(v1, 0), 3600);     // before the first transition: type 0
  EXPECT_EQ(tzif_utc_offset(v1, 1000), 7200);  // a transition counts from its own second
  EXPECT_EQ(tzif_utc_offset(v1, 1999), 7200);
  EXPECT_EQ(tzif_utc_offset(v1, 9'000'000'000), 3600);  // after the last: its type, no footer

  spec.version = '2';
  const std::string v2 = make_tzif(spec);
  EXPECT_EQ(tzif_utc_offset(v2, -5), 3600);
  EXPECT_EQ(tzif_utc_offset(v2, 1500), 7200);
  EXPECT_EQ(tzif_utc_offset(v2, 2000), 5 * 3600);  // after the last: the footer's rule
  EXPECT_EQ(tzif_utc_offset(v2, 9'000'000'000), 5 * 3600);

  // The 64-bit block is the one read: a transition past 2038 is seen.
  TzifSpec far = spec;
  far.transitions = {{5'000'000'000, 1}};
  far.footer = "";
  EXPECT_EQ(tzif_utc_offset(make_tzif(far), 4'999'999'999), 3600);
  EXPECT_EQ(tzif_utc_offset(make_tzif(far), 5'000'000'000), 7200);  // empty footer: last type
}

TEST(Tzif, RefusesDamagedFiles) {
  TzifSpec spec;
  spec.transitions = {{1000, 1}};
  spec.offsets = {3600, 7200};
  spec.footer = "XXX-5";
  const std::string good = make_tzif(spec);
  EXPECT_TRUE(tzif_utc_offset(good, 0));

  std::string bad_magic = good;
  bad_magic[0] = 'X';
  TzifSpec no_footer = spec;
  no_footer.footer = "";
  std::string bad_index = make_tzif(no_footer);
  // The 64-bit block's index byte sits after its header and one 8-byte time.
  const std::size_t second_header = 44 + 5 + 12 + 4;
  bad_index[second_header + 44 + 8] = 7;
  TzifSpec no_types = spec;
  no_types.transitions = {};
  no_types.offsets = {};

  EXPECT_FALSE(tzif_utc_offset(bad_magic, 0));
  EXPECT_FALSE(tzif_utc_offset(good.substr(0, 43), 0));
  EXPECT_FALSE(tzif_utc_offset(good.substr(0, 60), 0));                  // second header cut off
  EXPECT_FALSE(tzif_utc_offset(good.substr(0, second_header + 50), 0));  // data cut off
  EXPECT_FALSE(tzif_utc_offset(bad_index, 5000));
  EXPECT_FALSE(tzif_utc_offset(make_tzif(no_types), 0));
  // Counts near 2^32 must not wrap the bounds checks.
  std::string huge = good;
  for (int i = 32; i < 36; ++i) huge[i] = '\xFF';
  EXPECT_FALSE(tzif_utc_offset(huge, 0));
}

TEST(LoadZone, FindsTheFileOrTheRule) {
  test::TempDir dir;
  TzifSpec spec;
  spec.offsets = {3 * 3600};
  spec.footer = "<+03>-3";
  test::write_file(dir.path() / "Test" / "Zone", make_tzif(spec));
  const std::string missing = (dir.path() / "no-localtime").string();
  const std::string tzdir = dir.path().string();

  struct Case {
    const char* name;
    ZoneSources sources;
    bool tzif;
    std::int64_t offset_in_july;
  };
  const Case cases[] = {
      {"name under TZDIR", {":Test/Zone", tzdir, missing}, true, 3 * 3600},
      {"name without colon", {"Test/Zone", tzdir, missing}, true, 3 * 3600},
      {"absolute path",
       {(dir.path() / "Test" / "Zone").string(), std::nullopt, missing},
       true,
       3 * 3600},
      {"local-time file",
       {std::nullopt, tzdir, (dir.path() / "Test" / "Zone").string()},
       true,
       3 * 3600},
      {"colon alone reads the local-time file",
       {":", tzdir, (dir.path() / "Test" / "Zone").string()},
       true,
       3 * 3600},
      {"rule when no file has its name", {"EST5EDT", tzdir, missing}, false, -4 * 3600},
      {"a file that is not TZif falls back to the rule", {"Test", tzdir, missing}, false, 0},
      {"empty TZ, unreadable local-time file", {"", tzdir, missing}, false, 0},
      {"unset TZ, unreadable local-time file", {std::nullopt, tzdir, missing}, false, 0},
      {"rule that does not parse", {"XY5", tzdir, missing}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalZone zone = load_zone(c.sources);
    EXPECT_EQ(zone.tzif.has_value(), c.tzif);
    EXPECT_FALSE(zone.tzif && zone.rule);
    EXPECT_EQ(zone_utc_offset(zone, utc(2024, 7, 1)), c.offset_in_july);
  }
}

TEST(LoadZone, ReadsTzAndTzdirOfTheProcess) {
  test::TempDir dir;
  TzifSpec spec;
  spec.offsets = {-7 * 3600};
  spec.footer = "<-07>7";
  test::write_file(dir.path() / "Here", make_tzif(spec));
  setenv("TZ", ":Here", 1);
  setenv("TZDIR", dir.path().c_str(), 1);
  LocalZone zone = load_local_zone();
  unsetenv("TZ");
  unsetenv("TZDIR");
  ASSERT_TRUE(zone.tzif);
  EXPECT_EQ(zone_utc_offset(zone, utc(2024, 7, 1)), -7 * 3600);
}

TEST(LoadZone, ReadsTheSystemDatabase) {
  if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin"))
    GTEST_SKIP() << "tzdata is not installed";
  LocalZone berlin = load_zone({":Europe/Berlin", std::nullopt, "/nonexistent"});
  ASSERT_TRUE(berlin.tzif);
  EXPECT_EQ(zone_utc_offset(berlin, utc(2024, 1, 15)), 3600);
  EXPECT_EQ(zone_utc_offset(berlin, utc(2024, 7, 15)), 7200);
  EXPECT_EQ(zone_utc_offset(berlin, utc(2024, 3, 31, 0, 59, 59)), 3600);
  EXPECT_EQ(zone_utc_offset(berlin, utc(2024, 3, 31, 1)), 7200);
  EXPECT_EQ(zone_utc_offset(berlin, utc(2150, 7, 15)), 7200);     // from the footer
  EXPECT_EQ(zone_utc_offset(berlin, utc(1945, 6, 1)), 3 * 3600);  // double summer time
}

}  // namespace
}  // namespace vx::core
