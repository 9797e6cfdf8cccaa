#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace tirnelo {

// A clockwise quarter-turn count; its raw value is the angle in degrees.
class Rotation {
public:
    enum Value : int64_t { none = 0, clockwise90 = 90, rotate180 = 180, clockwise270 = 270 };

    constexpr Rotation(Value value) : value_(value) {}

    // Exactly 0, 90, 180 or 270; anything else (360, -90, 45) has no rotation.
    static constexpr std::optional<Rotation> fromRawValue(int64_t degrees)
    {
        for (Rotation rotation : allCases()) {
            if (rotation.rawValue() == degrees)
                return rotation;
        }
        return std::nullopt;
    }

    static constexpr std::array<Rotation, 4> allCases()
    {
        return { none, clockwise90, rotate180, clockwise270 };
    }

    // The case with index & 3, as carried in bits 0-1 of a packed transform.
    static constexpr Rotation fromIndex(uint32_t index) { return allCases()[index & 3]; }

    constexpr Value value() const { return value_; }
    constexpr int64_t rawValue() const { return value_; }
    constexpr int64_t index() const { return value_ / 90; }
    constexpr bool swapsDimensions() const { return value_ == clockwise90 || value_ == clockwise270; }

    friend constexpr bool operator==(Rotation, Rotation) = default;

private:
    Value value_;
};

} // namespace tirnelo

template<>
struct std::hash<tirnelo::Rotation> {
    size_t operator()(tirnelo::Rotation rotation) const noexcept
    {
        return std::hash<int64_t>{}(rotation.rawValue());
    }
};
