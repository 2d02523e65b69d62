#!/usr/bin/env python3
"""The phone network behind the development SIP server's gateway route: a baresip instance on
loopback that answers every call the SIP server hands it (calls to telephone numbers, see
devserver/kamailio/zuna_dev.cfg), after a ring delay, sending a sine tone (ausine, 1000 Hz by
default) and recording each call with its sndfile module: per call "dump-<time>-enc.wav" (what
the phone sent) and "dump-<time>-dec.wav" (what it heard) in <dir>/recordings.

This program drives baresip through its ctrl_tcp module: on each incoming call it asks the
development HTTP API for the ring delay (GET /_dev/gateway), waits that long, then accepts.
Numbers the API lists as busy never get here: the SIP server refuses them itself.

usage: phone_gateway.py --sip 127.0.0.1:5072 --api http://127.0.0.1:8080 --dir DIR
                        [--ctrl-port N] [--tone HZ] [--rtp-ports 30000-30099]
Prints "READY sip=<host:port>" once baresip listens; stops baresip when it is stopped.
"""
import argparse
import ctypes
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.request

MODULES = "/usr/lib/baresip/modules"


def die_with_parent():
    # baresip goes when this program goes, however it goes.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_config(folder, sip, ctrl_port, tone, rtp_ports):
    recordings = os.path.join(folder, "recordings")
    os.makedirs(recordings, exist_ok=True)
    with open(os.path.join(folder, "config"), "w") as f:
        f.write("poll_method poll\n"
                "sip_listen %s\n"
                "net_interface %s\n"
                "audio_player aufile,/dev/null\n"
                "audio_alert aufile,/dev/null\n"
                "audio_source ausine,%d\n"
                # ausine makes 48 kHz stereo only; each codec gets it resampled.
                "ausrc_srate 48000\nausrc_channels 2\n"
                "call_max_calls 8\n"
                "rtp_ports %s\n"
                "module_path %s\n"
                "module g711.so\nmodule opus.so\nopus_bitrate 32000\n"
                "module aufile.so\nmodule ausine.so\nmodule sndfile.so\n"
                "snd_path %s\n"
                "module_app account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n"
                "ctrl_tcp_listen 127.0.0.1:%d\n" % (sip, sip.rsplit(":", 1)[0], tone, rtp_ports, MODULES, recordings, ctrl_port))
    with open(os.path.join(folder, "accounts"), "w") as f:
        # Answered by this program (after the ring delay), never by baresip itself.
        f.write("<sip:phone@%s>;regint=0;answermode=manual;audio_codecs=opus/48000/2,PCMU,PCMA\n" % sip)


class Ctrl:
    """ctrl_tcp: netstring JSON commands out, events in."""

    def __init__(self, port, deadline):
        end = time.monotonic() + deadline
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
                break
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.1)
        self.sock.settimeout(None)
        self.buf = b""
        self.lock = threading.Lock()

    def command(self, name, params=""):
        data = json.dumps({"command": name, "params": params, "token": name}).encode()
        with self.lock:
            self.sock.sendall(b"%d:%s," % (len(data), data))

    def messages(self):
        while True:
            while b":" in self.buf:
                head, rest = self.buf.split(b":", 1)
                if not head.isdigit():
                    raise ValueError("bad netstring from baresip")
                n = int(head)
                if len(rest) < n + 1:
                    break
                yield json.loads(rest[:n].decode("utf-8", "replace"))
                self.buf = rest[n + 1:]
            chunk = self.sock.recv(65536)
            if not chunk:
                return
            self.buf += chunk


def ring_delay(api):
    try:
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(api + "/_dev/gateway", data=b"{}", timeout=5) as reply:
            return float(json.loads(reply.read().decode())["ring_delay"])
    except (OSError, ValueError, KeyError):
        return 3.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sip", required=True, help="host:port the phone listens on (UDP and TCP)")
    ap.add_argument("--api", required=True, help="the development HTTP API (plain HTTP)")
    ap.add_argument("--dir", required=True, help="baresip's folder: configuration and recordings")
    ap.add_argument("--ctrl-port", type=int, default=0)
    ap.add_argument("--tone", type=int, default=1000)
    ap.add_argument("--rtp-ports", default="30000-30099")
    args = ap.parse_args()

    os.makedirs(args.dir, exist_ok=True)
    ctrl_port = args.ctrl_port or free_port()
    write_config(args.dir, args.sip, ctrl_port, args.tone, args.rtp_ports)
    log = open(os.path.join(args.dir, "baresip.log"), "wb")
    phone = subprocess.Popen(["baresip", "-f", args.dir], stdin=subprocess.DEVNULL, stdout=log,
                             stderr=subprocess.STDOUT, preexec_fn=die_with_parent)

    def stop(*_):
        phone.terminate()
        try:
            phone.wait(timeout=5)
        except subprocess.TimeoutExpired:
            phone.kill()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        ctrl = Ctrl(ctrl_port, 30)
    except OSError:
        phone.kill()
        sys.stderr.write("phone gateway: baresip did not start; see %s\n" % log.name)
        return 1
    print("READY sip=%s" % args.sip, flush=True)

    def answer_later(call_id, delay):
        time.sleep(delay)  # the phone rings
        print("answering %s" % call_id, flush=True)
        ctrl.command("accept")

    for message in ctrl.messages():
        if not message.get("event"):
            continue
        kind = message.get("type", "")
        print("%s %s %s" % (kind, message.get("id", ""), message.get("peeruri", "")), flush=True)
        if kind == "CALL_INCOMING":
            threading.Thread(target=answer_later, args=(message.get("id", ""), ring_delay(args.api)),
                             daemon=True).start()
    stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
