"""Reads Vantry's viewers through AT-SPI as a screen reader does and works them
through their buttons. Argument "profile": the User Profile picker, then the
user viewer of the user taken there (bob, followed both ways), its profile image in the image viewer, and the AI button
(no service chosen); "followers": the followers list with its rows."""
import sys

import pyatspi

from atspi_main_window import app, fail, find, wait


def window(name):
    return find(app(), lambda o: o.getRoleName() in ("dialog", "frame") and o.name == name)


def child(root, role, name):
    return find(root, lambda o: o.getRoleName() == role and o.name == name)


def text(obj):
    t = obj.queryText()
    return t.getText(0, t.characterCount)


def showing(obj):
    return obj.getState().contains(pyatspi.STATE_SHOWING)


def press(root, name):
    button = wait("the %s button" % name, lambda: child(root, "push button", name))
    button.queryAction().doAction(0)


def profile():
    picker = wait("the User Profile picker", lambda: window("User Profile"))
    press(picker, "OK")
    viewer = wait("bob's profile", lambda: window("bob's profile"))
    info = wait("the User Info field", lambda: child(viewer, "text", "User Info"))
    wait("the relation in the profile", lambda: "You follow each other" in text(info))
    if "Username: @bob" not in text(info):
        fail("profile reads %r" % text(info))
    users = find(viewer, lambda o: o.name == "Users" and o.getRoleName() in ("table", "list"))
    if users is not None and showing(users):
        fail("the list is shown for one user")
    for name in ("Follow", "Unfollow", "Show Boosts", "Hide Boosts", "View Profile Image", "Close"):
        if child(viewer, "push button", name) is None:
            fail("no %s button" % name)

    press(viewer, "View Profile Image")
    images = wait("the Image Viewer window", lambda: window("Image Viewer"))
    wait("the counter", lambda: child(images, "label", "Image 1 of 1"))
    for name in ("Previous", "Next"):
        if child(images, "push button", name) is not None:
            fail("a %s button with one image" % name)
    wait("the picture", lambda: find(images, lambda o: o.getRoleName() in ("icon", "image")
                                     and o.name == "Profile image"))
    description = child(images, "text", "Image description")
    if text(description) != "Profile image":
        fail("description reads %r" % text(description))
    press(images, "Get AI Description")
    wait("the AI answer", lambda: text(description)
         == "Error: AI image description is disabled. Enable it in Options > AI.")
    press(images, "Close")
    wait("the Image Viewer to close", lambda: window("Image Viewer") is None)
    press(viewer, "Close")
    wait("bob's profile to close", lambda: window("bob's profile") is None)
    print("atspi: user viewer and image viewer read and worked")


def followers():
    viewer = wait("the Followers window", lambda: window("Followers"))
    users = wait("the Users list", lambda: find(viewer, lambda o: o.name == "Users"
                                                  and o.getRoleName() in ("table", "list")))
    rows = wait("three rows", lambda: [users.getChildAtIndex(i).name for i in range(users.childCount)
                                       if users.getChildAtIndex(i).getRoleName()
                                       in ("table cell", "list item")] or None)
    if len(rows) != 3 or not rows[0].startswith("Follower 1 (@follower1)"):
        fail("rows %r" % rows)
    press(viewer, "Close")
    wait("the Followers window to close", lambda: window("Followers") is None)
    print("atspi: followers listed")


if __name__ == "__main__":
    {"profile": profile, "followers": followers}[sys.argv[1]]()
