// The picture switches: what a stored value shows, and what a switch stores
// and sends to the camera.
#include "tirnelo/host/OutputTransformController.h"

#include "platform/settings/UserDefaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tirnelo::OutputTransformController;

// Checks the controller from both ends: the settings file it reads and saves, and the values it
// sends to the camera, which a callback collects in written_ in order. Each test has its own
// settings file in a temporary directory. In the packed values used here the low two bits count
// quarter turns, 4 is mirror and 8 is flip, so a half turn is 2.
class OutputTransformControllerTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tirnelo-defaults-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        defaults_.emplace(directory_ / "defaults.json");
    }
    void TearDown() override
    {
        // The settings object goes before the directory that holds its file.
        defaults_.reset();
        fs::remove_all(directory_);
    }

    OutputTransformController controller()
    {
        return OutputTransformController(*defaults_, [this](int32_t packed) { written_.push_back(packed); });
    }
    std::optional<int64_t> stored() const
    {
        // A second reader of the same file sees what was saved.
        return platform::UserDefaults(directory_ / "defaults.json").integer(OutputTransformController::kPackedKey);
    }

    fs::path directory_;
    std::optional<platform::UserDefaults> defaults_;
    std::vector<int32_t> written_;
};

TEST_F(OutputTransformControllerTest, StoredValuesShowAsSwitches)
{
    struct Case {
        std::optional<int64_t> stored;
        bool mirrored, flipped, rotated;
    };
    // For example, 11 is 8 + 3: flip is on, and three quarter turns are not a half turn, so
    // rotated stays off. 16 and -1 show no switch at all, although -1 has all the low bits set.
    const Case cases[] = {
        {std::nullopt, false, false, false},
        {0, false, false, false},
        {6, true, false, true},
        {8, false, true, false},
        {14, true, true, true},
        {5, true, false, false},  // a quarter turn with mirror: the quarter turn is not shown
        {11, false, true, false}, // three quarter turns with flip
        {15, true, true, false},
        {16, false, false, false},
        {-1, false, false, false},
        {(int64_t{1} << 32) + 6, true, false, true}, // the low 32 bits, as the camera reads them
    };
    for (const Case &c : cases) {
        // The cases share one settings object, so the absent case has to remove the key
        // explicitly.
        if (c.stored)
            defaults_->set(OutputTransformController::kPackedKey, *c.stored);
        else
            defaults_->remove(OutputTransformController::kPackedKey);
        OutputTransformController switches = controller();
        SCOPED_TRACE(c.stored ? std::to_string(*c.stored) : "absent");
        EXPECT_EQ(switches.mirrored(), c.mirrored);
        EXPECT_EQ(switches.flippedVertically(), c.flipped);
        EXPECT_EQ(switches.rotated180(), c.rotated);
    }
    EXPECT_TRUE(written_.empty()) << "creation writes nothing to the camera";
}

TEST_F(OutputTransformControllerTest, ASwitchStoresAndSendsThePackedTransform)
{
    OutputTransformController switches = controller();
    EXPECT_FALSE(stored()) << "creation stores nothing";
    switches.setMirrored(true);
    switches.setRotated180(true);
    EXPECT_EQ(stored(), 6);
    // One write per setter: mirror gives 4, then the half turn adds 2 and gives 6.
    EXPECT_EQ(written_, (std::vector<int32_t>{4, 6}));

    switches.setMirrored(false);
    switches.setRotated180(false);
    switches.setFlippedVertically(true);
    // From 6, mirror off leaves 2, the half turn off leaves 0, and flip on gives 8.
    EXPECT_EQ(stored(), 8);
    EXPECT_EQ(written_.back(), 8);
}

TEST_F(OutputTransformControllerTest, AStoredQuarterTurnStaysUntilASwitchChanges)
{
    defaults_->set(OutputTransformController::kPackedKey, int64_t{5});
    OutputTransformController switches = controller();
    switches.applyToDevice(switches.transform()); // what opening the menu does
    // The stored 5 is mirror (4) plus one quarter turn (1). The switches cannot hold the quarter
    // turn, so 4 is sent, while the stored value stays 5 because applyToDevice does not save.
    EXPECT_EQ(written_, std::vector<int32_t>{4});
    EXPECT_EQ(stored(), 5);

    switches.setFlippedVertically(true);
    // A setter saves what the switches show, mirror 4 plus flip 8, so the quarter turn is now gone
    // from the settings too.
    EXPECT_EQ(stored(), 12);
    EXPECT_EQ(written_.back(), 12);
}

} // namespace
