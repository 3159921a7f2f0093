/*
 * Tests parse_semver and compare: versions are ordered by their three numbers and then by
 * pre-release identifiers, build metadata is ignored, and any text outside the semantic-version
 * grammar is refused.
 */
#include <gtest/gtest.h>

#include "updater/semver.hpp"

#include <vector>

namespace kelvor::host::updater {
namespace {

// A parse failure is recorded as a test failure, and a default SemVer is returned so the
// comparison can still run.
SemVer v(std::string_view text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : SemVer{};
}

TEST(SemVer, PrecedenceFollowsTheStandardsOrder) {
  // Each is lower than the next: the standard's own examples and the cases around them.
  const std::vector<std::string_view> ascending{"0.2.9",
                                                "0.3.0",
                                                "1.0.0-alpha",
                                                "1.0.0-alpha.1",
                                                "1.0.0-alpha.beta",
                                                "1.0.0-beta",
                                                "1.0.0-beta.2",
                                                "1.0.0-beta.11",
                                                "1.0.0-rc.1",
                                                "1.0.0",
                                                "1.0.1-0",
                                                "1.0.1-9",
                                                "1.0.1-10",
                                                "1.0.1-1a",
                                                "1.0.1",
                                                "1.9.0",
                                                "1.10.0",
                                                "1.11.0",
                                                "2.0.0",
                                                "10.0.0",
                                                "18446744073709551615.0.0"};
  // Every pair is compared, each version with itself included, so less, equal and greater are all
  // checked. Numeric identifiers compare as numbers (beta.2 below beta.11) and below alphanumeric
  // ones (10 below 1a), a pre-release ranks below its release, and the largest 64-bit value is
  // still accepted.
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j)
      EXPECT_EQ(compare(v(ascending[i]), v(ascending[j])), i <=> j) << ascending[i] << " vs " << ascending[j];
}

TEST(SemVer, BuildMetadataNeverTakesPart) {
  // Build metadata is ignored, but a pre-release tag still ranks below the release.
  EXPECT_EQ(compare(v("1.0.0+20130313144700"), v("1.0.0")), std::strong_ordering::equal);
  EXPECT_EQ(compare(v("1.0.0-beta+exp.sha.5114f85"), v("1.0.0-beta+other")), std::strong_ordering::equal);
  EXPECT_EQ(compare(v("1.0.0-alpha+001"), v("1.0.0")), std::strong_ordering::less);
}

TEST(SemVer, RefusesWhatIsNotASemanticVersion) {
  for (std::string_view text :
       {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+",
        "1.0.0-a_b", " 1.0.0", "1.0.0 ", "-1.0.0", "1.0.x", "18446744073709551616.0.0"})
    EXPECT_FALSE(parse_semver(text).ok()) << '"' << text << '"';
  // Hyphens inside identifiers and leading zeros in build metadata are allowed.
  for (std::string_view text : {"0.0.0", "1.0.0-0a.-x-", "1.0.0+001.0a", "1.0.0-x.7.z.92+exp"})
    EXPECT_TRUE(parse_semver(text).ok()) << text;
}

}  // namespace
}  // namespace kelvor::host::updater
