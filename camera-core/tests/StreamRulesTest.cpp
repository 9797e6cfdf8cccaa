/*
 * Checks the rules for starting and stopping a stream, for treating the producer's picture as
 * live, for finding a sink stream and enqueuing to it, and for the device that holds such state.
 * Table rows do not depend on each other, so they can be added or reordered freely. The device
 * test is different: its steps build on one another and must stay in order.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SinkStream.h"
#include "StandbyPolicy.h"
#include "StreamStateMachine.h"
#include "TirneloDevice.h"

namespace tirnelo {
namespace {

using State = StreamStateMachine::State;
constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();

TEST(StreamStateMachineTest, Sequences)
{
    struct Case {
        std::string operations; // 's' start, 'x' stop
        std::vector<bool> results;
        State finalState;
    };
    // In "sxx" the start and the first stop change the state and return true; the second stop is
    // refused, and the stream stays stopped.
    const Case cases[] = {
        { "", {}, State::stopped },
        { "ss", { true, false }, State::running },
        { "x", { false }, State::stopped },
        { "sxx", { true, true, false }, State::stopped },
        { "sxs", { true, true, true }, State::running },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.operations);
        // A new machine for each row, so that it begins in the stopped state.
        StreamStateMachine machine;
        std::vector<bool> results;
        for (char op : c.operations)
            results.push_back(op == 's' ? machine.start() : machine.stop());
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(machine.state(), c.finalState);
    }
}

TEST(StandbyPolicyTest, LiveOnlyWithAFreshFrame)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        bool connected;
        std::optional<double> age;
        bool live;
    };
    // With a timeout of 1.0 the limit itself is still live, and the next larger double is not.
    // Negative ages, even -infinity, lie below the limit and count as live; NaN compares false and
    // waits.
    const Case cases[] = {
        { true, 0.5, true },
        { true, 1.0, true },
        { true, std::nextafter(1.0, 2.0), false },
        { true, 1.0000001, false },
        { true, std::nullopt, false },
        { false, 0.0, false },
        { false, std::nullopt, false },
        { true, nan, false },
        { true, -0.5, true },
        { true, infinity, false },
        { true, -infinity, true },
    };
    const StandbyPolicy policy(1.0);
    for (const Case &c : cases) {
        // The age is read only if present, since dereferencing an empty optional is undefined.
        SCOPED_TRACE(testing::Message() << c.connected << " " << (c.age ? std::to_string(*c.age) : "absent"));
        const SignalState expected = c.live ? SignalState::live() : SignalState::waitingForProducer();
        EXPECT_EQ(policy.state(c.connected, c.age), expected);
    }
}

TEST(StandbyPolicyTest, UnusualTimeouts)
{
    // 0.0 <= 0.0 holds, so a zero timeout still accepts a frame of age zero.
    EXPECT_EQ(StandbyPolicy(0.0).state(true, 0.0), SignalState::live());
    EXPECT_EQ(StandbyPolicy(std::numeric_limits<double>::quiet_NaN()).state(true, 0.0),
              SignalState::waitingForProducer());
    // The constructor keeps the timeout as given, without clamping negatives.
    EXPECT_EQ(StandbyPolicy(-1.0).stallTimeout(), -1.0);
}

TEST(SignalStateTest, Equality)
{
    EXPECT_EQ(SignalState::live(), SignalState::live());
    // Two errors are equal only when their messages match.
    EXPECT_EQ(SignalState::error("a"), SignalState::error("a"));
    EXPECT_NE(SignalState::error("a"), SignalState::error("b"));
    EXPECT_NE(SignalState::error(""), SignalState::live());
    EXPECT_NE(SignalState::live(), SignalState::waitingForProducer());
    EXPECT_EQ(SignalState::error("stalled").message(), "stalled");
}

TEST(SinkStreamTest, IndexOnlyForTwoStreams)
{
    // Exactly two streams give index 1; a third stream already gives none.
    const std::pair<int64_t, std::optional<int64_t>> cases[] = {
        { 2, 1 }, { 0, std::nullopt }, { 1, std::nullopt }, { 3, std::nullopt },
        { -2, std::nullopt }, { int64Min, std::nullopt }, { int64Max, std::nullopt },
    };
    for (const auto &[count, index] : cases)
        EXPECT_EQ(SinkStream::index(count), index) << count;
}

TEST(SinkBackpressureTest, ShouldEnqueue)
{
    struct Case {
        int64_t count;
        int64_t capacity;
        bool enqueue;
    };
    // A count equal to the capacity means full. The row with -1 and 0 must fail although -1 < 0,
    // so the strict comparison alone is not the whole rule.
    const Case cases[] = {
        { 0, 1, true },
        { 1, 1, false },
        { 0, 0, false },
        { -1, 0, false },
        { 5, 3, false },
        { 2, 3, true },
        { 0, -1, false },
        { int64Max, int64Max, false },
        { int64Max - 1, int64Max, true },
    };
    for (const Case &c : cases)
        EXPECT_EQ(SinkBackpressure::shouldEnqueue(c.count, c.capacity), c.enqueue) << c.count << "/" << c.capacity;
}

TEST(TirneloDeviceTest, NewDeviceAndProducerChange)
{
    TirneloDevice device(FormatCatalog::standard());
    EXPECT_TRUE(device.isRegistered());
    EXPECT_FALSE(device.isProducerConnected());
    EXPECT_EQ(device.stream().state(), State::stopped);
    EXPECT_EQ(device.formatCatalog(), FormatCatalog::standard());

    // Connecting a producer must not start the stream, and disconnecting it below must not stop
    // it.
    device.setProducerConnected(true);
    EXPECT_TRUE(device.isProducerConnected());
    EXPECT_TRUE(device.isRegistered());
    EXPECT_EQ(device.stream().state(), State::stopped);

    // stream() returns a reference, so this changes the device's own state machine.
    EXPECT_TRUE(device.stream().start());
    EXPECT_EQ(device.stream().state(), State::running);
    device.setProducerConnected(false);
    EXPECT_FALSE(device.isProducerConnected());
    EXPECT_EQ(device.stream().state(), State::running);
}

} // namespace
} // namespace tirnelo
