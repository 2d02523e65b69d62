#!/usr/bin/python3
"""GStreamer as an independent RTP peer for the RTP stack's interop tests.

Each mode builds one pipeline on 127.0.0.1, prints "READY" once it plays, and prints one JSON
line with what it saw or did before it exits. Every mode stops by itself: after its packets are
sent, after its input has been idle for a while, or at the overall time limit (exit code 2).
"""
import argparse
import json
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402

try:  # RTCP validation (gir1.2-gst-plugins-base-1.0); only the rtcp mode needs it
    gi.require_version("GstRtp", "1.0")
    from gi.repository import Gio, GstRtp  # noqa: E402
except (ImportError, ValueError):
    GstRtp = None


def run(pipeline, limit_s, on_element=None, on_playing=None):
    loop = GLib.MainLoop()
    state = {"error": None, "playing": False}

    def on_message(_bus, msg):
        if msg.type == Gst.MessageType.EOS:
            loop.quit()
        elif msg.type == Gst.MessageType.ERROR:
            err, dbg = msg.parse_error()
            state["error"] = f"{err.message} ({dbg})"
            loop.quit()
        elif msg.type == Gst.MessageType.STATE_CHANGED and msg.src.get_name() == pipeline.get_name():
            _old, new, _pending = msg.parse_state_changed()
            if new == Gst.State.PLAYING and not state["playing"]:
                state["playing"] = True
                print("READY", flush=True)
                if on_playing:
                    on_playing()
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


def counting_probe(element, counter):
    def probe(_pad, _info):
        counter["buffers"] += 1
        return Gst.PadProbeReturn.OK

    element.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, probe)


def eos_when_idle(pipeline, counter):
    def on_element(msg):
        s = msg.get_structure()
        if s is not None and s.get_name() == "GstUDPSrcTimeout" and counter["buffers"] > 0 and not counter["eos"]:
            counter["eos"] = True
            pipeline.send_event(Gst.Event.new_eos())

    return on_element


def send_pcmu(a):
    desc = (
        f"audiotestsrc num-buffers={a.count} samplesperbuffer=160 wave=sine freq=440 "
        "! audio/x-raw,format=S16LE,rate=8000,channels=1 ! mulawenc ! tee name=t "
        f"t. ! queue ! rtppcmupay pt=0 min-ptime=20000000 max-ptime=20000000 "
        f"! udpsink host=127.0.0.1 port={a.port} sync={str(a.sync).lower()} "
        f"t. ! queue ! filesink location={a.ref}"
    )
    err = run(Gst.parse_launch(desc), a.limit)
    print(json.dumps({"error": err, "sent": a.count}), flush=True)
    return 2 if err else 0


def recv_pcmu(a):
    idle_ns = int(a.idle * 1e9)
    desc = (
        f"udpsrc name=src address=127.0.0.1 port={a.port} timeout={idle_ns} "
        "caps=\"application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0\" "
        "! rtpjitterbuffer name=jb latency=200 ! rtppcmudepay ! mulawdec ! wavenc "
        f"! filesink location={a.wav} async=false"
    )
    pipeline = Gst.parse_launch(desc)
    counter = {"buffers": 0, "eos": False}
    counting_probe(pipeline.get_by_name("src"), counter)
    stats = {}

    def on_element(msg):
        eos_when_idle(pipeline, counter)(msg)
        if counter["eos"] and not stats:
            st = pipeline.get_by_name("jb").get_property("stats")
            for key in ("num-pushed", "num-lost", "num-late", "num-duplicates"):
                stats[key] = st.get_value(key)

    err = run(pipeline, a.limit, on_element=on_element)
    print(json.dumps({"error": err, "received": counter["buffers"], "jitterbuffer": stats}), flush=True)
    return 2 if err else 0


