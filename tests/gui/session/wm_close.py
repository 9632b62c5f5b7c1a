#!/usr/bin/python3
"""Plays a window manager's close button for one program's window on an X server.

Waits until the program (by process id) has a viewable top-level window that accepts
WM_DELETE_WINDOW, waits the given delay and sends the close request as a window manager does:
a WM_PROTOCOLS client message to the largest such window, the main window. It waits until the
server has taken the request before it disconnects: a request still unread when its sender
disconnects may be dropped by the server. With --key, that key is pressed (XTest) half-way
through the delay, as a user would.

Prints on standard output, each time a CLOCK_MONOTONIC time in seconds: "mapped <t>" when the
window became viewable, then "sent <t> windows <n>" with the number of the program's viewable
windows at that moment. Exits 1 with a message when no such window appears in time.

    wm_close.py --display :91 --pid 1234 --delay 0.7 [--key t] [--timeout 30]

Needs python3-xlib (Debian package).
"""

import argparse
import sys
import time

from Xlib import X, XK, display, error, protocol
from Xlib.ext import xtest


def viewable_windows(dpy, pid, net_wm_pid, wm_protocols, wm_delete):
    """Top-level windows of the process that are mapped and take the close request."""
    found = []
    for window in dpy.screen().root.query_tree().children:
        try:
            attrs = window.get_attributes()
            if attrs.map_state != X.IsViewable or attrs.override_redirect:
                continue
            owner = window.get_full_property(net_wm_pid, X.AnyPropertyType)
            if owner is None or pid not in owner.value:
                continue
            protocols = window.get_full_property(wm_protocols, X.AnyPropertyType)
            if protocols is None or wm_delete not in protocols.value:
                continue
            geometry = window.get_geometry()
            found.append((geometry.width * geometry.height, window))
        except error.XError:
            continue  # gone meanwhile
    return [w for _, w in sorted(found, key=lambda item: item[0], reverse=True)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--display", required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--delay", type=float, required=True)
    parser.add_argument("--key", default=None)
    parser.add_argument("--timeout", type=float, default=30.0)
    args = parser.parse_args()

    dpy = display.Display(args.display)
    net_wm_pid = dpy.intern_atom("_NET_WM_PID")
    wm_protocols = dpy.intern_atom("WM_PROTOCOLS")
    wm_delete = dpy.intern_atom("WM_DELETE_WINDOW")

    deadline = time.monotonic() + args.timeout
    windows = []
    while not windows:
        windows = viewable_windows(dpy, args.pid, net_wm_pid, wm_protocols, wm_delete)
        if windows:
            break
        if time.monotonic() > deadline:
            print(f"no viewable window of process {args.pid} within {args.timeout} s",
                  file=sys.stderr)
            return 1
        time.sleep(0.01)
    mapped = time.monotonic()
    print(f"mapped {mapped:.6f}", flush=True)

    if args.key:
        time.sleep(max(0.0, mapped + args.delay / 2 - time.monotonic()))
        code = dpy.keysym_to_keycode(XK.string_to_keysym(args.key))
        xtest.fake_input(dpy, X.KeyPress, code)
        xtest.fake_input(dpy, X.KeyRelease, code)
        dpy.sync()
    time.sleep(max(0.0, mapped + args.delay - time.monotonic()))
    # The largest one is the main window; the message is what a window manager sends.
    window = windows[0]
    shown = len(viewable_windows(dpy, args.pid, net_wm_pid, wm_protocols, wm_delete))
    message = protocol.event.ClientMessage(
        window=window, client_type=wm_protocols, data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(message, event_mask=X.NoEventMask)
    dpy.sync()  # the server has taken the request when this returns
    print(f"sent {time.monotonic():.6f} windows {shown}", flush=True)
    dpy.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
