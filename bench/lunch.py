#!/usr/bin/env python3
"""A lunch hour against a running till, loopback only, for bench/webmem.sh:

  lunch.py --office URL --printer-port P --health URL --minutes M --samples FILE --root PID

- cloud orders published to the back office at --rate a second (branch b1, one kitchen item each);
- the kitchen printer on 127.0.0.1:P answers status requests as a printer does and takes every
  ticket, except for --outage seconds every --every seconds, when the port refuses connections;
- GET /health once a second;
- every --sample seconds a line "<seconds> <web PSS> <web USS> <web RSS> <web anonymous> <application RSS>"
  in KiB, for the WebKit web processes under PID --root (their sum) and the application itself.
  Anonymous memory is the heap the page and the engine hold; PSS, USS and even RSS also move
  when other processes map or drop the same libraries.
It ends after --minutes and prints how many orders, tickets and health answers there were.
"""
import argparse
import base64
import http.client
import json
import os
import selectors
import socket
import sys
import threading
import time
import urllib.parse

ISSUER = "https://issuer.zarvo.test"


def unsigned_jwt(claims):
    seg = lambda o: base64.urlsafe_b64encode(json.dumps(o).encode()).rstrip(b"=").decode()
    return f"{seg({'alg': 'none', 'typ': 'JWT'})}.{seg(claims)}."


class Printer(threading.Thread):
    """DLE EOT 2/4 answered 0x12 (online, paper present); everything else is ticket bytes."""

    def __init__(self, port, every, outage, stop):
        super().__init__(daemon=True)
        self.port, self.every, self.outage, self.stop = port, every, outage, stop
        self.tickets = 0
        self.outages = 0

    def listen(self):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", self.port))
        s.listen(64)
        s.setblocking(False)
        return s

    def run(self):
        sel = selectors.DefaultSelector()
        lsock = self.listen()
        sel.register(lsock, selectors.EVENT_READ, None)
        start = time.monotonic()
        down_until = None
        while not self.stop.is_set():
            now = time.monotonic() - start
            if down_until is None and now >= (self.outages + 1) * self.every:
                # The printer goes away: the port refuses and open connections drop.
                self.outages += 1
                down_until = now + self.outage
                for key in list(sel.get_map().values()):
                    sel.unregister(key.fileobj)
                    key.fileobj.close()
                lsock = None
            elif down_until is not None and now >= down_until:
                down_until = None
                lsock = self.listen()
                sel.register(lsock, selectors.EVENT_READ, None)
            if lsock is None:
                time.sleep(0.1)
                continue
            for key, _ in sel.select(timeout=0.1):
                if key.data is None:
                    try:
                        conn, _ = lsock.accept()
                    except BlockingIOError:
                        continue
                    conn.setblocking(False)
                    sel.register(conn, selectors.EVENT_READ, {"pending": b"", "data": False})
                    continue
                conn, st = key.fileobj, key.data
                try:
                    chunk = conn.recv(65536)
                except (BlockingIOError, ConnectionError):
                    chunk = b""
                if not chunk:
                    if st["data"]:
                        self.tickets += 1
                    sel.unregister(conn)
                    conn.close()
                    continue
                buf = st["pending"] + chunk
                reply = b""
                i = 0
                while i < len(buf):
                    if buf[i] == 0x10 and i + 2 < len(buf) and buf[i + 1] == 0x04:
                        if buf[i + 2] in (2, 4):
                            reply += b"\x12"
                        i += 3
                    elif buf[i] == 0x10 and i + 2 >= len(buf):
                        break
                    else:
                        st["data"] = True
                        i += 1
                st["pending"] = buf[i:]
                if reply:
                    try:
                        conn.send(reply)
                    except OSError:
                        pass


def memory_of(pid):
    """(PSS, USS, RSS, anonymous) in KiB from smaps_rollup; zeros when the process is gone."""
    pss = uss = rss = anon = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                name, _, rest = line.partition(":")
                kb = rest.split()
                if not kb:
                    continue
                if name == "Pss":
                    pss = int(kb[0])
                elif name in ("Private_Clean", "Private_Dirty"):
                    uss += int(kb[0])
                elif name == "Rss":
                    rss = int(kb[0])
                elif name == "Anonymous":
                    anon = int(kb[0])
    except OSError:
        pass
    return pss, uss, rss, anon


