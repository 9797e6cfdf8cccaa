#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace platform {

// A view of one picture plane: width x height elements, rows bytesPerRow
// apart. The element size belongs to the caller's format (4 bytes for BGRA,
// 1 for luma, 2 for interleaved Cb,Cr), so it is passed where it matters.
template<typename Byte>
struct BasicPlane {
    Byte *data = nullptr;
    std::ptrdiff_t bytesPerRow = 0;
    int width = 0;
    int height = 0;

    // A writable view converts to a read-only one, never the other way.
    template<typename Other>
        requires(std::is_const_v<Byte> && std::is_same_v<std::remove_const_t<Byte>, Other>)
    constexpr BasicPlane(const BasicPlane<Other> &other)
        : data(other.data), bytesPerRow(other.bytesPerRow), width(other.width), height(other.height)
    {
    }

    constexpr BasicPlane() = default;
    constexpr BasicPlane(Byte *data, std::ptrdiff_t bytesPerRow, int width, int height)
        : data(data), bytesPerRow(bytesPerRow), width(width), height(height)
    {
    }

    Byte *row(int y) const { return data + y * bytesPerRow; }

    // Non-null, non-empty, rows wide enough for width elements of
    // bytesPerElement bytes, and a stride the pixel libraries can take.
    bool isUsable(int bytesPerElement) const
    {
        return data != nullptr && width > 0 && height > 0 && bytesPerRow <= INT32_MAX
            && bytesPerRow >= static_cast<std::ptrdiff_t>(width) * bytesPerElement;
    }
};

using Plane = BasicPlane<std::uint8_t>;
using ConstPlane = BasicPlane<const std::uint8_t>;

inline constexpr int kBgraBytesPerPixel = 4;

} // namespace platform
