"""Reads Vantry's viewer windows through AT-SPI as a screen reader does and acts
in them by their controls' names. Each wait is bounded.

  atspi_post_viewer.py read TITLE NAME TEXT...  the dialog TITLE has a text field NAME
                                            whose text holds every TEXT
  atspi_post_viewer.py vote TITLE OPTION        the dialog TITLE: check OPTION, press Vote
"""
import os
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


def main():
    command, args = sys.argv[1], sys.argv[2:]
    {"read": read, "vote": vote}[command](*args)


if __name__ == "__main__":
    main()
