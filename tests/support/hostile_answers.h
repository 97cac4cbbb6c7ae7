// Answers a hostile server sends, and the process's peak memory to show that the
// program stays bounded while it meets them.
#pragma once

#include <cstddef>
#include <string>

#include "support/fixture_server.h"

namespace vantry::test {

// A gzip stream (about a thousandth of its size) that inflates to `inflated` zero bytes.
std::string gzip_bomb(std::size_t inflated);
// An answer whose body is `gzip_bomb(inflated)`, sent as it is with Content-Encoding: gzip.
FixtureResponse gzip_bomb_answer(std::size_t inflated);
// A JSON list of small items `{"id":"N"}` of about `bytes` bytes in all, generated as
// it is sent.
FixtureResponse endless_list_answer(std::size_t bytes);
// `depth` nested JSON lists with `inner` at the bottom: "[[[inner]]]".
std::string nested_lists(std::size_t depth, const std::string& inner = "1");
// `depth` nested JSON maps: {"a":{"a":{"a":1}}}.
std::string nested_maps(std::size_t depth);

// Peak resident memory: reset_peak_memory() starts a new peak, peak_memory_bytes()
// reads the highest resident size since then (Linux /proc).
void reset_peak_memory();
std::size_t peak_memory_bytes();

}  // namespace vantry::test
