"""Answers Vantry's dialogs and message boxes through AT-SPI, as a screen-reader
user does: reads the text the box speaks, fills a prompt's field and presses a
button by its name. Each wait is bounded; a box that differs from the expected
one fails with what it showed.

  atspi_dialogs.py box TEXT BUTTON            a message box reading TEXT
  atspi_dialogs.py prompt TITLE MESSAGE VALUE  a text prompt: the field named
                                               MESSAGE gets VALUE, then OK;
                                               prints the field's earlier value
  atspi_dialogs.py choose TITLE OPTION         a dialog: select OPTION, then OK
"""
import os
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_main_window import app, fail, find, wait  # noqa: E402

def showing(o):
    return o.getState().contains(pyatspi.STATE_SHOWING)


def window(roles, name=None):
    a = app()
    if a is None:
        return None
    for i in range(a.childCount):
        w = a.getChildAtIndex(i)
        if w is not None and w.getRoleName() in roles and (name is None or w.name == name) and showing(w):
            return w
    return None


def text_of(o):
    t = o.queryText()
    return t.getText(0, t.characterCount)


def press(win, label):
    button = find(win, lambda o: o.getRoleName() == "push button" and o.name == label)
    if button is None:
        fail("no %r button" % label)
    button.queryAction().doAction(0)


def gone(win):
    try:
        return not showing(win)
    except Exception:
        return True


def box(expected, button):
    win = wait("a message box", lambda: window(("alert",)))
    labels = []
    find(win, lambda o: o.getRoleName() == "label" and labels.append(text_of(o)) and False)
    if expected not in labels:
        fail("the box reads %r, not %r" % (labels, expected))
    press(win, button)
    wait("the box to close", lambda: gone(win))


def prompt(title, message, value):
    win = wait("the %r prompt" % title, lambda: window(("dialog", "frame"), title))
    field = wait("its field", lambda: find(win, lambda o: o.getRoleName() == "text"))
    if field.name != message:
        fail("the field is named %r, not %r" % (field.name, message))
    print(text_of(field))
    field.queryEditableText().setTextContents(value)
    wait("the typed value", lambda: text_of(field) == value)
    press(win, "OK")
    wait("the prompt to close", lambda: gone(win))


def choose(title, option):
    win = wait("the %r dialog" % title, lambda: window(("dialog", "frame"), title))
    choice = find(win, lambda o: o.getRoleName() == "radio button" and o.name == option)
    if choice is None:
        fail("no %r choice" % option)
    choice.queryAction().doAction(0)
    wait("%r to be selected" % option, lambda: choice.getState().contains(pyatspi.STATE_CHECKED))
    press(win, "OK")
    wait("the dialog to close", lambda: gone(win))


def main():
    command, args = sys.argv[1], sys.argv[2:]
    {"box": box, "prompt": prompt, "choose": choose}[command](*args)


if __name__ == "__main__":
    main()
