#!/usr/bin/env python3
"""The chat page walk with the first person on a tablet (zuna --tablet), the second on a phone:
the first's chat page opens in the tablet's right-hand column, and the text, its Copy and
Delete, and the tool menu's picture go as on the phone.

usage: chat_page_tablet_walk_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chat_page_walk_session import run, walk  # noqa: E402


def tablet_walk(one, two, picture):
    """The walk, after checking that the tablet's chat page sits in its right-hand column."""
    one.ask("chat zunademo2", lambda t: "#chat.1002" in t and "RightTabBarViewController" in t, deadline=30)
    walk(one, two, picture)


def main() -> int:
    return run(sys.argv, "zuna-chat-tablet-walk-", tablets=(True, False), steps=tablet_walk)


if __name__ == "__main__":
    sys.exit(main())
