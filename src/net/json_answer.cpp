#include "net/json_answer.h"

#include <optional>
#include <utility>
#include <vector>

namespace vantry {

namespace {

using nlohmann::json;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr std::string_view kReplacementEscape = "\\uFFFD";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape at `at`, or -1.
int escape_at(std::string_view s, std::size_t at) {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
    int v = 0;
    for (std::size_t k = 2; k < 6; ++k) {
        int h = hex_value(s[at + k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Length of the valid part of the UTF-8 sequence that starts at `i`: its whole length
// when it is complete and valid, else the bytes that must be replaced together (the
// longest start of a valid sequence, at least one byte). `whole` says which.
std::size_t utf8_sequence(std::string_view s, std::size_t i, bool& whole) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        whole = false;
        return 1;
    }
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) break;
    }
    whole = k == len;
    return k;
}

// The repaired text, or nothing when `text` needs no repair.
std::optional<std::string> repaired(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    bool changed = false;
    auto replace = [&](std::size_t at, std::size_t len, std::string_view with) {
        if (!changed) out.reserve(text.size() + 16);
        changed = true;
        out.append(text.substr(copied, at - copied));
        out.append(with);
        copied = at + len;
    };
    bool in_string = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            bool whole = false;
            std::size_t len = utf8_sequence(text, i, whole);
            if (!whole) replace(i, len, kReplacement);
            i += len;
            continue;
        }
        if (!in_string) {
            if (c == '"') in_string = true;
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = false;
            ++i;
        } else if (c == '\\' && i + 1 < text.size()) {
            int unit = escape_at(text, i);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                int low = escape_at(text, i + 6);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    i += 12;
                } else {
                    replace(i, 6, kReplacementEscape);
                    i += 6;
                }
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                replace(i, 6, kReplacementEscape);
                i += 6;
            } else {
                i += 2;  // any other escape: the parser judges it
            }
        } else {
            ++i;
        }
    }
    if (!changed) return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

// Builds the value as nlohmann's own DOM parser does, without recursion, but never
// deeper than MAX_JSON_DEPTH: an item of a list that goes deeper is left out.
class BoundedDom {
  public:
    json root;
    std::size_t skipped = 0;
    bool too_deep = false;

    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(json::number_integer_t v) { return value(v); }
    bool number_unsigned(json::number_unsigned_t v) { return value(v); }
    bool number_float(json::number_float_t v, const json::string_t&) { return value(v); }
    bool string(json::string_t& v) { return value(std::move(v)); }
    bool binary(json::binary_t& v) { return value(json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& name) {
        if (skipping_ == 0) slot_ = &(*stack_.back())[name];
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    json* place(json&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }
    template <typename V>
    bool value(V&& v) {
        if (skipping_ == 0) place(json(std::forward<V>(v)));
        return true;
    }
    bool open(json::value_t type) {
        if (skipping_ > 0) {
            ++skipping_;
            return true;
        }
        if (stack_.size() >= MAX_JSON_DEPTH) return nested_too_deeply();
        stack_.push_back(place(json(type)));
        return true;
    }
    bool close() {
        if (skipping_ > 0)
            --skipping_;
        else
            stack_.pop_back();
        return true;
    }
    // Where in stack_ the item being read sits: an element of the answer's list, or of
    // a list that is a member of the answer's map.
    std::size_t item_level() const {
        if (stack_.size() > 1 && stack_[0]->is_array()) return 1;
        if (stack_.size() > 2 && stack_[0]->is_object() && stack_[1]->is_array()) return 2;
        return kNone;
    }
    bool nested_too_deeply() {
        const std::size_t level = item_level();
        if (level == kNone) {
            too_deep = true;
            return false;  // ends the parse
        }
        // The item is the last element of its list so far: drop it and skip its rest
        // (its open lists and maps, and the one that starts now).
        json& list = *stack_[level - 1];
        list.erase(list.size() - 1);
        skipping_ = stack_.size() - level + 1;
        stack_.resize(level);
        ++skipped;
        return true;
    }

    std::vector<json*> stack_;
    json* slot_ = nullptr;
    std::size_t skipping_ = 0;  // open lists and maps of a dropped item
};

}  // namespace

bool nests_deeper_than(std::string_view text, std::size_t depth) {
    std::size_t level = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++level > depth) return true;
        } else if ((c == ']' || c == '}') && level > 0) {
            --level;
        }
    }
    return false;
}

std::string repair_json_text(std::string_view text) {
    auto fixed = repaired(text);
    return fixed ? std::move(*fixed) : std::string(text);
}

JsonAnswer read_json_answer(std::string_view text) {
    const std::optional<std::string> fixed = repaired(text);
    const std::string_view input = fixed ? std::string_view(*fixed) : text;
    BoundedDom dom;
    JsonAnswer out;
    if (!json::sax_parse(input.begin(), input.end(), &dom)) {
        out.status = dom.too_deep ? JsonAnswer::Status::too_deep : JsonAnswer::Status::unreadable;
        return out;
    }
    out.value = std::move(dom.root);
    out.skipped_items = dom.skipped;
    return out;
}

}  // namespace vantry
