#!/usr/bin/env python3
"""Three people make and change a group through the development servers, each on a zuna console in
a pseudo-terminal. The first (zunademo), in the chat with the second, opens the chat's settings,
taps the add-group button, picks Demo Three and confirms: the group's chat opens and the group
is listed, also on the group list page. "hi" reaches the second and the third, who fetch the group with three members. With the
group's chat page open on all three, two more texts of the first and a reply of the second, all
from the input bar, show on every page in order. A
rename to "Trip" reaches both as a notice and a name. The second, who does not lead the group,
sends a removal of the third: nothing happens. The first removes the third while the server holds
the removal before making it: the third keeps the group; once released, the third's repeated
refresh deletes it and tells "You have been removed from: Trip"; the second's group lacks the third
and the first's next message reaches the second only. The first opens the create-group board
and the scanner overlay by name. Last, the server deletes the group and both members drop it.

usage: group_three_consoles_session.py <zuna> <zuna-signal-server> <onair_server.py> [--tablet]
"""
import json
import os
import re
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "cli", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "service", "tests", "receive"))
import two_consoles_session  # noqa: E402
from chat_page_session import PageConsole  # noqa: E402
from pty_console import add_users  # noqa: E402
from two_consoles_session import TwoPeople, log_in_all  # noqa: E402

THIRD_PASSWORD = "console-pw-three-7d3a"
GROUP = 100000001
REMOVE = "/onair/remove_group_member.php"


def wait_log(console, text, deadline=120, count=1):
    """Waits until |console|'s log holds |text| |count| times."""
    end = time.monotonic() + deadline
    while console.log().count(text) < count:
        if time.monotonic() > end:
            raise AssertionError("never logged: " + text)
        console.pump(0.2)


def page_lines(dump):
    """The bubbles of the open chat page in the last screen dump of |dump|, top to bottom."""
    start = dump.rfind("UIBubbleTableView #bubbles")
    table = dump[start:dump.find("#FaceToolBar", start)] if start >= 0 else ""
    return re.findall(r'UIBubbleTableViewCell "([^"]*)"', table)


def type_and_send(console, text):
    """Types |text| in the chat page's input bar and taps Send once it takes taps (it rests a
    moment after each send)."""
    console.say("type input " + text)
    console.ask("dump", lambda t: re.search(r'Button #Send "Send"\r?$', t, re.M) is not None, deadline=20)
    console.say("tap Send")


def control(port, path, body):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), method="POST", data=json.dumps(body).encode())
    return opener.open(req, timeout=10).read()


