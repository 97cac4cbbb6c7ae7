"""Reads Vantry's post composer through AT-SPI as a screen reader meets it.

  atspi_composer.py controls MODE   the dialog whose title begins with MODE reads
                                    its controls' names in the expected order;
                                    Escape then closes it
  atspi_composer.py send MODE TEXT  the dialog of MODE: TEXT is typed into the
                                    text field and Enter sends it; the dialog closes
"""
import os
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_main_window import app, fail, wait  # noqa: E402

# Controls in tab order (labels left out), for a Mastodon account whose server
# offers every feature.
MEDIA = ["list:Media Attachments", "push button:Add Media", "push button:Remove Media"]
EXPECTED = {
    "post": ["text:Post text", "combo box:Visibility", "text:Content Warning (optional)",
             "combo box:Language"] + MEDIA +
            ["check box:Schedule post", "push button:User Autocomplete", "push button:Poll",
             "check box:Thread mode", "push button:Spell Check", "push button:Send",
             "push button:Cancel"],
    "reply": ["text:Post text", "text:Original post", "combo box:Visibility",
              "text:Content Warning (optional)", "combo box:Language"] + MEDIA +
             ["check box:Schedule post", "push button:User Autocomplete",
              "check box:Thread mode", "push button:Spell Check", "push button:Send",
              "push button:Cancel"],
    "quote": ["text:Post text", "text:Original post", "combo box:Visibility",
              "combo box:Language", "push button:User Autocomplete", "push button:Spell Check",
              "push button:Send", "push button:Cancel"],
    "edit": ["text:Post text", "combo box:Visibility", "text:Content Warning (optional)",
             "combo box:Language"] + MEDIA +
            ["push button:User Autocomplete", "push button:Spell Check", "push button:Send",
             "push button:Cancel"],
    "message": ["text:Post text", "text:Recipient", "push button:User Autocomplete",
                "push button:Spell Check", "push button:Send", "push button:Cancel"],
}
CONTROL_ROLES = {"text": "text", "entry": "text", "combo box": "combo box", "list": "list",
                 "list box": "list", "table": "list", "tree table": "list",
                 "push button": "push button", "check box": "check box",
                 "spin button": "spin button"}


def showing(o):
    return o.getState().contains(pyatspi.STATE_SHOWING)


def visible(o):
    # Shown by the program, whether or not it lies inside the window's small first size.
    return o.getState().contains(pyatspi.STATE_VISIBLE)


def composer(mode):
    a = app()
    if a is None:
        return None
    for i in range(a.childCount):
        w = a.getChildAtIndex(i)
        if (w is not None and w.getRoleName() == "dialog" and w.name.startswith(mode + " - ")
                and showing(w)):
            return w
    return None


def controls(root, out, depth=0):
    if root is None or depth > 20:
        return out
    for i in range(root.childCount):
        c = root.getChildAtIndex(i)
        if c is None or not visible(c):
            continue
        role = CONTROL_ROLES.get(c.getRoleName())
        if role:
            out.append("%s:%s" % (role, c.name))
            if role in ("combo box", "list", "spin button"):
                continue  # their items are not controls of the dialog
        controls(c, out, depth + 1)
    return out


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(keys), check=False)


def check_controls(mode):
    dlg = wait("the %s composer" % mode, lambda: composer(mode))
    got = wait("its controls", lambda: controls(dlg, []))
    if got != EXPECTED[mode]:
        fail("%s composer reads\n  %r\nexpected\n  %r" % (mode, got, EXPECTED[mode]))
    focused = wait("the focused control", lambda: find_focused(dlg))
    if focused.name != "Post text":
        fail("%s composer: focus on %r" % (mode, focused.name))
    key("Escape")
    wait("the %s composer to close" % mode, lambda: composer(mode) is None)
    print("atspi: %s composer read in order" % mode)


def find_focused(root, depth=0):
    if root is None or depth > 20:
        return None
    if root.getState().contains(pyatspi.STATE_FOCUSED):
        return root
    for i in range(root.childCount):
        hit = find_focused(root.getChildAtIndex(i), depth + 1)
        if hit is not None:
            return hit
    return None


def length_in_title(mode):
    dlg = composer(mode)
    return int(dlg.name.split(" - ", 1)[1].split(" of ", 1)[0]) if dlg is not None else None


def send(mode, text):
    dlg = wait("the %s composer" % mode, lambda: composer(mode))
    wait("the text field to take the focus",
         lambda: (find_focused(dlg) or dlg).name == "Post text")
    before = length_in_title(mode)
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=False)
    wait("the title to count the text", lambda: length_in_title(mode) == before + len(text))
    key("Return")
    wait("the composer to close after sending", lambda: composer(mode) is None)
    print("atspi: %s written and sent" % mode)


def main():
    wait("the Vantry application on the accessibility bus", app)
    if sys.argv[1] == "controls":
        check_controls(sys.argv[2])
    elif sys.argv[1] == "send":
        send(sys.argv[2], sys.argv[3])
    else:
        fail("unknown command " + sys.argv[1])


if __name__ == "__main__":
    main()
