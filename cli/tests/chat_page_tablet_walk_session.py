#!/usr/bin/env python3
"""The chat page walk with the first person on a tablet (zuna --tablet), the second on a phone:
the first's chat page opens in the tablet's right-hand column, and the text, its Copy and
Delete, the tool menu's picture and its full-screen view go as on the phone.

usage: chat_page_tablet_walk_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chat_page_walk_session import run, walk  # noqa: E402


def in_right_column(dump):
    """Whether the split view shows the chat page with Demo Two after (right of) its left column."""
    left, page = dump.find("[LeftTabbarViewController]"), dump.find("[MsgPageBoard]")
    return "[SplitViewController]" in dump and "#chat.1002" in dump and 0 <= left < page


def tablet_walk(one, two, picture):
    """The walk, after checking that the tablet's chat page sits in its right-hand column."""
    one.send("chat zunademo2")
    one.ask("dump", in_right_column, deadline=30)
    walk(one, two, picture)


def main() -> int:
    return run(sys.argv, "zuna-chat-tablet-walk-", tablets=(True, False), steps=tablet_walk)


if __name__ == "__main__":
    sys.exit(main())