def wait_held(port, path, deadline=60):
    """Waits until the server holds a reply of |path|."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    end = time.monotonic() + deadline
    while path not in json.loads(opener.open("http://127.0.0.1:%d/_dev/held" % port, timeout=10).read()):
        if time.monotonic() > end:
            raise AssertionError("the server never held " + path)
        time.sleep(0.1)


def main() -> int:
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    tablet = "--tablet" in sys.argv[4:]
    two_consoles_session.PASSWORDS[1003] = THIRD_PASSWORD
    users = [{"idx": 1001, "buddies": [1002, 1003]}, {"idx": 1002, "buddies": [1001, 1003]}]
    with TwoPeople("zuna-group-three-", onair, signal_bin, zuna, users=users) as session:
        dev = session.dev
        add_users(dev.http_port, [{"idx": 1003, "id": "zunademo3", "password": THIRD_PASSWORD, "nickname": "Demo Three",
                                   "buddies": [1001, 1002]}])
        one = session.console("one", kind=PageConsole, tablet=tablet)
        two = session.console("two", kind=PageConsole)
        three = session.console("three", kind=PageConsole)
        log_in_all([one, two, three])

        # The first makes the group from the chat with the second, adding the third.
        one.ask("chat zunademo2", lambda t: "#chat.1002" in t, deadline=30)
        one.say("tap MsgSettingController")
        one.ask("dump", lambda t: "addGroupBtn" in t, deadline=30)
        one.say("tap addGroupBtn")
        one.ask("dump", lambda t: "friend-1003" in t, deadline=30)
        one.say("tap friend-1003")
        one.say("tap startBtn")
        one.ask("dump", lambda t: "#chat.%d" % GROUP in t, deadline=60)
        one.ask("groups", lambda t: 'group 1 "Demo,Demo Three, Demo Two" members' in t, deadline=30)

        # "hi" reaches both others, who fetch the group with its three members.
        one.say("say hi")
        for other in (two, three):
            other.ask("messages %d" % GROUP, lambda t: t.count("them> hi") == 1, deadline=120)
            other.ask("groups", lambda t: "members 1001:0 1003:1 1002:1" in t, deadline=60)
        # Each member's chat page of the group: the first's two texts, then the second's reply,
        # all typed in the input bar, in this order on every page, each under its writer's name.
        for other in (two, three):
            other.ask("chat %d" % GROUP, lambda t: "#chat.%d" % GROUP in t, deadline=30)
        for text in ("one of two", "two of two"):
            type_and_send(one, text)
            one.ask("dump", lambda t, text=text: page_lines(t)[-1:] in (["me: %s (pending)" % text],
                                                                         ["me: %s (delivered)" % text]), deadline=30)
        theirs = ["Demo in group: hi", "Demo in group: one of two", "Demo in group: two of two"]
        two.ask("dump", lambda t: page_lines(t) == theirs, deadline=120)
        type_and_send(two, "and a reply")
        mine = ["me: hi (delivered)", "me: one of two (delivered)", "me: two of two (delivered)"]
        for member, lines in ((one, mine + ["Demo Two in group: and a reply"]),
                              (two, theirs + ["me: and a reply (delivered)"]),
                              (three, theirs + ["Demo Two in group: and a reply"])):
            member.ask("dump", lambda t, want=lines: page_lines(t) == want, deadline=120)

        # The friends page's group entry lists it (the first's on a phone; the tablet has no such
        # entry, so there the second's).
        lister = two if tablet else one
        lister.ask("tab Friends", lambda t: "Groups" in t, deadline=30)
        lister.say("row 0 1")
        lister.ask("dump", lambda t: "#groupListTable" in t and "Demo,Demo Three, Demo Two" in t, deadline=30)
        lister.say("back")
        lister.ask("tab Messages", lambda t: "> " in t, deadline=30)
        if lister is one:
            one.ask("dump", lambda t: "#chat.%d" % GROUP in t, deadline=30)

        # The rename reaches both as a notice and as the group's name.
        one.say("tap GroupInfoController")
        one.ask("dump", lambda t: "groupNameRow" in t, deadline=30)
        one.say("tap groupNameRow")
        one.ask("dump", lambda t: "groupNameTF" in t, deadline=30)
        one.say("clear groupNameTF")
        one.say("type groupNameTF Trip")
        one.say("tap Done")
        for other in (two, three):
            other.ask("messages %d" % GROUP, lambda t: "them> Demo renamed the group Trip" in t, deadline=120)
            other.ask("groups", lambda t: 'group 1 "Trip"' in t, deadline=60)

        # A removal sent by the second, who does not lead the group, changes nothing.
        two.say("groupcommand 1 Group_Remove 1003")
        wait_log(three, "not from its leader; ignored", 60)
        three.ask("groups", lambda t: 'group 1 "Trip" members' in t and "1003:" in t, deadline=10)

        # The first removes the third; the server holds the removal before making it.
        control(dev.http_port, "/_dev/hold", {"path": REMOVE, "before": True})
        replies = three.log().count("group 1 reply of")
        one.ask("dump", lambda t: "removeTile" in t, deadline=30)
        one.say("tap removeTile")
        one.ask("dump", lambda t: "member-1003" in t, deadline=30)
        one.say("tap member-1003")
        one.say("tap Delete(1)")
        wait_held(dev.http_port, REMOVE)
        wait_log(three, "group 1 reply of", 60, count=replies + 1)
        three.ask("groups", lambda t: 'group 1 "Trip"' in t, deadline=10)
        control(dev.http_port, "/_dev/release", {"path": REMOVE})
        three.ask("dump", lambda t: "You have been removed from: Trip" in t, deadline=60)
        three.say("alert Ok")
        three.ask("groups", lambda t: "groups: none" in t, deadline=30)
        two.ask("groups", lambda t: "members 1001:0 1002:1" in t and "1003" not in t.split("members", 1)[-1], deadline=60)

        # The first's next message reaches the second only.
        one.say("send %d bye" % GROUP)
        two.ask("messages %d" % GROUP, lambda t: "them> bye" in t, deadline=120)
        assert "bye" not in three.ask("messages %d" % GROUP, lambda t: "> " in t, deadline=10)
        # The boards nothing else opens: the create-group board and the scanner overlay.
        one.say("page GroupBoard")
        one.ask("dump", lambda t: "#groupname" in t and "#pickUser" in t, deadline=30)
        one.say("page ScanView")
        one.ask("dump", lambda t: "#scanView" in t and "#scan.line" in t, deadline=30)

        # The server deletes the group: the signalling server's notice reaches the two members,
        # whose programs drop it and say so.
        control(dev.http_port, "/_dev/groups/delete", {"gid": 1})
        for member in (one, two):
            member.ask("dump", lambda t: "You have been removed from: Trip" in t, deadline=60)
            member.say("alert Ok")
            member.ask("groups", lambda t: "groups: none" in t, deadline=30)
        for c in (one, two, three):
            assert "Trip" not in c.log(), "a group name reached the log"
        session.quit_all()
    print("group three consoles session passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
