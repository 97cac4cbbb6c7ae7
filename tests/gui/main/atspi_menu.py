"""Reads the pop-up menu of a running program as a screen reader does through
AT-SPI, then activates one of its items. Prints "menu|<role>" for the menu and
one line per child: "item|<name>" or "separator". Arguments: the program's
process id and the name of the item to activate ("" for none). Exits 1 when no
menu shows within 10 seconds."""
import sys
import time

import pyatspi


def find_menu(obj, depth=0):
    if obj is None or depth > 12:
        return None
    try:
        role = obj.getRoleName()
        if role == "menu bar":
            return None  # the window's own menus, not a pop-up
        if role in ("menu", "popup menu") and obj.getState().contains(pyatspi.STATE_SHOWING):
            if any(c is not None and c.getRoleName() == "menu item"
                   for c in (obj.getChildAtIndex(i) for i in range(obj.childCount))):
                return obj
        for i in range(obj.childCount):
            found = find_menu(obj.getChildAtIndex(i), depth + 1)
            if found is not None:
                return found
    except Exception:
        return None
    return None


def our_app(pid):
    desk = pyatspi.Registry.getDesktop(0)
    for i in range(desk.childCount):
        app = desk.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def main():
    pid, choose = int(sys.argv[1]), sys.argv[2]
    end = time.time() + 10
    menu = None
    while menu is None and time.time() < end:
        app = our_app(pid)
        menu = find_menu(app) if app is not None else None
        if menu is None:
            time.sleep(0.1)
    if menu is None:
        print("no menu")
        sys.exit(1)
    print("menu|%s" % menu.getRoleName())
    target = None
    for i in range(menu.childCount):
        c = menu.getChildAtIndex(i)
        if c is None:
            continue
        if c.getRoleName() == "separator":
            print("separator")
        else:
            print("item|%s" % c.name)
            if c.name == choose:
                target = c
    sys.stdout.flush()
    if target is not None:
        target.queryAction().doAction(0)


if __name__ == "__main__":
    main()
