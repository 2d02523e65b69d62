#!/usr/bin/env python3
"""A person's walk through paid calls on the console: the development servers start on free
loopback ports, the zuna program runs in a pseudo-terminal, the person logs in as the demo user,
opens the dial pad, picks the United Kingdom, keys a London number and asks its rate ($0.006 a
minute); then opens the credit purchase page, buys the first package and is thanked; the server
credited 5.00 once, the page shows the new credit, and the payment history lists the purchase.

usage: console_paid_walk_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import json
import sys
import urllib.request

from console_paidcall_session import logged_in
from pty_console import requests, run_session

PASSWORD = "console-pw-57a1"


def server_credit(http_port):
    req = urllib.request.Request("http://127.0.0.1:%d/_dev/credit" % http_port, data=b"{}", method="POST")
    with urllib.request.urlopen(req, timeout=10) as reply:
        return json.loads(reply.read().decode())


def session(home, stack):
    zuna, dev = logged_in(home, stack, PASSWORD, "en_US")
    expect, send = zuna.expect, zuna.send

    # The dial pad: China first, then the United Kingdom picked, a London number keyed.
    mark = send("dialpad")
    expect(b"[MQCallController]", mark)
    expect(b"Country: CHINA", mark)
    mark = send("tap country2Btn")
    expect(b"[MQCountryController]", mark)
    mark = send("row 0 70")
    expect(b"Country: UNITED KINGDOM", mark)
    for digit in "2079460958":
        send("tap num%sBtn" % digit)
    mark = send("settle")
    expect(b"2079460958", mark)
    # The rate of a London fixed line in the standard class: $0.006 a minute.
    mark = send("tap searchBtn")
    expect(b"USD $0.006/min", mark)
    asked = [r for r in requests(dev.http_port) if r["path"] == "/onair/queryrate.php"]
    assert len(asked) == 1 and ["num", "+442079460958"] in asked[0]["form"], asked

    # The credit purchase: the first package bought, the thanks, the server's credit up 5.00.
    before = server_credit(dev.http_port).get("1001", "5.00000")
    mark = send("purchase")
    expect(b"[RateBoard]", mark)
    expect(b"USD $4.99", mark)
    mark = send("tap package0")
    expect(b"Thank you for buying ZunaCall $5 Pack.", mark)
    after = server_credit(dev.http_port)
    assert float(after["1001"]) == float(before) + 5.0, (before, after)
    assert len(after["purchases"]) == 1, after
    reports = [r for r in requests(dev.http_port) if r["path"] == "/onair/iapPurchase_New.php"]
    assert len(reports) == 1 and reports[0]["scheme"] == "https", reports
    # The page shows the new credit once it has been re-read.
    expect(("Credit: $%.3f" % float(after["1001"])).encode(), mark)

    mark = send("payments")
    expect(b"[DQPayPalHistoryBoard]", mark)
    expect(b"ZunaCall $5 Pack", mark)
    expect(b"USD $4.99", mark)

    # The purchase helper from the console: the store's two products, the second bought, its
    # receipt checked at the store's verification service and the purchase announced.
    mark = send("iap products")
    expect(b"2. Harnwick.Brelvonta.Credit.Crazy.10 \"ZunaCall $10 Pack\" $9.99", mark)
    checked = len([r for r in requests(dev.http_port) if r["path"] == "/verifyReceipt"])
    mark = send("iap buy 2")
    expect(b"iap: IAPHelperProductPurchasedNotification Harnwick.Brelvonta.Credit.Crazy.10", mark)
    verifications = [r for r in requests(dev.http_port) if r["path"] == "/verifyReceipt"]
    assert len(verifications) == checked + 1 and verifications[-1]["scheme"] == "https", verifications
    mark = send("iap buy 3")
    expect(b"iap: buy <n>", mark)
    zuna.quit()
    print("console paid-call walk passed")


if __name__ == "__main__":
    sys.exit(run_session("zuna-console-paidwalk-", session))
