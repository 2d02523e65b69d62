#!/usr/bin/python3
"""GStreamer as an independent opus and speex peer, and a DTMF detector, for the codec tests.

Same conventions as gst_media_peer.py: "READY" once the pipeline plays, then one JSON line;
every mode stops by itself (idle input, end of its buffers, or the time limit with exit code 2).
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gst_media_peer import Gst, count_buffers, idle_eos, run  # noqa: E402


def recv(a, caps, chain):
    desc = (
        f"udpsrc name=src address=127.0.0.1 port={a.port} timeout={int(a.idle * 1e9)} caps=\"{caps}\" "
        f"! {chain} ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate={a.rate},channels=1 "
        f"! wavenc ! filesink location={a.wav} async=false"
    )
    pipeline = Gst.parse_launch(desc)
    counter = {"buffers": 0, "eos": False}
    count_buffers(pipeline.get_by_name("src"), counter)
    err = run(pipeline, a.limit, on_element=idle_eos(pipeline, counter))
    print(json.dumps({"error": err, "received": counter["buffers"]}), flush=True)
    return 2 if err else 0


def recv_opus(a):
    # Opus over RTP always names a 48 kHz clock; our opus/16000 stamps run slower, so no
    # jitter buffer: packets are decoded as they come.
    caps = f"application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload={a.pt}"
    return recv(a, caps, "rtpopusdepay ! opusdec")


def recv_speex(a):
    caps = f"application/x-rtp,media=audio,clock-rate={a.rate},encoding-name=SPEEX,payload={a.pt}"
    return recv(a, caps, "rtpjitterbuffer latency=100 ! rtpspeexdepay ! speexdec")


def send(a, enc_chain, rate):
    desc = (
        f"audiotestsrc num-buffers={a.count} samplesperbuffer={rate // 50} wave=sine freq={a.freq} volume={a.volume} "
        f"! audio/x-raw,format=S16LE,rate={rate},channels=1 ! {enc_chain} "
        f"! udpsink host=127.0.0.1 port={a.port} sync=true"
    )
    err = run(Gst.parse_launch(desc), a.limit)
    print(json.dumps({"error": err, "sent": a.count}), flush=True)
    return 2 if err else 0


def send_opus(a):
    return send(a, f"opusenc bitrate=32000 frame-size=20 ! rtpopuspay pt={a.pt}", 48000)


def send_speex(a):
    return send(a, f"speexenc ! rtpspeexpay pt={a.pt}", a.rate)


def detect_dtmf(a):
    desc = (
        f"filesrc location={a.wav} ! wavparse ! audioconvert ! audioresample "
        "! audio/x-raw,format=S16LE,rate=8000,channels=1 ! dtmfdetect ! fakesink sync=false"
    )
    pipeline = Gst.parse_launch(desc)
    digits = []

    def on_element(msg):
        s = msg.get_structure()
        if s is not None and s.get_name() == "dtmf-event" and s.get_value("type") == 1 and s.has_field("number"):
            digits.append(s.get_value("number"))

    err = run(pipeline, a.limit, on_element=on_element)
    print(json.dumps({"error": err, "digits": digits}), flush=True)
    return 2 if err else 0


def main():
    Gst.init(None)
    p = argparse.ArgumentParser()
    modes = {"recv-opus": recv_opus, "recv-speex": recv_speex, "send-opus": send_opus, "send-speex": send_speex,
             "detect-dtmf": detect_dtmf}
    p.add_argument("mode", choices=sorted(modes))
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--pt", type=int, default=96)
    p.add_argument("--rate", type=int, default=16000)
    p.add_argument("--count", type=int, default=50)
    p.add_argument("--freq", type=int, default=440)
    p.add_argument("--volume", type=float, default=0.5)
    p.add_argument("--wav", default="/dev/null")
    p.add_argument("--idle", type=float, default=1.0)
    p.add_argument("--limit", type=float, default=30.0)
    a = p.parse_args()
    sys.exit(modes[a.mode](a))


if __name__ == "__main__":
    main()
