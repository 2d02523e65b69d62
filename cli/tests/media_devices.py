#!/usr/bin/env python3
"""zuna --media-devices lists the sound cards the configuration picks: ALSA's null PCM for the
device cards, the virtual card always, and the card calls use; then the cameras."""
import os
import subprocess
import sys
import tempfile

# The program this test starts refuses name look-ups off loopback (its resolver guard).
os.environ["ZUNA_RESOLVER_GUARD"] = "1"


def main() -> int:
    exe = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="zuna-media-devices-") as home:
        conf = os.path.join(home, "zuna.conf")
        with open(conf, "w") as f:
            f.write("sound.alsa.device = null\n"
                    "sound.card = Audio Unit Virtual\n"
                    "sound.virtual.capture = sine:440\n"
                    "sound.virtual.playback = wav:/tmp/zuna-out.wav\n"
                    "upnp.media.ports = off\n")
        env = dict(os.environ, ZUNA_HOME=home, ZUNA_CONFIG=conf)
        run = subprocess.run([exe, "--media-devices"], env=env, capture_output=True, text=True, timeout=60)
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return 1
        lines = [l.split("\t") for l in run.stdout.splitlines()]
        want = [
            ["AU: Audio Unit Receiver", "capture+playback", "ALSA PCM null", "default"],
            ["AU: Audio Unit Speaker", "playback", "ALSA PCM null (playback only)"],
            ["AU: Audio Unit Virtual", "capture+playback",
             "virtual: capture sine:440, playback wav:/tmp/zuna-out.wav", "calls"],
            ["AV Capture: Front Camera", "camera", "default"],
            ["AV Capture: Back Camera", "camera"],
            ["StaticImage: Static picture", "camera"],
        ]
        if lines != want:
            print("got:", lines, "\nwant:", want, "\nstderr:", run.stderr)
            return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
