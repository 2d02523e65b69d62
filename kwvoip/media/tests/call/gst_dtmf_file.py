#!/usr/bin/python3
"""GStreamer's dtmfdetect run over a WAV file: prints one JSON line with the digits it heard."""
import json
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402


def main():
    Gst.init(None)
    wav = sys.argv[1]
    desc = (
        f"filesrc location={wav} ! wavparse ! audioconvert ! audioresample "
        "! audio/x-raw,format=S16LE,rate=8000,channels=1 ! dtmfdetect ! fakesink sync=false"
    )
    pipeline = Gst.parse_launch(desc)
    loop = GLib.MainLoop()
    digits = []
    state = {"error": None}

    def on_message(_bus, msg):
        if msg.type == Gst.MessageType.EOS:
            loop.quit()
        elif msg.type == Gst.MessageType.ERROR:
            err, dbg = msg.parse_error()
            state["error"] = f"{err.message} ({dbg})"
            loop.quit()
        elif msg.type == Gst.MessageType.ELEMENT:
            s = msg.get_structure()
            if s is not None and s.get_name() == "dtmf-event" and (not s.has_field("start") or s.get_value("start")):
                digits.append(s.get_value("number"))

    def on_limit():
        state["error"] = "time limit"
        loop.quit()
        return False

    bus = pipeline.get_bus()
    bus.add_signal_watch()
    bus.connect("message", on_message)
    GLib.timeout_add(30000, on_limit)
    pipeline.set_state(Gst.State.PLAYING)
    loop.run()
    pipeline.set_state(Gst.State.NULL)
    print(json.dumps({"error": state["error"], "digits": digits}), flush=True)
    sys.exit(2 if state["error"] else 0)


if __name__ == "__main__":
    main()
