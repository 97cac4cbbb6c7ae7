// edit_history_model: the edit history window's texts, from the versions the
// server returned for a post (oldest first, the current version last).
#pragma once

#include <string>
#include <vector>

#include "models/common.h"
#include "viewers/post_view_model.h"

namespace vantry {

// The list rows, newest first: "Current version - <date>", "Version N - <date>" and,
// with more than one version, "Original - <date>" last; "Unknown" for a version
// without a date.
std::vector<std::string> edit_history_rows(const std::vector<json>& history, const DateText& date);
// The version a row shows (row 0 is the last version); nullptr outside the list.
const json* edit_history_version(const std::vector<json>& history, int row);
// The Content field: the version's text with its mentions as full handles.
std::string edit_history_content(const json& version);
// The Details field: content warning, sensitivity, the number of media and a poll,
// one a line (LF), or "No additional details".
std::string edit_history_details(const json& version);

}  // namespace vantry
