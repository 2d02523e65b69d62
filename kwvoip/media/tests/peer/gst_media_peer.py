#!/usr/bin/python3
"""GStreamer as an independent peer of the media engine's tests, on 127.0.0.1.

Each mode prints "READY" once its pipeline plays and one JSON line with what it saw or did
before it exits. Every mode stops by itself: after its buffers are sent, after its input has
been idle for a while, or at the overall time limit (exit code 2).
"""
import argparse
import json
import os
import sys

# The RTP stack's GStreamer peer runs the pipelines the same way.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "rtp", "tests", "peer"))

from gst_peer import Gst, run  # noqa: E402
from gst_peer import counting_probe as count_buffers  # noqa: E402
from gst_peer import eos_when_idle as idle_eos  # noqa: E402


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
