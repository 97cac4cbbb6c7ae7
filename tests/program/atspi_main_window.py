"""Reads Vantry's main window through AT-SPI as a screen reader does and checks
what the user meets: the two lists by name, each row's line as its name, keys
that GTK's list would keep (Ctrl+F, Return) reaching the program, and a
selection made by the program moving the keyboard cursor too.
Arguments: the expected first line's text and a text that occurs in row 5.
The other AT-SPI scripts share its fail, wait, app and find."""
import subprocess
import sys
import time

import pyatspi


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def wait(what, fn, seconds=20.0):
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


def item_list(name):
    return find(app(), lambda o: o.getRoleName() == "list" and o.name == name)


def rows(tbl):
    items = [tbl.getChildAtIndex(i) for i in range(tbl.childCount)]
    if any(o.getRoleName() != "list item" for o in items):
        fail("%s: not every child is a list item" % tbl.name)
    return [o.name for o in items]


def selected_row(tbl):
    sel = tbl.querySelection()
    if sel.nSelectedChildren < 1:
        return None
    return sel.getSelectedChild(0).getIndexInParent()


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(keys), check=False)


def main():
    first_line, row5_text = sys.argv[1], sys.argv[2]
    wait("the Vantry application on the accessibility bus", app)
    timelines = wait("the Timelines list", lambda: item_list("Timelines"))
    contents = wait("the Contents list", lambda: item_list("Contents"))
    names = wait("timeline rows", lambda: rows(timelines))
    if "Home" not in names:
        fail("no Home row among %r" % names)
    lines = wait("item rows", lambda: rows(contents) if len(rows(contents)) >= 10 else None)
    if any(not l for l in lines):
        fail("a row without a name")
    if first_line not in lines[0]:
        fail("first row reads %r" % lines[0])
    labels = [o.name for o in [find(app(), lambda o: o.getRoleName() == "label" and o.name == n)
                               for n in ("Timelines", "Contents")] if o is not None]
    if labels != ["Timelines", "Contents"]:
        fail("labels %r" % labels)
    menus = find(app(), lambda o: o.getRoleName() == "menu bar")
    menu_names = [menus.getChildAtIndex(i).name for i in range(menus.childCount)]
    if menu_names != ["Application", "Actions", "Users", "Timeline", "Audio", "Navigation", "Help"]:
        fail("menus %r" % menu_names)

    # The item list takes the focus; the selection is on the first row.
    contents.queryComponent().grabFocus()
    wait("row 0 selected", lambda: selected_row(contents) == 0)
    key("Down")
    wait("Down to move to row 1", lambda: selected_row(contents) == 1)

    # Ctrl+F opens the program's Find box (not GTK's search); the match is
    # selected by the program, and the next Down goes on from there.
    key("ctrl+f")
    find_box = wait("the Find in Timeline box",
                    lambda: find(app(), lambda o: o.getRoleName() == "dialog"
                                 and o.name == "Find in Timeline"))
    subprocess.run(["xdotool", "type", "--delay", "20", row5_text], check=False)
    key("Return")
    wait("the Find box to close", lambda: find(app(), lambda o: o.name == "Find in Timeline") is None)
    wait("the match selected", lambda: selected_row(contents) == 5)
    key("Down")
    wait("Down to go on from the found row", lambda: selected_row(contents) == 6)
    key("Up")
    wait("Up to come back", lambda: selected_row(contents) == 5)
    print("atspi: window read as a screen reader reads it")


if __name__ == "__main__":
    main()
