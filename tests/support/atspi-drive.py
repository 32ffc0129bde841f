#!/usr/bin/env python3
"""Drives brenvox's screens over AT-SPI through their accessible names, as a screen reader user
would. Works on X11 and Wayland alike (the app must expose its tree:
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1).

Usage: atspi-drive.py sign-in ACCOUNT PASSWORD   types into "手機號碼" and "密碼", presses "登入"
       atspi-drive.py toggle NAME                toggles the shown check box NAME"""
import sys
import time

import pyatspi


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def find_app(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def find(app, name, roles):
    for node in walk(app):
        try:
            if node.name == name and node.getRoleName() in roles and node.getState().contains(pyatspi.STATE_SHOWING):
                return node
        except Exception:
            continue
    return None


def sign_in(account, password, deadline):
    fields = None
    while time.monotonic() < deadline:
        app = find_app("brenvox")
        if app is not None:
            fields = (find(app, "手機號碼", ("text", "entry")),
                      find(app, "密碼", ("password text", "text", "entry")),
                      find(app, "登入", ("push button", "button")))
            if all(fields):
                break
        time.sleep(0.2)
    else:
        sys.exit("atspi-drive: no login screen over AT-SPI")
    account_field, password_field, button = fields
    account_field.queryEditableText().setTextContents(account)
    password_field.queryEditableText().setTextContents(password)
    # The button is enabled once both fields hold text.
    while time.monotonic() < deadline and not button.getState().contains(pyatspi.STATE_ENABLED):
        time.sleep(0.1)
    button.queryAction().doAction(0)


def toggle(name, deadline):
    while time.monotonic() < deadline:
        app = find_app("brenvox")
        box = find(app, name, ("check box",)) if app is not None else None
        if box is not None:
            action = box.queryAction()
            names = [action.getName(i) for i in range(action.nActions)]
            action.doAction(names.index("toggle") if "toggle" in names else 0)
            return
        time.sleep(0.2)
    sys.exit("atspi-drive: no check box " + name)


def main():
    deadline = time.monotonic() + 30
    if sys.argv[1] == "sign-in":
        sign_in(sys.argv[2], sys.argv[3], deadline)
    elif sys.argv[1] == "toggle":
        toggle(sys.argv[2], deadline)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
