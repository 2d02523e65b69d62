#!/usr/bin/env python3
"""Two people on two zuna consoles in pseudo-terminals, through development servers started on
free loopback ports. B's address book holds A's number: B opens Friends, "Mobile Contacts",
allows access and taps Add. A closes the stranger alert unanswered, sees the Friends tab and the
requests row at 1, opens the requests page and accepts. Both friends lists show each other; A
opens B's chat from the list; B opens A's chat from its list and sends "hello" from the input
bar; A's Messages tab shows the badge one higher and B's row "hello", "Just now", 1.

With "tablet-a" or "tablet-b" that person's program runs as a tablet (`--tablet`), where the split
view shows the recent conversations in the left column and the friends' photo grid in the right
one; the grid's menu Search opens the add-friends hub, whose pages (requests, address book) open
on the right column's stack, and a photo opens the chat. The tablet has no tab bar: its walk
reads the pages, not the tab badges.

usage: home_session.py <zuna> <zuna-signal-server> <onair_server.py> [tablet-a|tablet-b]
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service", "tests", "receive"))
from two_consoles_session import TwoPeople, log_in_all  # noqa: E402

DEADLINE = 90.0
A_NUMBER = "+15550101001"


def screen(console, until, deadline=60):
    """Dumps the screen until |until| holds for the newest dump; returns it."""
    end = time.monotonic() + deadline
    while True:
        mark = console.send("dump")
        stop = time.monotonic() + 2.0
        last = ""
        while time.monotonic() < stop:
            console.pump(0.2)
            text = console.seen[mark:].decode(errors="replace")
            dumps = text.split("---- screen ----")
            if len(dumps) > 1 and "----------------" in dumps[-1]:
                last = dumps[-1]
                if until(last):
                    return last
                break
        if time.monotonic() > end:
            whole = console.seen.decode(errors="replace").split("---- screen ----")[-1]
            raise AssertionError("the screen never showed what was wanted:\n" + (last or whole)[-6000:])


def age_text(seconds):
    """A row's age for an age of |seconds| under an hour."""
    if seconds < 5:
        return "Just now"
    if seconds < 60:
        return "%d seconds ago" % seconds
    if seconds < 120:
        return "A minute ago"
    return "%d minutes ago" % (seconds // 60)


def controllers(shown):
    """The controllers line of a screen dump."""
    m = re.search(r"controllers: [^\n]*", shown)
    return m.group(0) if m else ""


def show_friends(console):
    """The friends list: the Friends tab on a phone; a tablet shows its photo grid in the right
    column, and its menu's Search opens the hub with the same entry rows."""
    if console.tablet:
        shown = screen(console, lambda s: "#friendsGrid" in s)
        assert re.search(r"RightTabBarViewController[^\n]*UserPagePadController", controllers(shown)), shown
        console.send("tap friendsMenu")
        screen(console, lambda s: "Search" in s and "Block" in s)
        console.send("tap Search")
        screen(console, lambda s: "MQSearchViewController" in s and "Mobile Contacts" in s and "New Friends" in s)
    else:
        console.ask("tab Friends", lambda t: "Mobile Contacts" in t and "New Friends" in t)


def friend_listed(console, name):
    """Whether the friends list (the tablet's grid) names |name|."""
    if console.tablet:
        return lambda s: ('Label "%s"' % name) in s and "#friendsGrid" in s and "MQSearchViewController" not in s
    return lambda s: ('#friend.nickname "%s"' % name) in s


def main() -> int:
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    tablet = sys.argv[4] if len(sys.argv) > 4 else ""
    assert tablet in ("", "tablet-a", "tablet-b"), "usage: " + __doc__.strip().splitlines()[-1]
    with TwoPeople("zuna-home-", onair, signal_bin, zuna, friends=False, names=("Demo One", "Demo Two"),
                   extra_conf="", users=[{"idx": 1001, "phone": A_NUMBER}]) as session:
        root, consoles, dev = session.root, session.consoles, session.dev
        a = session.console("one", tablet=tablet == "tablet-a")
        b = session.console("two", tablet=tablet == "tablet-b")
        log_in_all(consoles)

        # B's address book: a card with A's number, read back by "contacts".
        b.ask("contact-add Demo Friend %s" % A_NUMBER, lambda t: "added Demo Friend" in t)
        b.ask("contacts", lambda t: "1 cards read" in t and A_NUMBER in t and "access: not determined" in t)

        # B: Friends, Mobile Contacts, allow, Add.
        show_friends(b)
        b.send("tap Mobile Contacts")
        screen(b, lambda s: "Would Like to Access Your Contacts" in s)
        b.send("alert OK")
        screen(b, lambda s: "Demo One" in s and "#match.add" in s)
        b.send("tap match.add")
        screen(b, lambda s: "Added" in s)
        assert "access: authorized" in b.ask("contacts", lambda t: "access:" in t)

        # A: the stranger alert comes and is closed unanswered; the request stays, the badges read 1.
        screen(a, lambda s: "#photoAlert.close" in s)
        a.send("tap photoAlert.close")
        screen(a, lambda s: "#photoAlert" not in s)
        if not a.tablet:
            a.ask("tab", lambda t: "  Friends badge 1" in t)
        show_friends(a)
        if not a.tablet:  # the hub has no badge
            shown = screen(a, lambda s: re.search(r'#friend\.badge[^\n]*"1"', s) is not None)
            assert '#friend.nickname "Demo Two"' not in shown, shown  # a request is not a friend yet
        # The requests page: Accept.
        a.send("tap New Friends")
        screen(a, lambda s: "Demo Two wants to be your friend" in s)
        a.send("tap request.accept")
        screen(a, lambda s: "Demo Two wants to be your friend" in s and "disabled" in s)
        a.send("back")
        if a.tablet:
            screen(a, lambda s: "MQStrangerController" not in s)
            a.send("back")
        listed = friend_listed(a, "Demo Two")
        screen(a, lambda s: listed(s) and "MQStrangerController" not in s)
        # B's list shows A as well.
        b.send("back")
        if b.tablet:
            screen(b, lambda s: "XDContactListViewController" not in s)
            b.send("back")
        listed = friend_listed(b, "Demo One")
        screen(b, lambda s: listed(s) and "XDContactListViewController" not in s)

        # A opens B's chat from the list (a tablet's right column, in front of its left one that
        # may list Demo Two's conversation too), then goes back to the list.
        a.send("tap gridPhoto.1002" if a.tablet else "tap Demo Two")
        opened = screen(a, lambda s: "MsgPageBoard" in s)
        if a.tablet:
            assert re.search(r"\| NavigationController > [^\n]*MsgPageBoard", controllers(opened)), opened
        a.send("back")
        page = "UserPagePadController" if a.tablet else "FriendsController"
        screen(a, lambda s: "MsgPageBoard" not in s and page in s)

        # B opens A's chat from its list and sends "hello" from the input bar; A's Messages tab
        # badge goes up by one, and B's row shows "hello", its age and an unread count of 1 (B's
        # "Hi" of the request was read when A opened the chat page). The tablet's left column
        # shows the conversations all along.
        if not a.tablet:
            a.ask("tab", lambda t: "Messages" in t)
            before = a.ask("tab", lambda t: "Messages" in t)
            m = re.search(r"Messages badge (\d+)", before)
            had = int(m.group(1)) if m else 0
        b.send("tap gridPhoto.1001" if b.tablet else "tap Demo One")
        screen(b, lambda s: "MsgPageBoard" in s and "#chat.1001" in s)
        sent_at = time.time()
        b.send("type input hello")
        b.send("tap Send")
        screen(b, lambda s: "me: hello (delivered)" in s)

        def raised(t):
            m = re.search(r"Messages badge (\d+)", t)
            return m is not None and int(m.group(1)) > had
        if not a.tablet:
            shown = a.ask("tab", raised, deadline=90)
            assert int(re.search(r"Messages badge (\d+)", shown).group(1)) == had + 1, shown
            a.ask("tab Messages", lambda t: "RecentCallController" in t)
        # The tablet's column has rows of its own: name, badge and date.
        name, badge, age = (("recentPad.name", "recentPad.badge", "recentPad.date") if a.tablet
                            else ("recent.nickname", "recent.unread", "recent.time"))
        row = screen(a, lambda s: '"hello"' in s and '#%s "Demo Two"' % name in s
                     and "#" + badge in s, deadline=90)
        seen_at = time.time()
        cell = row[row.index('#%s "Demo Two"' % name):]
        following = cell.find("#" + name, 1)  # the next row's
        cell = cell[:following] if following > 0 else cell
        # The row was drawn between the sending and now, its date whole seconds: the age it shows
        # is the text of some whole number of seconds up to that span ("Just now" for a span
        # under 5 s).
        ages = {age_text(n) for n in range(0, int(seen_at - sent_at) + 2)}
        shown_age = re.search(r'#%s "([^"]*)"' % re.escape(age), cell)
        assert shown_age and shown_age.group(1) in ages, (sorted(ages), row)
        unread = re.search(r'#%s "(\d+)"' % re.escape(badge), cell)
        assert unread and int(unread.group(1)) == 1, row
        if a.tablet:
            # A tap on B's row in the left column opens B's chat in the right one, with "hello".
            a.send("tap recentPad.name")
            opened = screen(a, lambda s: "#chat.1002" in s and "hello" in s)
            assert re.search(r"\| NavigationController > [^\n]*MsgPageBoard", controllers(opened)), opened
            assert "RecentPadViewController" in controllers(opened), opened
        session.quit_all()
    print("home session passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
