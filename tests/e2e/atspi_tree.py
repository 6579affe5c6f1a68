#!/usr/bin/python3
"""Prints what a screen reader reads of one process's window, from the accessibility bus.

Usage: atspi_tree.py PID. Prints one JSON object: the application's name and role, and its
accessibles in the order a reader walks them, each with its depth, role, name, description,
states, attributes and text. Finds the bus as the client does (DBUS_SESSION_BUS_ADDRESS).
"""

import json
import sys

import pyatspi

# Deeper than this the page has nothing; a bound keeps a cycle from running forever.
MAX_DEPTH = 40


def attributes(acc):
    try:
        pairs = acc.getAttributes() or []
    except Exception:
        return {}
    return dict(pair.split(':', 1) for pair in pairs if ':' in pair)


def text_of(acc):
    try:
        text = acc.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, -1)


def states(acc):
    return sorted(pyatspi.stateToString(s) for s in acc.getState().getStates())


def walk(acc, depth, out):
    out.append({
        'depth': depth,
        'role': acc.getRoleName(),
        'name': acc.name,
        'description': acc.description,
        'states': states(acc),
        'attributes': attributes(acc),
        'text': text_of(acc),
    })
    if depth >= MAX_DEPTH:
        return
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out)


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.get_process_id() == pid:
            tree = []
            for i in range(app.childCount):
                walk(app.getChildAtIndex(i), 0, tree)
            json.dump({'name': app.name, 'role': app.getRoleName(),
                       'toolkit': app.get_toolkit_name(), 'tree': tree},
                      sys.stdout, ensure_ascii=False)
            return 0
    print(f'no application of process {pid} on the accessibility bus',
          file=sys.stderr)
    return 1


if __name__ == '__main__':
    sys.exit(main())
