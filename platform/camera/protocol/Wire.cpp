/*
 * Packs numbers, text, byte strings and times into a growing byte vector, and takes them out again
 * in the same order. Nothing on the wire names a field, so writer and reader must agree on the
 * sequence of calls. The reader's calls all end in take(), which checks the remaining length and
 * advances the offset. Errors are sticky, so a caller may read a whole record and test ok() once
 * at the end.
 */
#include "platform/camera/protocol/Wire.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace camera::protocol {

// Lowest byte first: 0x0102 with size 2 is appended as 02, 01.
void WireWriter::little(uint64_t value, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void WireWriter::raw(const void* data, size_t size)
{
    const auto* begin = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), begin, begin + size);
}

void WireWriter::string(const std::string& value)
{
    u32(static_cast<uint32_t>(value.size()));
    raw(value.data(), value.size());
}

void WireWriter::bytes(std::span<const uint8_t> value)
{
    u32(static_cast<uint32_t>(value.size()));
    raw(value.data(), value.size());
}

// Takes 13 bytes: 8 for the value, 4 for the timescale, 1 for the flag.
void WireWriter::time(const media::Time& value)
{
    i64(value.value);
    i32(value.timescale);
    boolean(value.valid);
}

void WireReader::fail(std::string reason)
{
    // The first reason is kept, since later failures are mostly its consequences.
    if (error_.empty())
        error_ = std::move(reason);
}

bool WireReader::take(void* out, size_t size)
{
    if (size == 0)
        return ok();
    // Subtracting cannot wrap, as offset_ never passes the input's size, whereas offset_ + size
    // could. On failure the output is zeroed so that callers never use uninitialised bytes.
    if (!ok() || input_.size() - offset_ < size) {
        fail("record is truncated");
        std::memset(out, 0, size);
        return false;
    }
    std::memcpy(out, input_.data() + offset_, size);
    offset_ += size;
    return true;
}

uint64_t WireReader::little(size_t size)
{
    uint8_t bytes[sizeof(uint64_t)];
    take(bytes, size);
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value |= uint64_t{bytes[i]} << (8 * i);
    return value;
}

uint8_t WireReader::u8()
{
    uint8_t value;
    take(&value, sizeof value);
    return value;
}

uint16_t WireReader::u16()
{
    return static_cast<uint16_t>(little(sizeof(uint16_t)));
}

uint32_t WireReader::u32()
{
    return static_cast<uint32_t>(little(sizeof(uint32_t)));
}

uint64_t WireReader::u64()
{
    return static_cast<uint64_t>(little(sizeof(uint64_t)));
}

int32_t WireReader::i32()
{
    return static_cast<int32_t>(little(sizeof(int32_t)));
}

int64_t WireReader::i64()
{
    return static_cast<int64_t>(little(sizeof(int64_t)));
}

double WireReader::f64()
{
    auto value = std::bit_cast<double>(little(sizeof(double)));
    if (!std::isfinite(value)) {
        fail("number is not finite");
        return 0;
    }
    return value;
}

bool WireReader::boolean()
{
    uint8_t value = u8();
    if (value > 1)
        fail("boolean out of range");
    return value == 1;
}

std::string WireReader::string(size_t maxLength)
{
    uint32_t length = u32();
    if (!ok())
        return {};
    // Checked before allocating, so a forged length cannot demand up to 4 GiB.
    if (length > maxLength) {
        fail("text longer than " + std::to_string(maxLength) + " bytes");
        return {};
    }
    std::string value(length, '\0');
    take(value.data(), length);
    if (value.find('\0') != std::string::npos)
        fail("text holds a NUL byte");
    return ok() ? value : std::string();
}

std::vector<uint8_t> WireReader::bytes(size_t maxLength)
{
    uint32_t length = u32();
    if (!ok())
        return {};
    if (length > maxLength) {
        fail("data longer than " + std::to_string(maxLength) + " bytes");
        return {};
    }
    std::vector<uint8_t> value(length);
    take(value.data(), length);
    return ok() ? value : std::vector<uint8_t>();
}

media::Time WireReader::time()
{
    int64_t value = i64();
    int32_t timescale = i32();
    bool valid = boolean();
    // The timescale matters only for a valid time; an invalid one may carry any value and reads as
    // Time::invalid().
    if (valid && timescale <= 0)
        fail("valid time without a positive timescale");
    if (!ok() || !valid)
        return media::Time::invalid();
    return media::Time::make(value, timescale);
}

uint32_t WireReader::count(uint32_t maxCount)
{
    uint32_t value = u32();
    // Returning 0 on failure keeps a caller's loop over the items from running at all.
    if (value > maxCount) {
        fail("list longer than " + std::to_string(maxCount) + " entries");
        return 0;
    }
    return ok() ? value : 0;
}

} // namespace camera::protocol
