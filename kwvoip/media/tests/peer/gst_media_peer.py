#!/usr/bin/python3
"""GStreamer as an independent peer of the media engine's tests, on 127.0.0.1.

Each mode prints "READY" once its pipeline plays and one JSON line with what it saw or did
before it exits. Every mode stops by itself: after its buffers are sent, after its input has
been idle for a while, or at the overall time limit (exit code 2).
"""
import argparse
import json
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402


def run(pipeline, limit_s, on_element=None):
    loop = GLib.MainLoop()
    state = {"error": None, "playing": False}

    def on_message(_bus, msg):
        if msg.type == Gst.MessageType.EOS:
            loop.quit()
        elif msg.type == Gst.MessageType.ERROR:
            err, dbg = msg.parse_error()
            state["error"] = f"{err.message} ({dbg})"
            loop.quit()
        elif msg.type == Gst.MessageType.STATE_CHANGED and msg.src == pipeline:
            _old, new, _pending = msg.parse_state_changed()
            if new == Gst.State.PLAYING and not state["playing"]:
                state["playing"] = True
                print("READY", flush=True)
        elif msg.type == Gst.MessageType.ELEMENT and on_element:
            on_element(msg)

    def on_limit():
        state["error"] = "time limit"
        loop.quit()
        return False

    bus = pipeline.get_bus()
    bus.add_signal_watch()
    bus.connect("message", on_message)
    GLib.timeout_add(int(limit_s * 1000), on_limit)
    if pipeline.set_state(Gst.State.PLAYING) == Gst.StateChangeReturn.FAILURE:
        state["error"] = "cannot start the pipeline"
    else:
        loop.run()
    pipeline.set_state(Gst.State.NULL)
    return state["error"]


def idle_eos(pipeline, counter):
    def on_element(msg):
        s = msg.get_structure()
        if s is not None and s.get_name() == "GstUDPSrcTimeout" and counter["buffers"] > 0 and not counter["eos"]:
            counter["eos"] = True
            pipeline.send_event(Gst.Event.new_eos())
    return on_element


def count_buffers(element, counter):
    def probe(_pad, _info):
        counter["buffers"] += 1
        return Gst.PadProbeReturn.OK
    element.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, probe)


def recv_pcmu(a):
    desc = (
        f"udpsrc name=src address=127.0.0.1 port={a.port} timeout={int(a.idle * 1e9)} "
        "caps=\"application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0\" "
        "! rtpjitterbuffer latency=100 ! rtppcmudepay ! mulawdec ! wavenc "
        f"! filesink location={a.wav} async=false"
    )
    pipeline = Gst.parse_launch(desc)
    counter = {"buffers": 0, "eos": False}
    count_buffers(pipeline.get_by_name("src"), counter)
    err = run(pipeline, a.limit, on_element=idle_eos(pipeline, counter))
    print(json.dumps({"error": err, "received": counter["buffers"]}), flush=True)
    return 2 if err else 0


def send_pcmu(a):
    desc = (
        f"audiotestsrc num-buffers={a.count} samplesperbuffer=160 wave=sine freq={a.freq} volume=0.5 "
        "! audio/x-raw,format=S16LE,rate=8000,channels=1 ! mulawenc ! tee name=t "
        "t. ! queue ! rtppcmupay pt=0 min-ptime=20000000 max-ptime=20000000 "
        f"! udpsink host=127.0.0.1 port={a.port} sync=true "
        f"t. ! queue ! filesink location={a.ref}"
    )
    err = run(Gst.parse_launch(desc), a.limit)
    print(json.dumps({"error": err, "sent": a.count}), flush=True)
    return 2 if err else 0


def recv_dtmf(a):
    desc = (
        f"udpsrc name=src address=127.0.0.1 port={a.port} timeout={int(a.idle * 1e9)} "
        f"caps=\"application/x-rtp,media=audio,clock-rate=8000,encoding-name=TELEPHONE-EVENT,payload={a.pt}\" "
        "! rtpdtmfdepay ! fakesink sync=false async=false"
    )
    pipeline = Gst.parse_launch(desc)
    counter = {"buffers": 0, "eos": False}
    count_buffers(pipeline.get_by_name("src"), counter)

    # The stream also carries the media packets: only the event payload type goes on.
    def only_events(_pad, info):
        buf = info.get_buffer()
        ok, m = buf.map(Gst.MapFlags.READ)
        if not ok:
            return Gst.PadProbeReturn.DROP
        pt = m.data[1] & 0x7F if m.size >= 12 else -1
        buf.unmap(m)
        return Gst.PadProbeReturn.OK if pt == a.pt else Gst.PadProbeReturn.DROP

    pipeline.get_by_name("src").get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, only_events)
    digits = []
    idle = idle_eos(pipeline, counter)

    def on_element(msg):
        s = msg.get_structure()
        if s is not None and s.get_name() == "dtmf-event" and (not s.has_field("start") or s.get_value("start")):
            digits.append(s.get_value("number"))
        idle(msg)

    err = run(pipeline, a.limit, on_element=on_element)
    print(json.dumps({"error": err, "received": counter["buffers"], "digits": digits}), flush=True)
    return 2 if err else 0


def main():
    Gst.init(None)
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["recv-pcmu", "send-pcmu", "recv-dtmf"])
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--count", type=int, default=100)
    p.add_argument("--freq", type=int, default=440)
    p.add_argument("--ref", default="/dev/null")
    p.add_argument("--wav", default="/dev/null")
    p.add_argument("--pt", type=int, default=101)
    p.add_argument("--idle", type=float, default=1.0)
    p.add_argument("--limit", type=float, default=30.0)
    a = p.parse_args()
    modes = {"recv-pcmu": recv_pcmu, "send-pcmu": send_pcmu, "recv-dtmf": recv_dtmf}
    sys.exit(modes[a.mode](a))


if __name__ == "__main__":
    main()
