"""The SIP engine on the console against the development servers with their SIP server: the
development HTTP, signalling and SIP servers (kamailio with devserver/kamailio/zuna_dev.cfg) start
on free loopback ports; the demo user logs in; a scripted peer calls him, so the program starts
its real call engine, which registers the user's own account at the SIP server over TLS (the
test CA's certificate) before the peer hears 730; "sip" shows mode 0, the server and the
registration; "sip-background" and "sip-active" move the engine in and out of its keep-alive.

usage: console_sip_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna_dev.cfg>
"""
import os
import random
import socket
import subprocess
import sys
import time

from console_call_session import Peer
from pty_console import DevServers, PtyProgram, die_with_test, log_in, process_list, run_session

DEADLINE = 60.0
PASSWORD = "console-sip-pw-4b1"


_handed_out = set()


def free_port(kind):
    """A port free on 127.0.0.1 for |kind|, below the system's ephemeral range: a server the
    session starts later on port 0 (the HTTP servers do) is never given the same one."""
    low, high = 20000, 32000
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            high = min(high, int(f.read().split()[0]))
    except (OSError, ValueError, IndexError):
        pass
    rng = random.SystemRandom()
    for _ in range(1000):
        port = rng.randrange(low, high)
        if port in _handed_out:
            continue
        s = socket.socket(socket.AF_INET, kind)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
        finally:
            s.close()
        _handed_out.add(port)
        return port
    raise AssertionError("no free port on 127.0.0.1 between %d and %d" % (low, high))


def listening(port, kind):
    """Whether something on this machine listens on 127.0.0.1:|port| (TCP) or holds it (UDP)."""
    s = socket.socket(socket.AF_INET, kind)
    try:
        if kind == socket.SOCK_STREAM:
            return s.connect_ex(("127.0.0.1", port)) == 0
        s.bind(("127.0.0.1", port))
        return False
    except OSError:
        return True
    finally:
        s.close()


def start_kamailio(dev, procs, sip_cfg, udp, tls, deadline=DEADLINE, defines=()):
    """Starts kamailio with |sip_cfg| on 127.0.0.1 (|udp|, TLS |tls|) against the development
    servers' user table, in a process group of its own added to |procs|; points the programs'
    configuration at the test CA; |defines| ("NAME=value") go to its -A. Fails loudly when it does
    not come up."""
    with open(dev.conf, "a") as f:
        f.write("sip.ca.file = %s\n" % dev.ca)
    tls_dir = os.path.dirname(dev.ca)
    run_dir = os.path.join(dev.state, "kamailio")
    os.makedirs(run_dir)
    with open(os.path.join(run_dir, "tls.cfg"), "w") as f:
        f.write("[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\nrequire_certificate = no\n"
                "certificate = %s/server.pem\nprivate_key = %s/server.key\n\n"
                "[client:default]\nmethod = TLSv1.2+\nverify_certificate = no\nrequire_certificate = no\n"
                % (tls_dir, tls_dir))
    log = open(os.path.join(dev.state, "kamailio.log"), "wb")
    kamailio = subprocess.Popen(
        ["kamailio", "-f", sip_cfg, "-DD", "-E", "-m", "32", "-M", "8", "-Y", run_dir, "-w", run_dir,
         "-A", 'DBURL="sqlite:///%s"' % dev.db, "-A", 'TLS_CFG="%s/tls.cfg"' % run_dir,
         "-A", 'SIP_REALM="zuna.dev"', "-l", "udp:127.0.0.1:%d" % udp, "-l", "tls:127.0.0.1:%d" % tls]
        + [arg for d in defines for arg in ("-A", d)],
        stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, preexec_fn=die_with_test,
        start_new_session=True)  # its workers share its group, and die with it
    procs.append(kamailio)
    end = time.monotonic() + deadline
    while not (listening(tls, socket.SOCK_STREAM) and listening(udp, socket.SOCK_DGRAM)):
        if kamailio.poll() is not None or time.monotonic() > end:
            raise AssertionError("kamailio did not start:\n" + open(log.name, errors="replace").read())
        time.sleep(0.1)
    return log


def session(home, stack):
    zuna, signal_bin, onair, sip_cfg = sys.argv[1:5]
    os.environ["no_proxy"] = "127.0.0.1,localhost"
    procs = process_list(stack)
    udp, tls = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_STREAM)
    dev = DevServers(home, onair, signal_bin, ["1001:zunademo:%s:Demo" % PASSWORD], procs,
                     users=[{"idx": 1002, "id": "peerbee", "password": "x-1002", "nickname": "Peer Bee",
                             "buddies": [1001]},
                            {"idx": 1001, "buddies": [1002]}],
                     extra_conf="demo.account = zunademo\npush.dev.poll = 1\n",
                     deadline=DEADLINE,
                     onair_args=["--sip-server", "127.0.0.1:%d" % tls, "--sip-udp-server", "127.0.0.1:%d" % udp])
    log = start_kamailio(dev, procs, sip_cfg, udp, tls)

    peer = Peer(dev.sig_port)
    peer.send("101/3ea/x-1002/3/i/500")
    peer.wait_for("110/")

    env = dict(os.environ, ZUNA_HOME=home, ZUNA_CONFIG=dev.conf, LANG="en_US.UTF-8")
    program = stack.enter_context(PtyProgram([zuna], env, DEADLINE))
    expect, send = program.expect, program.send
    log_in(program, "zunademo", PASSWORD)
    send("sip")
    expect(b"sip: no engine running")
    # Once the program's channel is logged in (the peer's presence query says so), the call
    # request starts the engine; the ready answer waits for its registration.
    end = time.monotonic() + DEADLINE
    while True:
        peer.send("450/3ea/3e9")
        if peer.wait_for("460/").startswith("460/1"):
            break
        if time.monotonic() > end:
            raise AssertionError("the program's channel never logged in")
        time.sleep(0.5)
    peer.send("700/3ea/3e9")
    try:
        peer.wait_for("730/3e9")
    except OSError as e:
        raise AssertionError("the peer never heard 730 (%s); SIP server log:\n%s"
                             % (e, open(log.name, errors="replace").read()[-3000:]))
    send("sip")
    expect(b"sip: mode 0, server 127.0.0.1:%d, registered" % tls)
    send("sip-background")
    expect(b"sip: background keep-alive")
    send("sip")
    expect(b"registered, background keep-alive")
    send("sip-active")
    expect(b"sip: active, registering")
    program.quit()
    print("console SIP session passed")


if __name__ == "__main__":
    sys.exit(run_session("zuna-console-sip-", session))
