// Little-endian field encoding for the camera service's records. Both sides
// compose and take apart numbers byte by byte, so the order on the wire is
// little-endian whatever the host's. The reader never reads past its input:
// any short, oversized or malformed field turns it into the failed state, and
// every later read yields zero values.
#pragma once

#include "platform/media/Time.h"

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace camera::protocol {

class WireWriter {
public:
    void u8(uint8_t value) { bytes_.push_back(value); }
    void u16(uint16_t value) { little(value, sizeof value); }
    void u32(uint32_t value) { little(value, sizeof value); }
    void u64(uint64_t value) { little(value, sizeof value); }
    void i32(int32_t value) { little(static_cast<uint32_t>(value), sizeof value); }
    void i64(int64_t value) { little(static_cast<uint64_t>(value), sizeof value); }
    void f64(double value) { little(std::bit_cast<uint64_t>(value), sizeof value); }
    void boolean(bool value) { u8(value ? 1 : 0); }
    void string(const std::string& value);
    void bytes(std::span<const uint8_t> value);
    void time(const media::Time& value);

    std::vector<uint8_t>& data() { return bytes_; }

private:
    void little(uint64_t value, size_t size);
    void raw(const void* data, size_t size);

    std::vector<uint8_t> bytes_;
};

class WireReader {
public:
    explicit WireReader(std::span<const uint8_t> input) : input_(input) {}

    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    int32_t i32();
    int64_t i64();
    double f64();
    bool boolean();
    std::string string(size_t maxLength);
    std::vector<uint8_t> bytes(size_t maxLength);
    media::Time time();
    // A count of items that follow, refused above maxCount.
    uint32_t count(uint32_t maxCount);

    void fail(std::string reason);
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    bool atEnd() const { return offset_ == input_.size(); }

private:
    bool take(void* out, size_t size);
    uint64_t little(size_t size);

    std::span<const uint8_t> input_;
    size_t offset_ = 0;
    std::string error_;
};

} // namespace camera::protocol
