"""Drives the new-post composer's attachment, poll and schedule through AT-SPI and
the keyboard, as a screen-reader user does:

  atspi_composer_extras.py TEXT MISSPELLED FILE ALT OPTION1 OPTION2

In the open post composer TEXT is typed; Spell Check names its one misspelled
word MISSPELLED, and Return in the suggestions list takes the first suggestion
(printed as "SUGGESTION <word>"); Add Media opens the file chooser,
where Control+L opens the location field, FILE is typed and Enter opens it; ALT
is typed into the alt text dialog and OK pressed; the media list then reads the
file; Poll opens the poll dialog, OPTION1 and OPTION2 are typed into the first
two options and OK pressed; Schedule post is checked and its time shown; Send
sends, and the composer closes.
"""
import os
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_main_window import fail  # noqa: E402
from atspi_composer import (app, composer, find_focused, key, length_in_title,  # noqa: E402
                            showing, visible, wait)


def find(root, role, name, depth=0):
    if root is None or depth > 25:
        return None
    for i in range(root.childCount):
        c = root.getChildAtIndex(i)
        if c is None:
            continue
        if c.getRoleName() == role and c.name == name and visible(c):
            return c
        hit = find(c, role, name, depth + 1)
        if hit is not None:
            return hit
    return None


def window(name):
    """The application's shown top-level window titled NAME, whatever its role."""
    a = app()
    if a is None:
        return None
    for i in range(a.childCount):
        w = a.getChildAtIndex(i)
        if w is not None and w.name == name and showing(w):
            return w
    return None


def press(root, role, name):
    control = wait("the %s %r" % (role, name), lambda: find(root, role, name))
    wait("%r to be enabled" % name,
         lambda: control.getState().contains(pyatspi.STATE_SENSITIVE))
    # Focused and pressed with the space bar, as the user does: an action called
    # through AT-SPI would wait inside the modal dialog the button opens.
    control.queryComponent().grabFocus()
    wait("%r to take the focus" % name,
         lambda: control.getState().contains(pyatspi.STATE_FOCUSED))
    key("space")
    return control


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=False)


def text_of(o):
    t = o.queryText()
    return t.getText(0, t.characterCount)


def focus_and_type(root, name, text):
    field = wait("the field %r" % name, lambda: find(root, "text", name))
    field.queryComponent().grabFocus()
    wait("%r to take the focus" % name,
         lambda: field.getState().contains(pyatspi.STATE_FOCUSED))
    type_text(text)
    wait("%r to read %r" % (name, text), lambda: text_of(field) == text)


def attach(dlg, path, alt):
    press(dlg, "push button", "Add Media")
    chooser = wait("the file chooser", lambda: window("Select media file"))
    # Control+L opens the chooser's location field with the focus in it; pressed
    # again while the chooser is still coming up.
    def location():
        key("ctrl+l")
        end = time.time() + 2.0
        while time.time() < end:
            focused = find_focused(chooser)
            if focused is not None and focused.getRoleName() == "text":
                return focused
            time.sleep(0.1)
        return None
    entry = wait("the chooser's location field", location)
    type_text(path)
    # The field completes names as they are typed; should a completion have
    # overtaken the typing, the path is put in whole.
    end = time.time() + 5.0
    while text_of(entry) != path and time.time() < end:
        time.sleep(0.1)
    if text_of(entry) != path:
        entry.queryEditableText().setTextContents(path)
    wait("the location field to read the path", lambda: text_of(entry) == path)
    key("Return")
    wait("the file chooser to close", lambda: window("Select media file") is None)
    alt_dialog = wait("the alt text dialog", lambda: window("Alt Text"))
    wait("the alt text field to take the focus",
         lambda: (find_focused(alt_dialog) or alt_dialog).name == "Alt text")
    type_text(alt)
    field = find(alt_dialog, "text", "Alt text")
    wait("the alt text to be typed", lambda: text_of(field) == alt)
    press(alt_dialog, "push button", "OK")
    wait("the alt text dialog to close", lambda: window("Alt Text") is None)
    media = wait("the media list", lambda: find(dlg, "list", "Media Attachments"))
    name = os.path.basename(path)
    wait("the media list to read the file",
         lambda: media.childCount == 1 and media.getChildAtIndex(0).name.startswith(name + " - "))
    print("atspi: %s attached" % media.getChildAtIndex(0).name)


def spell_check(dlg, word):
    """Spell Check on the text: the dialog names WORD, its suggestions read as a
    list, and Return there takes the first one. Prints the suggestion taken."""
    press(dlg, "push button", "Spell Check")
    spell = wait("the Spell Check dialog", lambda: window("Spell Check"))
    shown = wait("the misspelled word", lambda: find(spell, "text", "Misspelled word"))
    wait("the misspelled word to read %r" % word, lambda: text_of(shown) == word)
    suggestions = wait("the suggestions list", lambda: find(spell, "list", "Suggestions"))
    wait("a suggestion", lambda: suggestions.childCount > 0)
    first = suggestions.getChildAtIndex(0)
    if first.getRoleName() != "list item":
        fail("a suggestion reads as %s" % first.getRoleName())
    taken = first.name
    suggestions.queryComponent().grabFocus()
    wait("the suggestions to take the focus",
         lambda: suggestions.getState().contains(pyatspi.STATE_FOCUSED))
    key("Return")
    wait("the Spell Check dialog to close", lambda: window("Spell Check") is None)
    print("SUGGESTION " + taken)
    return taken


def add_poll(dlg, first, second):
    poll = press(dlg, "push button", "Poll")
    poll_dialog = wait("the poll dialog", lambda: window("Create Poll"))
    focus_and_type(poll_dialog, "Option 1", first)
    focus_and_type(poll_dialog, "Option 2", second)
    press(poll_dialog, "push button", "OK")
    wait("the poll dialog to close", lambda: window("Create Poll") is None)
    # A poll that can be sent takes the Poll button away.
    wait("the Poll button to be disabled",
         lambda: not poll.getState().contains(pyatspi.STATE_SENSITIVE))
    print("atspi: poll of %s and %s" % (first, second))


def schedule(dlg):
    press(dlg, "check box", "Schedule post")
    hour = wait("the schedule's hour", lambda: find(dlg, "spin button", "Schedule hour"))
    minute = wait("the schedule's minute", lambda: find(dlg, "spin button", "Schedule minute"))
    print("atspi: scheduled at %02d:%02d" % (int(hour.queryValue().currentValue),
                                             int(minute.queryValue().currentValue)))


def main():
    text, misspelled, path, alt, first, second = sys.argv[1:7]
    wait("the Vantry application on the accessibility bus", app)
    dlg = wait("the post composer", lambda: composer("post"))
    wait("the text field to take the focus",
         lambda: (find_focused(dlg) or dlg).name == "Post text")
    before = length_in_title("post")
    type_text(text)
    wait("the title to count the text", lambda: length_in_title("post") == before + len(text))
    spell_check(dlg, misspelled)
    attach(dlg, path, alt)
    add_poll(dlg, first, second)
    schedule(dlg)
    press(dlg, "push button", "Send")
    wait("the composer to close after sending", lambda: composer("post") is None, 40.0)
    print("atspi: post sent")


if __name__ == "__main__":
    main()
