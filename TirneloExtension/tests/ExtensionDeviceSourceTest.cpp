// Writes that no camera client can make (the service passes only 32-bit
// numbers), made straight to the device source.
#include <gtest/gtest.h>

#include "TirneloExtension/ExtensionProvider/ExtensionDeviceSource.h"
#include "platform/log/LogCapture.h"

namespace {

using tirnelo::ExtensionDeviceSource;

std::optional<int64_t> readTransform(ExtensionDeviceSource &source)
{
    auto answer = source.deviceProperties({ ExtensionDeviceSource::transformPropertyKey() }, nullptr);
    if (!answer)
        return std::nullopt;
    const camera::PropertyState *state = answer->propertyState(ExtensionDeviceSource::transformPropertyKey());
    return state ? camera::numberValue(state->value()) : std::nullopt;
}

bool writeTransform(ExtensionDeviceSource &source, camera::PropertyValue value)
{
    camera::DeviceProperties request;
    request.setPropertyState(camera::PropertyState(std::move(value)), ExtensionDeviceSource::transformPropertyKey());
    return source.setDeviceProperties(request, nullptr);
}

TEST(ExtensionDeviceSourceTest, TransformWritesThatAreNotSmallNumbersNeverFail)
{
    auto source = ExtensionDeviceSource::create("Tirnelo");
    ASSERT_TRUE(writeTransform(*source, int64_t { 6 }));
    EXPECT_EQ(readTransform(*source), 6);

    platform::LogCapture log;
    // Not a number: ignored, not logged.
    EXPECT_TRUE(writeTransform(*source, std::string("6")));
    EXPECT_TRUE(writeTransform(*source, 6.0));
    EXPECT_TRUE(writeTransform(*source, camera::PropertyValue {}));
    EXPECT_EQ(readTransform(*source), 6);
    EXPECT_TRUE(log.messages().empty());

    // A number that only its low 32 bits would bring into range is still out of range.
    EXPECT_TRUE(writeTransform(*source, int64_t { (int64_t { 1 } << 32) + 6 }));
    EXPECT_EQ(readTransform(*source), 0);
}

TEST(ExtensionDeviceSourceTest, AnswersOnlyTheKeysItOffers)
{
    auto source = ExtensionDeviceSource::create("Tirnelo");
    const camera::PropertyKey unknown = camera::customPropertyKey(media::fourCC("nope"), media::fourCC("glob"), 0);
    auto answer = source->deviceProperties({ camera::PropertyKeys::deviceModel, unknown }, nullptr);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->model(), "Tirnelo");
    EXPECT_FALSE(answer->transportType());
    EXPECT_EQ(answer->propertiesDictionary().count(unknown), 0u);
}

} // namespace
