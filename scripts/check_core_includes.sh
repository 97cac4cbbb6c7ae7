#!/usr/bin/env bash
# The core builds without the windows: no file outside src/GUI/ includes wx's or
# GTK's headers, or a header of the windows. The X11 hot-key back end, which works
# on GDK's display, is built with the windows (CMakeLists.txt) and may use GDK.
# Exits 1 and names every include that breaks the rule.
set -uo pipefail
cd "$(dirname "$0")/.."
gui_side='^src/keyboard_handler/x11\.cpp$'
status=0
while IFS= read -r file; do
  pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](wx/|gtk/|gdk/|GUI/)'
  [[ $file =~ $gui_side ]] && pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](wx/|gtk/|GUI/)'
  if grep -nE "$pattern" "$file" >/dev/null; then
    grep -nE "$pattern" "$file" | sed "s|^|$file:|"
    status=1
  fi
done < <(git ls-files --cached --others --exclude-standard -- 'src/*.h' 'src/*.cpp' 'src/*.inc' |
           grep -v '^src/GUI/')
[ $status -eq 0 ] || echo "The core includes the windows' toolkit (only src/GUI/ may)." >&2
exit $status
