#!/usr/bin/env python3
"""The group scripts of the development HTTP API server on its SQLite file: creation (leader,
skipped indexes), the JSON query, hand-over (leader only), rename bounds, removal (the lead moves
to the earliest member; an emptied group goes), the photo files, a reply held before its change,
and the deletion notices that POST /_dev/groups/delete leaves for the signalling server.

usage: group_scripts_session.py <onair_server.py>
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import urllib.error
import urllib.parse
import urllib.request

USERS = [(1001, "zunademo", "Demo"), (1002, "zunademo2", "Demo Two"), (1003, "zunademo3", "Demo Three")]


def main():
    onair = sys.argv[1]
    home = tempfile.mkdtemp(prefix="zuna-group-scripts-")
    db = os.path.join(home, "onair.sqlite")
    args = [sys.executable, onair, "--http-port", "0", "--https-port", "0", "--db", db,
            "--files", os.path.join(home, "files"), "--watch-stdin"]
    for idx, account, nick in USERS:
        args += ["--user", "%d:%s:pw-%d:%s" % (idx, account, idx, nick)]
    server = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        ready = server.stdout.readline().decode()
        assert ready.startswith("READY"), "the HTTP server did not start: %r" % ready
        base = "http://127.0.0.1:%s" % dict(p.split("=", 1) for p in ready.split()[1:])["http"]
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

        def call(path, data, ctype="application/x-www-form-urlencoded"):
            req = urllib.request.Request(base + path, data=data, method="POST", headers={"Content-Type": ctype})
            try:
                with opener.open(req, timeout=20) as r:
                    return r.status, r.read().decode()
            except urllib.error.HTTPError as e:
                return e.code, e.read().decode()

        def post(script, **form):
            return call("/onair/" + script, urllib.parse.urlencode(form).encode())

        def control(path, obj):
            return call(path, json.dumps(obj).encode(), "application/json")

        def members(gid):
            status, body = post("query_group_v2.php", id=gid)
            assert status == 200, (status, body)
            reply = json.loads(body)
            return reply.get("gname"), [(m["idx"], m["rank"]) for m in reply.get("members", [])]

        # Creation: the creator leads; himself repeated, unknown users and built-in accounts skipped.
        assert post("create_group.php", id=1001, name="Demo,Demo Two", members="1001,1003,2,4242,1002") == (200, "Done=1")
        assert members(1) == ("Demo,Demo Two", [(1001, 0), (1003, 1), (1002, 1)]), members(1)
        status, body = post("query_group_v2.php", id=1)
        assert json.loads(body)["members"][1] == {"idx": 1003, "username": "zunademo3", "nickname": "Demo Three",
                                                  "rank": 1}, body
        assert json.loads(post("query_group_v2.php", id=77)[1]) == {"code": 404}
        assert post("create_group.php", id=1001, name="x", members="1002,abc")[0] == 400

        # Hand-over only by the leader, only to a member.
        for form, expected in [
                ({"gid": 1, "id": 1002, "creater": 1003}, (403, "fail,notleader")),
                ({"gid": 1, "id": 1001, "creater": 1234}, (400, "fail,notmember")),
                ({"gid": 9, "id": 1001, "creater": 1002}, (404, "fail,nogroup")),
                ({"gid": 1, "id": 1001, "creater": 1003}, (200, "Done"))]:
            assert post("update_group_creater.php", **form) == expected, (form, expected)
        assert members(1)[1] == [(1001, 1), (1003, 0), (1002, 1)], members(1)

        # Names of 1 to 64 characters.
        for name, expected in [("", 400), ("a" * 65, 400), ("bad\x01", 400), ("\u00e9" * 64, 200), ("Trip", 200)]:
            assert post("update_group_name.php", gid=1, name=name)[0] == expected, name
        assert members(1)[0] == "Trip"

        # A departing leader's lead goes to the earliest member left.
        assert post("remove_group_member.php", id=1, members="1003") == (200, "Done")
        assert members(1)[1] == [(1001, 0), (1002, 1)], members(1)
        assert post("add_group_member.php", id=1, members="1003,49") == (200, "Done")
        assert members(1)[1] == [(1001, 0), (1002, 1), (1003, 1)], members(1)

        # The photo, as full picture and thumbnail.
        boundary = "b0undary"
        body = ("--%s\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n1\r\n--%s\r\nContent-Disposition: form-data;"
                " name=\"ufile\"; filename=\"20260101120000.png\"\r\nContent-Type: image/jpeg\r\n\r\n" % (boundary, boundary)
                ).encode() + b"\xff\xd8jpeg\xff\xd9" + ("\r\n--%s--\r\n" % boundary).encode()
        assert call("/onair/uploadgroupphoto.php", body, "multipart/form-data; boundary=" + boundary)[0] == 200
        for folder in ("groups", "groups/thumbs"):
            with open(os.path.join(home, "files", folder, "photo_1.jpg"), "rb") as f:
                assert f.read() == b"\xff\xd8jpeg\xff\xd9", folder

        # A reply held before its change: nothing has changed while it waits.
        assert control("/_dev/hold", {"path": "/onair/remove_group_member.php", "before": True})[0] == 200
        result = []
        worker = threading.Thread(target=lambda: result.append(post("remove_group_member.php", id=1, members="1003")))
        worker.start()
        for _ in range(200):
            if "/onair/remove_group_member.php" in json.loads(opener.open(base + "/_dev/held", timeout=10).read()):
                break
            threading.Event().wait(0.05)
        else:
            raise AssertionError("the removal was never held")
        assert members(1)[1] == [(1001, 0), (1002, 1), (1003, 1)], members(1)
        control("/_dev/release", {"path": "/onair/remove_group_member.php"})
        worker.join(20)
        assert result == [(200, "Done")], result
        assert members(1)[1] == [(1001, 0), (1002, 1)], members(1)

        # An emptied group is deleted; a deleted group leaves notices for its former members.
        assert post("create_group.php", id=1003, name="Solo", members="1003") == (200, "Done=2")
        assert post("remove_group_member.php", id=2, members="1003") == (200, "Done")
        assert json.loads(post("query_group_v2.php", id=2)[1]) == {"code": 404}
        assert control("/_dev/groups/delete", {"gid": 1}) == (200, "ok")
        assert control("/_dev/groups/delete", {"gid": 1})[0] == 404
        assert json.loads(post("query_group_v2.php", id=1)[1]) == {"code": 404}
        with sqlite3.connect(db) as conn:
            assert conn.execute("SELECT owner, gid FROM group_notices ORDER BY id").fetchall() == [(1001, 1), (1002, 1)]
        print("group scripts: ok")
    finally:
        server.stdin.close()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