def send_dtmf(a):
    desc = (
        f"rtpdtmfsrc name=src pt={a.pt} ssrc=305419896 ! "
        f"udpsink host=127.0.0.1 port={a.port} sync=true async=false"
    )
    pipeline = Gst.parse_launch(desc)
    digits = [int(d) for d in a.digits]

    def dtmf(number, start):
        fields = f"dtmf-event, type=(int)1, number=(int){number}, volume=(int)25, start=(boolean){str(start).lower()}"
        st = Gst.Structure.from_string(fields)[0]
        pipeline.send_event(Gst.Event.new_custom(Gst.EventType.CUSTOM_UPSTREAM, st))

    def schedule():
        t = 200
        for d in digits:
            GLib.timeout_add(t, lambda d=d: (dtmf(d, True), False)[1])
            GLib.timeout_add(t + 160, lambda d=d: (dtmf(d, False), False)[1])
            t += 400
        GLib.timeout_add(t + 300, lambda: (pipeline.send_event(Gst.Event.new_eos()), False)[1])

    err = run(pipeline, a.limit, on_playing=schedule)
    print(json.dumps({"error": err, "sent": a.digits}), flush=True)
    return 2 if err else 0


def recv_dtmf(a):
    idle_ns = int(a.idle * 1e9)
    desc = (
        f"udpsrc name=src address=127.0.0.1 port={a.port} timeout={idle_ns} "
        f"caps=\"application/x-rtp,media=audio,clock-rate=8000,encoding-name=TELEPHONE-EVENT,payload={a.pt}\" "
        "! rtpdtmfdepay ! fakesink sync=false async=false"
    )
    pipeline = Gst.parse_launch(desc)
    counter = {"buffers": 0, "eos": False}
    counting_probe(pipeline.get_by_name("src"), counter)
    digits = []
    idle = eos_when_idle(pipeline, counter)

    def on_element(msg):
        s = msg.get_structure()
        if s is not None and s.get_name() == "dtmf-event":
            digits.append(s.get_value("number"))
        idle(msg)

    err = run(pipeline, a.limit, on_element=on_element)
    print(json.dumps({"error": err, "received": counter["buffers"], "digits": digits}), flush=True)
    return 2 if err else 0


def rtcp_types(data):
    """The packet types of a compound, walking the length fields; None when they do not add up."""
    types, off = [], 0
    while off + 4 <= len(data):
        types.append(data[off + 1])
        off += (((data[off + 2] << 8) | data[off + 3]) + 1) * 4
    return types if off == len(data) else None


