#!/usr/bin/python3
"""GStreamer as the H.264 video peer of the media engine's tests, on 127.0.0.1.

recv-h264: RTP H.264 (payload type 102) from UDP through rtph264depay and avdec_h264; the
decoded I420 pictures are written one after the other to --out. send-h264: videotestsrc
through x264enc and rtph264pay to UDP. Each mode prints "READY" once its pipeline plays and one
JSON line before it exits; each stops by itself (idle input, end of its buffers, time limit).
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gst_media_peer import Gst, run  # noqa: E402


def recv_h264(a):
    desc = (
        f"udpsrc name=src address=127.0.0.1 port={a.port} buffer-size=8000000 timeout={int(a.idle * 1e9)} "
        f"caps=\"application/x-rtp,media=video,clock-rate=90000,encoding-name={a.encoding},payload={a.pt}\" "
        f"! rtpjitterbuffer latency=200 ! {a.chain} ! videoconvert "
        "! video/x-raw,format=I420 ! appsink name=sink sync=false async=false emit-signals=true"
    )
    pipeline = Gst.parse_launch(desc)
    got = {"frames": 0, "width": 0, "height": 0, "packets": 0, "eos": False}
    out = open(a.out, "wb")

    def on_sample(sink):
        sample = sink.emit("pull-sample")
        caps = sample.get_caps().get_structure(0)
        got["width"] = caps.get_value("width")
        got["height"] = caps.get_value("height")
        buf = sample.get_buffer()
        ok, m = buf.map(Gst.MapFlags.READ)
        if ok:
            out.write(bytes(m.data))
            buf.unmap(m)
        got["frames"] += 1
        return Gst.FlowReturn.OK

    pipeline.get_by_name("sink").connect("new-sample", on_sample)

    def probe(_pad, _info):
        got["packets"] += 1
        return Gst.PadProbeReturn.OK

    pipeline.get_by_name("src").get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, probe)

    def on_element(msg):
        s = msg.get_structure()
        if s is not None and s.get_name() == "GstUDPSrcTimeout" and got["packets"] > 0 and not got["eos"]:
            got["eos"] = True
            pipeline.send_event(Gst.Event.new_eos())

    err = run(pipeline, a.limit, on_element=on_element)
    out.close()
    print(json.dumps({"error": err, "frames": got["frames"], "width": got["width"], "height": got["height"],
                      "packets": got["packets"]}), flush=True)
    return 2 if err else 0


def send_h264(a):
    desc = (
        f"videotestsrc num-buffers={a.count} pattern=ball "
        f"! video/x-raw,format=I420,width={a.width},height={a.height},framerate=15/1 "
        "! x264enc tune=zerolatency speed-preset=superfast key-int-max=30 "
        f"! rtph264pay pt=102 config-interval=1 mtu={a.mtu} aggregate-mode={a.aggregate} "
        f"! udpsink host=127.0.0.1 port={a.port} sync={'true' if a.pace else 'false'}"
    )
    err = run(Gst.parse_launch(desc), a.limit)
    print(json.dumps({"error": err, "sent": a.count}), flush=True)
    return 2 if err else 0


def main():
    Gst.init(None)
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["recv-h264", "send-h264"])
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--count", type=int, default=30)
    p.add_argument("--width", type=int, default=320)
    p.add_argument("--height", type=int, default=240)
    p.add_argument("--mtu", type=int, default=1400)
    p.add_argument("--aggregate", default="none")
    p.add_argument("--out", default="/dev/null")
    p.add_argument("--encoding", default="H264")
    p.add_argument("--pt", type=int, default=102)
    p.add_argument("--chain", default="rtph264depay ! avdec_h264")
    p.add_argument("--idle", type=float, default=1.5)
    p.add_argument("--limit", type=float, default=60.0)
    # send-h264: at the frame rate, as a live sender does, rather than as fast as it encodes
    p.add_argument("--pace", action="store_true")
    a = p.parse_args()
    modes = {"recv-h264": recv_h264, "send-h264": send_h264}
    sys.exit(modes[a.mode](a))


if __name__ == "__main__":
    main()
