"""Reads Vantry's viewer windows through AT-SPI as a screen reader does and acts
in them by their controls' names. Each wait is bounded.

  atspi_post_viewer.py read TITLE NAME TEXT...  the dialog TITLE has a text field NAME
                                            whose text holds every TEXT
  atspi_post_viewer.py vote TITLE OPTION        the dialog TITLE: check OPTION, press Vote
"""
import sys
import time

import pyatspi

WAIT = 20.0


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def wait(what, fn, seconds=WAIT):
    end = time.time() + seconds
    while time.time() < end:
        try:
            value = fn()
        except Exception:
            value = None
        if value:
            return value
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def app():
    desk = pyatspi.Registry.getDesktop(0)
    for i in range(desk.childCount):
        a = desk.getChildAtIndex(i)
        if a is not None and a.name == "Vantry":
            return a
    return None


def find(root, pred, depth=0):
    if root is None or depth > 16:
        return None
    try:
        if pred(root):
            return root
        for i in range(root.childCount):
            hit = find(root.getChildAtIndex(i), pred, depth + 1)
            if hit is not None:
                return hit
    except Exception:
        return None
    return None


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