def rtcp_pcmu(a):
    """rtpbin with PCMU both ways and a short RTCP interval, symmetric ports (one socket for
    receiving and sending each of RTP and RTCP). Every RTCP datagram that arrives is checked
    with GstRtp's validation and reported in hex; at the end the session's statistics are
    reported, then the sender stops, which makes rtpbin send its BYE."""
    if GstRtp is None:
        print(json.dumps({"error": "GstRtp introspection data missing"}), flush=True)
        return 2

    def sock(port):
        s = Gio.Socket.new(Gio.SocketFamily.IPV4, Gio.SocketType.DATAGRAM, Gio.SocketProtocol.UDP)
        s.bind(Gio.InetSocketAddress.new_from_string("127.0.0.1", port), True)
        return s

    rtp_sock, rtcp_sock = sock(a.port), sock(a.port + 1)
    desc = (
        "rtpbin name=rb "
        "audiotestsrc name=asrc is-live=true samplesperbuffer=160 wave=sine freq=440 "
        "! audio/x-raw,format=S16LE,rate=8000,channels=1 ! mulawenc "
        f"! rtppcmupay pt=0 ssrc={a.ssrc} min-ptime=20000000 max-ptime=20000000 ! rb.send_rtp_sink_0 "
        f"rb.send_rtp_src_0 ! udpsink name=rtpout host=127.0.0.1 port={a.peer_port} sync=false async=false "
        f"rb.send_rtcp_src_0 ! udpsink name=rtcpout host=127.0.0.1 port={a.peer_port + 1} sync=false async=false "
        'udpsrc name=rtpin caps="application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0" '
        "! rb.recv_rtp_sink_0 "
        'udpsrc name=rtcpin caps="application/x-rtcp" ! rb.recv_rtcp_sink_0 '
    )
    pipeline = Gst.parse_launch(desc)
    for name, s in (("rtpin", rtp_sock), ("rtpout", rtp_sock), ("rtcpin", rtcp_sock), ("rtcpout", rtcp_sock)):
        el = pipeline.get_by_name(name)
        el.set_property("socket", s)
        el.set_property("close-socket", False)
    rb = pipeline.get_by_name("rb")
    session = rb.emit("get-internal-session", 0)
    session.set_property("rtcp-min-interval", int(a.rtcp_interval * 1e9))

    def on_pad(_rb, pad):
        if pad.get_name().startswith("recv_rtp_src_"):
            sink = Gst.parse_bin_from_description("rtppcmudepay ! fakesink sync=false async=false", True)
            pipeline.add(sink)
            sink.sync_state_with_parent()
            pad.link(sink.get_static_pad("sink"))

    rb.connect("pad-added", on_pad)
    received = []

    def probe(_pad, info):
        buf = info.get_buffer()
        data = buf.extract_dup(0, buf.get_size())
        received.append({
            "hex": data.hex(),
            "valid": bool(GstRtp.RTCPBuffer.validate(buf)),
            "reduced": bool(GstRtp.RTCPBuffer.validate_reduced(buf)),
            "types": rtcp_types(data),
        })
        return Gst.PadProbeReturn.OK

    pipeline.get_by_name("rtcpin").get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, probe)
    result = {"sources": [], "gst_ssrc": a.ssrc}
    keys = ("ssrc", "internal", "is-sender", "validated", "received-bye", "have-sr", "sr-packet-count",
            "sr-octet-count", "have-rb", "rb-ssrc", "rb-fractionlost", "rb-packetslost", "rb-exthighestseq",
            "rb-jitter", "packets-received", "packets-sent")

    def collect():
        st = session.get_property("stats")
        for src in st.get_value("source-stats"):
            item = {}
            for k in keys:
                if src.has_field(k):
                    v = src.get_value(k)
                    item[k] = v if isinstance(v, (bool, int, float, str)) else str(v)
            result["sources"].append(item)
        pipeline.get_by_name("asrc").send_event(Gst.Event.new_eos())  # rtpbin says BYE
        GLib.timeout_add(int(a.bye_wait * 1000), lambda: (pipeline.send_event(Gst.Event.new_eos()), False)[1])
        return False

    def on_playing():
        GLib.timeout_add(int(a.duration * 1000), collect)

    err = run(pipeline, a.limit, on_playing=on_playing)
    if err == "time limit" and result["sources"]:
        err = None  # the receive branch never ends by itself: stopping at the limit is the plan
    result["error"] = err
    result["rtcp_in"] = received
    print(json.dumps(result), flush=True)
    return 2 if err else 0


def main():
    Gst.init(None)
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["send-pcmu", "recv-pcmu", "send-dtmf", "recv-dtmf", "rtcp-pcmu"])
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--count", type=int, default=100)
    p.add_argument("--ref", default="/dev/null")
    p.add_argument("--wav", default="/dev/null")
    p.add_argument("--digits", default="")
    p.add_argument("--pt", type=int, default=101)
    p.add_argument("--idle", type=float, default=0.5)
    p.add_argument("--limit", type=float, default=20.0)
    p.add_argument("--sync", action="store_true")
    p.add_argument("--peer-port", type=int, default=0)
    p.add_argument("--ssrc", type=int, default=0x5EED0001)
    p.add_argument("--duration", type=float, default=5.0)
    p.add_argument("--bye-wait", type=float, default=2.0)
    p.add_argument("--rtcp-interval", type=float, default=0.5)
    a = p.parse_args()
    modes = {"send-pcmu": send_pcmu, "recv-pcmu": recv_pcmu, "send-dtmf": send_dtmf, "recv-dtmf": recv_dtmf,
             "rtcp-pcmu": rtcp_pcmu}
    sys.exit(modes[a.mode](a))


if __name__ == "__main__":
    main()
