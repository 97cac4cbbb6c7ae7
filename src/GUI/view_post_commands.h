// The main window's commands that open the post, notification, text and poll
// windows: View, Vote in poll, View poll results, and the text window of the
// statistics and error-list commands.
#pragma once

namespace vantry {

class MainGui;

void install_post_viewer_commands(MainGui& window);

}  // namespace vantry
