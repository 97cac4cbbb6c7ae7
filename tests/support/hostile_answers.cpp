/*
 * Builds oversized or deeply nested answers at little cost to the test itself, and reads the
 * process's peak memory from /proc. The compressed body is put together from a few deflated
 * pieces, and the long list is generated chunk by chunk through FixtureResponse::produce. To
 * measure a peak, call reset_peak_memory() before the work and peak_memory_bytes() after it.
 */
#include "support/hostile_answers.h"

#include <zlib.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace vantry::test {

namespace {

// One deflate step over `zeros` zero bytes, flushed to a byte boundary.
std::string deflate_zeros(z_stream& z, std::size_t zeros, int flush) {
    static const std::string block(1 << 20, '\0');
    std::string out;
    char buf[1 << 16];
    std::size_t left = zeros;
    do {
        std::size_t take = std::min(left, block.size());
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        z.avail_in = static_cast<uInt>(take);
        left -= take;
        // Only the last piece carries the flush. With `zeros` at 0 the loop still runs once, which
        // Z_FINISH needs to write the end of the stream.
        int mode = left == 0 ? flush : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            if (deflate(&z, mode) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
            // A completely filled buffer may mean that more output is pending, so deflate runs
            // again until some room is left.
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    } while (left > 0);
    return out;
}

}  // namespace

std::string gzip_bomb(std::size_t inflated) {
    // Deflating gigabytes would take seconds: after the first mebibyte the window holds
    // only zeros, so the block that codes the next mebibyte codes every later one as
    // well. The trailer's CRC is combined to match the whole.
    constexpr std::size_t mib = 1 << 20;
    z_stream z{};
    // 15 is the largest window (32 KiB); adding 16 asks zlib for a gzip header and trailer.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The full flush ends on a byte boundary and resets the compression state, so pieces can be
    // joined as bytes. This first one also holds the gzip header and so cannot be the piece
    // repeated.
    std::string out = deflate_zeros(z, mib, Z_FULL_FLUSH);
    const std::string repeat = deflate_zeros(z, mib, Z_FULL_FLUSH);
    std::string tail = deflate_zeros(z, 0, Z_FINISH);
    deflateEnd(&z);
    tail.resize(tail.size() - 8);  // the trailer, written again below
    const std::size_t blocks = inflated / mib;
    out.reserve(out.size() + repeat.size() * blocks + tail.size() + 8);
    // Starts at 1 because `out` already holds the first mebibyte: 10 blocks take nine repeats.
    for (std::size_t i = 1; i < blocks; ++i) out += repeat;
    out += tail;
    const std::string one(mib, '\0');
    const uLong crc_block = crc32(0, reinterpret_cast<const Bytef*>(one.data()), mib);
    uLong crc = crc_block;
    // Derives the checksum of the joined data from the two checksums and the second length,
    // without reading the zeros again.
    for (std::size_t i = 1; i < blocks; ++i) crc = crc32_combine(crc, crc_block, mib);
    // gzip stores the length modulo 2^32, so 4 GiB is written as 0. Both trailer fields go out
    // lowest byte first.
    const auto size = static_cast<std::uint32_t>(blocks * mib);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((crc >> (8 * i)) & 0xff));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
    return out;
}

FixtureResponse gzip_bomb_answer(std::size_t inflated) {
    FixtureResponse r;
    r.body = gzip_bomb(inflated);
    // Not a type the fixture server compresses itself: the body goes out as it is.
    r.content_type = "application/octet-stream";
    r.header("Content-Encoding", "gzip");
    return r;
}

FixtureResponse endless_list_answer(std::size_t bytes) {
    FixtureResponse r;
    // Shared by all copies of the answer, so one answer object streams its list once.
    auto sent = std::make_shared<std::size_t>(0);
    auto next = std::make_shared<std::size_t>(0);
    r.produce = [bytes, sent, next](std::string& chunk) {
        if (*sent >= bytes) return false;
        // Later chunks open with the comma that pop_back() removed from the end of the one before.
        chunk = *sent == 0 ? "[" : ",";
        while (chunk.size() < 65536) chunk += "{\"id\":\"" + std::to_string((*next)++) + "\"},";
        chunk.pop_back();
        *sent += chunk.size();
        // The total is checked after whole chunks of about 64 KiB, so a limit of 100000 sends two,
        // about 131000 bytes.
        if (*sent >= bytes) chunk += "]";
        return true;
    };
    return r;
}

std::string nested_lists(std::size_t depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

std::string nested_maps(std::size_t depth) {
    std::string out;
    // Six bytes a level, five to open and one to close, plus the innermost 1.
    out.reserve(depth * 6 + 1);
    for (std::size_t i = 0; i < depth; ++i) out += "{\"a\":";
    out += "1";
    out.append(depth, '}');
    return out;
}

// Writing 5 makes Linux reset the peak to the current resident size.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::size_t peak_memory_bytes() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmHWM:") {
            std::size_t kib = 0;
            in >> kib;
            return kib * 1024;
        }
        // Skips the rest of the line, with `key` as scratch space; the next read overwrites it.
        std::getline(in, key);
    }
    return 0;
}

}  // namespace vantry::test
