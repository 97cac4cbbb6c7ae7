"""Reads Vantry's item context menu and search dialog through AT-SPI as a screen
reader does. Argument "menu": Shift+F10 and the context-menu key in the item
list pop up a menu of the newest post (by bob, followed, boosts shown), which
Escape closes. Argument "search": Ctrl+/ opens the Search dialog, "cats" and
Return run the search and close it. Argument "search_timeline": the Timelines
list holds the "cats Search" timeline."""
import subprocess
import sys

import pyatspi

from atspi_main_window import app, fail, find, item_list, key, rows, selected_row, wait


def popup_menu():
    def walk(obj, depth=0):
        if obj is None or depth > 12:
            return None
        role = obj.getRoleName()
        if role == "menu bar":
            return None
        if role == "menu" and obj.getState().contains(pyatspi.STATE_SHOWING) and any(
                obj.getChildAtIndex(i).getRoleName() == "menu item" for i in range(obj.childCount)):
            return obj
        for i in range(obj.childCount):
            hit = walk(obj.getChildAtIndex(i), depth + 1)
            if hit is not None:
                return hit
        return None
    return walk(app())


def entries(menu):
    out = []
    for i in range(menu.childCount):
        c = menu.getChildAtIndex(i)
        out.append("-" if c.getRoleName() == "separator" else c.name)
    return out


def menu():
    contents = wait("the Contents list", lambda: item_list("Contents"))
    wait("item rows", lambda: rows(contents) or None)
    contents.queryComponent().grabFocus()
    wait("row 0 selected", lambda: selected_row(contents) == 0)
    for keys in ("shift+F10", "Menu"):
        key(keys)
        m = wait("the context menu after " + keys, popup_menu)
        got = entries(m)
        if got[:3] != ["View post", "Reply", "Boost"]:
            fail("menu starts %r" % got[:6])
        for label in ("Unfollow", "Hide boosts", "Mute user", "Block user", "Bookmark", "Delete"):
            if label not in got:
                fail("no %r in %r" % (label, got))
        key("Escape")
        wait("the menu to close", lambda: popup_menu() is None)
    print("atspi: context menu read by Shift+F10 and the menu key")


def search():
    contents = wait("the Contents list", lambda: item_list("Contents"))
    contents.queryComponent().grabFocus()
    key("ctrl+slash")
    dialog = wait("the Search dialog", lambda: find(app(), lambda o: o.getRoleName() == "dialog"
                                                     and o.name == "Search"))
    field = wait("the Search text field", lambda: find(dialog, lambda o: o.getRoleName() == "text"
                                                        and o.name == "Search text"))
    if not field.getState().contains(pyatspi.STATE_FOCUSED):
        wait("the field to have the focus",
             lambda: field.getState().contains(pyatspi.STATE_FOCUSED))
    for name in ("Search", "Cancel"):
        if find(dialog, lambda o: o.getRoleName() == "push button" and o.name == name) is None:
            fail("no %s button" % name)
    subprocess.run(["xdotool", "type", "--delay", "20", "cats"], check=False)
    key("Return")
    wait("the Search dialog to close", lambda: find(app(), lambda o: o.getRoleName() == "dialog"
                                                     and o.name == "Search") is None)
    print("atspi: search dialog read and sent")


def search_timeline():
    timelines = wait("the Timelines list", lambda: item_list("Timelines"))
    wait("the cats Search timeline", lambda: "cats Search" in rows(timelines))
    print("atspi: the search opened the cats Search timeline")


if __name__ == "__main__":
    {"menu": menu, "search": search, "search_timeline": search_timeline}[sys.argv[1]]()