def web_processes(root):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1 : stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2 :].split()[1])
        if ppid == root and comm.startswith("WebKitWebProces"):
            out.append(int(entry))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--office", required=True)
    ap.add_argument("--printer-port", type=int, required=True)
    ap.add_argument("--health", required=True)
    ap.add_argument("--minutes", type=float, default=35)
    ap.add_argument("--rate", type=float, default=2)
    ap.add_argument("--every", type=float, default=300)
    ap.add_argument("--outage", type=float, default=60)
    ap.add_argument("--sample", type=float, default=30)
    ap.add_argument("--samples", required=True)
    ap.add_argument("--root", type=int, required=True)
    a = ap.parse_args()

    stop = threading.Event()
    printer = Printer(a.printer_port, a.every, a.outage, stop)
    printer.start()

    office = urllib.parse.urlsplit(a.office)
    auth = unsigned_jwt({"iss": ISSUER, "sub": "access"})
    counts = {"orders": 0, "publish_errors": 0, "health_ok": 0, "health_errors": 0}

    def publisher():
        conn = http.client.HTTPConnection(office.hostname, office.port, timeout=10)
        n = 0
        t0 = time.monotonic()
        while not stop.is_set():
            n += 1
            order = {"id": f"lunch-{n}", "number": f"{n:010d}", "createdAt": "2027-01-03T12:00:00.000Z",
                     "branchName": "Test branch", "channelId": "c1", "type": "dine-in",
                     "items": [{"name": "Buuz", "quantity": 2, "price": 4500, "kitchen": True,
                                "categories": ["12"], "options": ["no onion"],
                                "comment": "", "code": "B1"}],
                     "deliveryDate": None, "tableName": "T4", "waiter": "Saraa", "printType": None}
            body = json.dumps({"query": "mutation($branchId: ID!, $order: AWSJSON!) "
                                        "{ publishPrintOrder(branchId: $branchId, order: $order) { id } }",
                               "variables": {"branchId": "b1", "order": json.dumps(order)}})
            try:
                conn.request("POST", office.path, body, {"Content-Type": "application/json", "Authorization": auth})
                r = conn.getresponse()
                r.read()
                counts["orders" if r.status == 200 else "publish_errors"] += 1
            except (OSError, http.client.HTTPException):
                counts["publish_errors"] += 1
                conn.close()
                conn = http.client.HTTPConnection(office.hostname, office.port, timeout=10)
            stop.wait(max(0.0, t0 + n / a.rate - time.monotonic()))

    def poller():
        health = urllib.parse.urlsplit(a.health)
        t0 = time.monotonic()
        n = 0
        while not stop.is_set():
            n += 1
            try:
                conn = http.client.HTTPConnection(health.hostname, health.port, timeout=10)
                conn.request("GET", health.path)
                r = conn.getresponse()
                r.read()
                conn.close()
                counts["health_ok" if r.status == 200 else "health_errors"] += 1
            except (OSError, http.client.HTTPException):
                counts["health_errors"] += 1
            stop.wait(max(0.0, t0 + n - time.monotonic()))

    threads = [threading.Thread(target=publisher, daemon=True), threading.Thread(target=poller, daemon=True)]
    for t in threads:
        t.start()

    start = time.monotonic()
    end = start + a.minutes * 60
    with open(a.samples, "w") as out:
        k = 0
        while True:
            now = time.monotonic()
            web = [memory_of(p) for p in web_processes(a.root)]
            native = memory_of(a.root)
            line = "%.0f %d %d %d %d %d" % (now - start, *(sum(w[i] for w in web) for i in range(4)), native[2])
            out.write(line + "\n")
            out.flush()
            k += 1
            if now >= end:
                break
            time.sleep(max(0.0, min(end, start + k * a.sample) - time.monotonic()))
    stop.set()
    for t in threads:
        t.join(timeout=15)
    print("orders %d (publish errors %d), tickets %d, outages %d, health %d ok / %d failed" % (
        counts["orders"], counts["publish_errors"], printer.tickets, printer.outages,
        counts["health_ok"], counts["health_errors"]))


if __name__ == "__main__":
    sys.exit(main())
