"""Prints a window of a running program as a screen reader reads it through
AT-SPI: one line per accessible object, "role|name|states|text", where states
are the letters s (showing), f (focused) and e (enabled), and text is what a
text object holds (line breaks as \\n). Arguments: the program's process id and
the window's name. Exits 1 when the window does not appear within 10 seconds."""
import sys
import time

import pyatspi


def find_window(pid, title):
    desk = pyatspi.Registry.getDesktop(0)
    for i in range(desk.childCount):
        app = desk.getChildAtIndex(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for j in range(app.childCount):
            w = app.getChildAtIndex(j)
            if w is not None and w.name == title:
                return w
    return None


def states(obj):
    s = obj.getState()
    out = ""
    if s.contains(pyatspi.STATE_SHOWING):
        out += "s"
    if s.contains(pyatspi.STATE_FOCUSED):
        out += "f"
    if s.contains(pyatspi.STATE_ENABLED) or s.contains(pyatspi.STATE_SENSITIVE):
        out += "e"
    return out


def text_of(obj):
    try:
        t = obj.queryText()
        return t.getText(0, t.characterCount).replace("\r", "\\r").replace("\n", "\\n")
    except Exception:
        return ""


def dump(obj, depth=0):
    if obj is None or depth > 20:
        return
    try:
        role = obj.getRoleName()
        print("%s|%s|%s|%s" % (role, obj.name, states(obj), text_of(obj)))
        if role in ("table", "tree table", "list", "tree"):
            # The rows of a list are its cells; their names are the lines.
            for i in range(obj.childCount):
                c = obj.getChildAtIndex(i)
                if c is not None and c.getRoleName() in ("table cell", "list item"):
                    print("row|%s||" % c.name)
            return
        for i in range(obj.childCount):
            dump(obj.getChildAtIndex(i), depth + 1)
    except Exception as e:
        print("error|%s||" % e)


def main():
    pid, title = int(sys.argv[1]), sys.argv[2]
    end = time.time() + 10
    window = None
    while window is None and time.time() < end:
        window = find_window(pid, title)
        if window is None:
            time.sleep(0.1)
    if window is None:
        print("no window named %r" % title)
        sys.exit(1)
    dump(window)


if __name__ == "__main__":
    main()
