#!/usr/bin/env python3
"""Signs brenvox in through its login screen over AT-SPI, as a screen reader user would: types
the account and password into the fields named "手機號碼" and "密碼" and presses "登入".
Works on X11 and Wayland alike (the app must expose its tree: QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1).

Usage: atspi-sign-in.py ACCOUNT PASSWORD [TIMEOUT_SECONDS]"""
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


def main():
    account, password = sys.argv[1], sys.argv[2]
    deadline = time.monotonic() + (float(sys.argv[3]) if len(sys.argv) > 3 else 30)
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
        sys.exit("atspi-sign-in: no login screen over AT-SPI")
    account_field, password_field, button = fields
    account_field.queryEditableText().setTextContents(account)
    password_field.queryEditableText().setTextContents(password)
    # The button is enabled once both fields hold text.
    while time.monotonic() < deadline and not button.getState().contains(pyatspi.STATE_ENABLED):
        time.sleep(0.1)
    button.queryAction().doAction(0)


if __name__ == "__main__":
    main()
