"""Location scripts of the development HTTP API server.

  updatelocation_zuna.php   idx, lat, lon        -> "Done" (a sharing upload, kept with its time)
  updatefirstlocation.php   idx, iso, lat, lon   -> "Done"
  getlocation_zuna.php      idx, who (https)     -> "Done=<lat - LAT_OFFSET>/<lon + LON_OFFSET>",
                                                    or "fail,nolocation"

Positions are whole millionths of a degree. The friend-position script names any user, so it
answers only from sharing uploads of the last 86400 s (the first-location upload is not shared).
The per-axis offsets match the client's built-in "location.offset.lat" / "location.offset.lon";
--location-offsets changes them. Times follow the account scripts' clock (POST /_dev/clock).
"""

import re
import threading

LAT_OFFSET = 1234567
LON_OFFSET = 2345678
SHARE_LIFETIME = 86400
INT_RE = re.compile(r"^-?[0-9]{1,10}$")


class LocationState:
    def __init__(self, now):
        self.now = now
        self.lock = threading.Lock()
        self.shared = {}   # idx -> (lat, lon, time)
        self.first = {}    # idx -> (iso, lat, lon)
        self.lat_offset = LAT_OFFSET
        self.lon_offset = LON_OFFSET


def _position(form):
    idx, lat, lon = form.get("idx", ""), form.get("lat", ""), form.get("lon", "")
    if not (INT_RE.match(idx) and INT_RE.match(lat) and INT_RE.match(lon)):
        return None
    lat, lon = int(lat), int(lon)
    if abs(lat) > 90000000 or abs(lon) > 180000000:
        return None
    return int(idx), lat, lon


def update_location(st, form):
    p = _position(form)
    if p is None:
        return "fail,badlocation"
    with st.lock:
        st.shared[p[0]] = (p[1], p[2], st.now())
    return "Done"


def update_first_location(st, form):
    p = _position(form)
    if p is None:
        return "fail,badlocation"
    with st.lock:
        st.first[p[0]] = (form.get("iso", "")[:8], p[1], p[2])
    return "Done"


def get_location(st, form):
    who = form.get("who", "")
    if not INT_RE.match(who) or not INT_RE.match(form.get("idx", "")):
        return "fail,nolocation"
    with st.lock:
        entry = st.shared.get(int(who))
    if entry is None or st.now() - entry[2] > SHARE_LIFETIME:
        return "fail,nolocation"
    return "Done=%d/%d" % (entry[0] - st.lat_offset, entry[1] + st.lon_offset)


SCRIPTS = {
    "updatelocation_zuna.php": update_location,
    "updatefirstlocation.php": update_first_location,
}
TLS_SCRIPTS = {
    "getlocation_zuna.php": get_location,
}
