/*
 * Finds members of a record's raw JSON object, first under the name as given and then under its
 * camel-case spelling. Both find_raw_member overloads share one template, so reading and in-place
 * changes follow the same rules, and raw_bool adds a type check on top.
 */
#include "models/common.h"

namespace vantry::detail {

std::string snake_to_camel(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    bool first_piece = true;
    bool piece_start = false;
    for (char c : name) {
        if (c == '_') {
            first_piece = false;
            piece_start = true;
            continue;
        }
        // The first piece keeps its case and later ones are recapitalised, so "reply_COUNT"
        // becomes "replyCount".
        if (first_piece) {
            out += c;
        } else if (piece_start) {
            out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            piece_start = false;
        } else {
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return out;
}

namespace {

template <typename J>
J* find_member(J& raw, std::string_view name) {
    if (name.empty() || name.front() == '_' || !raw.is_object()) return nullptr;
    auto it = raw.find(name);
    if (it != raw.end()) return &*it;
    // Without an underscore the camel-case form is the same name, so a second search could not
    // find more.
    if (name.find('_') == std::string_view::npos) return nullptr;
    it = raw.find(snake_to_camel(name));
    if (it != raw.end()) return &*it;
    return nullptr;
}

}  // namespace

const json* find_raw_member(const json& raw, std::string_view name) {
    return find_member(raw, name);
}

json* find_raw_member(json& raw, std::string_view name) { return find_member(raw, name); }

bool raw_bool(const json& raw, std::string_view name, bool fallback) {
    const json* v = find_raw_member(raw, name);
    return (v && v->is_boolean()) ? v->get<bool>() : fallback;
}

}  // namespace vantry::detail
