"""Reads the timelines of another instance in Vantry's main window through AT-SPI:
for each (timeline name, text) pair given as arguments, moves to the timeline's
row in the Timelines list by keyboard and waits for the Contents list to show a
line with the text."""
import sys

from atspi_main_window import fail, item_list, key, rows, selected_row, wait


def main():
    pairs = list(zip(sys.argv[1::2], sys.argv[2::2]))
    timelines = wait("the Timelines list", lambda: item_list("Timelines"))
    contents = wait("the Contents list", lambda: item_list("Contents"))
    for name, text in pairs:
        names = wait("the row " + name, lambda: rows(timelines) if name in rows(timelines) else None)
        target = names.index(name)
        timelines.queryComponent().grabFocus()
        current = wait("a selected timeline", lambda: selected_row(timelines) is not None and
                       selected_row(timelines) + 1)
        for _ in range(abs(target - (current - 1))):
            key("Down" if target > current - 1 else "Up")
        wait("the row %s selected" % name, lambda: selected_row(timelines) == target)
        wait("a line with %r in %s" % (text, name),
             lambda: any(text in line for line in rows(contents)), seconds=15)
    print("atspi: remote timelines read")


if __name__ == "__main__":
    main()
