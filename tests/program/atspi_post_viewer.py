"""Reads Vantry's viewer windows through AT-SPI as a screen reader does and acts
in them by their controls' names. Each wait is bounded.

  atspi_post_viewer.py read TITLE NAME TEXT...  the dialog TITLE has a text field NAME
                                            whose text holds every TEXT
  atspi_post_viewer.py vote TITLE OPTION        the dialog TITLE: check OPTION, press Vote
  atspi_post_viewer.py history TITLE NOW FIRST  the dialog TITLE's edit history: the
                                            versions as a list, NOW then FIRST shown
"""
import os
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_main_window import app, fail, find, wait  # noqa: E402

def dialog(title):
    def look():
        a = app()
        for i in range(a.childCount if a else 0):
            w = a.getChildAtIndex(i)
            if w is not None and w.name == title and w.getState().contains(pyatspi.STATE_SHOWING):
                return w
        return None
    win = wait("the %r window" % title, look)
    if win.getRoleName() != "dialog":
        fail("%r is announced as a %s, not a dialog" % (title, win.getRoleName()))
    return win


def text_of(o):
    t = o.queryText()
    return t.getText(0, t.characterCount)


def read(title, name, *texts):
    win = dialog(title)
    field = wait("the %r field" % name, lambda: find(win, lambda o: o.getRoleName() == "text" and o.name == name))
    content = text_of(field)
    for t in texts:
        if t not in content:
            fail("the %r field lacks %r; it reads %r" % (name, t, content))


def vote(title, option):
    win = dialog(title)
    box = wait("the %r option" % option,
               lambda: find(win, lambda o: o.getRoleName() == "check box" and o.name == option))
    if box.getState().contains(pyatspi.STATE_CHECKED):
        fail("%r was chosen before the user chose it" % option)
    box.queryAction().doAction(0)
    wait("%r to be checked" % option, lambda: box.getState().contains(pyatspi.STATE_CHECKED))
    button = find(win, lambda o: o.getRoleName() == "push button" and o.name == "Vote")
    if button is None:
        fail("no Vote button")
    button.queryAction().doAction(0)


def history(title, current, original):
    """View Edit History in the dialog TITLE: the Edit History window lists the
    versions newest first as a list, shows the current one's text, then the
    original's when it is chosen; Escape in the list closes the window."""
    win = dialog(title)
    button = wait("the View Edit History button", lambda: find(
        win, lambda o: o.getRoleName() == "push button" and o.name == "View Edit History"))
    button.queryAction().doAction(0)
    hist = dialog("Edit History")
    versions = wait("the Version list", lambda: find(
        hist, lambda o: o.getRoleName() == "list" and o.name == "Version"))
    wait("two versions", lambda: versions.childCount == 2)
    rows = [versions.getChildAtIndex(i) for i in range(2)]
    if any(r.getRoleName() != "list item" for r in rows):
        fail("the versions are not list items")
    if not rows[0].name.startswith("Current version - ") or not rows[1].name.startswith("Original - "):
        fail("the versions read %r" % [r.name for r in rows])
    content = wait("the Content field", lambda: find(
        hist, lambda o: o.getRoleName() == "text" and o.name == "Content"))
    wait("the current text", lambda: current in text_of(content))
    versions.queryComponent().grabFocus()
    wait("the list to take the focus", lambda: versions.getState().contains(pyatspi.STATE_FOCUSED))
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Down"], check=False)
    wait("the original text", lambda: original in text_of(content) and current not in text_of(content))
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], check=False)
    wait("the Edit History window to close", lambda: find(app(), lambda o: o.getRoleName() in (
        "dialog", "frame") and o.name == "Edit History") is None)
    print("atspi: edit history read as a list and closed")


def main():
    command, args = sys.argv[1], sys.argv[2:]
    {"read": read, "vote": vote, "history": history}[command](*args)


if __name__ == "__main__":
    main()
