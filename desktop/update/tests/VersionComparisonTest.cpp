#include "halvio/update/VersionComparison.h"

#include <gtest/gtest.h>

namespace halvio {
namespace {

struct VersionCase {
    const char *version;
    const char *build;
    const char *minimumVersion;
    const char *minimumBuild;
    std::optional<bool> below;
};

TEST(IsBelowRequiredVersion, ComparesNumericallyPieceByPieceThenByBuild)
{
    const VersionCase cases[] = {
        {"1.4", "7", "1.4.0", "9", true},            // equal versions, lower build
        {"1.2.3", "15", "1.2.3", "15", false},       // exactly the minimum
        {"1.10", "1", "1.9", "99", false},           // numeric, not textual
        {"2.0", "1", "1.99", "500", false},          // a higher version ignores builds
        {"1.9", "500", "1.10", "1", true},
        {"1", "3", "1.0.0.1", "1", true},            // missing pieces count as zero
        {"+1.-2", "+4", "1.-1", "-5", true},         // signs are allowed
        {"0.9223372036854775807", "0", "0.9223372036854775807", "1", true},
        {"", "1", "1.0", "1", std::nullopt},         // missing running version
        {"1.2.", "1", "1.2", "1", std::nullopt},     // trailing dot: an empty piece
        {"1..2", "1", "1.2", "1", std::nullopt},
        {"1.2beta", "1", "1.2", "1", std::nullopt},
        {"1.2", "1", "1. 2", "1", std::nullopt},
        {"1.2", "", "1.2", "1", std::nullopt},
        {"1.2", "1", "1.2", "x", std::nullopt},
        {"1.2", "1", "1.2", "9223372036854775808", std::nullopt}, // overflow
        {"1.2", "1", "1.2", "+", std::nullopt},
    };
    for (const VersionCase &c : cases) {
        SCOPED_TRACE(std::string(c.version) + "/" + c.build + " vs " + c.minimumVersion + "/" + c.minimumBuild);
        EXPECT_EQ(isBelowRequiredVersion(c.version, c.build, c.minimumVersion, c.minimumBuild), c.below);
    }
}

} // namespace
} // namespace halvio
