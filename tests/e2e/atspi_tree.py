#!/usr/bin/python3
"""Prints what a screen reader reads of one process's window, from the bus.

atspi_tree.py PID prints one JSON object: the application's name and role,
and its accessibles in the order a reader walks them, each with its depth,
role, name, description, states, attributes and text.

atspi_tree.py --events SECONDS prints "listening", then for SECONDS one JSON
line for each event a reader speaks from: an accessible taking the focus, and
an element added to a live region, with the region's politeness and the text a
reader reads out for it (the whole region's if the region is atomic, as an
alert is, else the element's). The page's events come from the engine's web
process, so the bus is meant to hold this client alone.

Finds the bus as the client does (DBUS_SESSION_BUS_ADDRESS).
"""

import json
import sys

import pyatspi

# Deeper than this the page has nothing; the bound keeps a cycle from
# running forever.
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


EVENTS = ('object:state-changed:focused', 'object:children-changed:add')


def spoken(event):
    source = event.source
    if source is None:
        return None
    if str(event.type) == 'object:state-changed:focused':
        if not event.detail1:
            return None  # the focus leaving
        return {'type': str(event.type), 'id': attributes(source).get('id'),
                'role': source.getRoleName()}
    region = attributes(source)
    # Outside a live region an addition is the page changing, not read out.
    if region.get('container-live') not in ('polite', 'assertive'):
        return None
    atomic = region.get('container-atomic') == 'true'
    return {'type': str(event.type), 'id': region.get('id'),
            'role': source.getRoleName(), 'live': region['container-live'],
            'text': text_of(source if atomic else event.any_data)}


def listen(seconds):
    from gi.repository import GLib

    def on_event(event):
        try:
            heard = spoken(event)
        except Exception:
            return  # gone before it could be read: no reader would speak it
        if heard is not None:
            print(json.dumps(heard, ensure_ascii=False), flush=True)

    pyatspi.Registry.registerEventListener(on_event, *EVENTS)
    GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
    GLib.idle_add(lambda: print('listening', flush=True) and False)
    pyatspi.Registry.start()
    return 0


def main():
    if sys.argv[1] == '--events':
        return listen(float(sys.argv[2]))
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
