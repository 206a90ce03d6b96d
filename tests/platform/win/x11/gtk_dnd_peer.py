#!/usr/bin/python3
# A GTK 3 program for the drag-and-drop tests: a window that takes drops
# ("target") or starts a drag of file URIs ("source"), writing what happens
# to a log, one line per event.
#
#   gtk_dnd_peer.py target X Y LOG DATA      takes image/png, text/uri-list;
#                                            the dropped bytes go to DATA
#   gtk_dnd_peer.py source X Y LOG URI...    drags the URIs (copy or move)
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

mode, x, y, log_name = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
log = open(log_name, "w", buffering=1)


def note(line):
    log.write(line + "\n")


def action_name(action):
    for name, flag in (("copy", Gdk.DragAction.COPY), ("move", Gdk.DragAction.MOVE), ("link", Gdk.DragAction.LINK)):
        if action & flag:
            return name
    return "none"


win = Gtk.Window(type=Gtk.WindowType.TOPLEVEL)
win.set_decorated(False)
win.move(x, y)
win.set_default_size(200, 150)
box = Gtk.EventBox()
box.set_size_request(200, 150)
win.add(box)

if mode == "target":
    data_name = sys.argv[5]
    box.drag_dest_set(
        Gtk.DestDefaults.ALL,
        [Gtk.TargetEntry.new("image/png", 0, 1), Gtk.TargetEntry.new("text/uri-list", 0, 2)],
        Gdk.DragAction.COPY | Gdk.DragAction.MOVE,
    )

    def received(widget, context, px, py, data, info, time):
        raw = data.get_data() or b""
        with open(data_name, "wb") as f:
            f.write(raw)
        note("drop %s %s %d" % (data.get_target().name(), action_name(context.get_selected_action()), len(raw)))

    def motion(widget, context, px, py, time):
        note("motion %d %d" % (px, py))
        return False

    box.connect("drag-data-received", received)
    box.connect("drag-motion", motion)
    box.connect("drag-leave", lambda *a: note("leave"))
else:
    uris = sys.argv[5:]
    box.drag_source_set(
        Gdk.ModifierType.BUTTON1_MASK,
        [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
        Gdk.DragAction.COPY | Gdk.DragAction.MOVE,
    )

    def get(widget, context, data, info, time):
        data.set_uris(uris)
        note("get")

    box.connect("drag-data-get", get)
    box.connect("drag-begin", lambda *a: note("begin"))
    box.connect("drag-end", lambda *a: note("end"))
    box.connect("drag-failed", lambda w, c, r: note("failed %d" % int(r)) or False)

win.connect("map-event", lambda *a: note("ready"))
win.connect("destroy", Gtk.main_quit)
win.show_all()
GLib.timeout_add_seconds(60, Gtk.main_quit)
Gtk.main()
