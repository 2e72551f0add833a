# SPDX-License-Identifier: MIT
"""A program's own board with TARNIX_SIM_VIEW: the program keeps real time while pages
watch and change its scene, the pages get no more than a few dozen updates a second,
and a view that cannot start leaves the program running."""
import json
import os
import re
import socket
import subprocess
import threading
import time

import pytest
from live_support import RANGEFINDER, free_port, wait_listening

PACED = os.environ.get("TARNIX_PACED_PROGRAM", "build/default/bin/live-paced-program")


def run_paced(seconds, env):
    return subprocess.Popen([PACED, str(seconds)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=env)


def read_events(port, counts, stop):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.sendall(b"GET /events HTTP/1.1\r\nHost: x\r\n\r\n")
    sock.settimeout(0.5)
    data = b""
    while not stop.is_set():
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        data += chunk
        counts["events"] = data.count(b"data: ")
        seqs = [int(m) for m in re.findall(rb'"seq":(\d+)', data)]
        counts["last_seq"] = max(seqs, default=0)
    sock.close()


def post(port, body):
    sock = socket.create_connection(("127.0.0.1", port))
    payload = json.dumps(body).encode()
    sock.sendall(b"POST /api/scene HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: "
                 + str(len(payload)).encode() + b"\r\n\r\n" + payload)
    reply = b""
    while True:
        chunk = sock.recv(4096)
        if not chunk:
            break
        reply += chunk
    sock.close()
    return int(reply.split()[1])


def test_a_watched_paced_program_keeps_real_time():
    port = free_port()
    proc = run_paced(2.0, dict(os.environ, TARNIX_SIM_VIEW=f"127.0.0.1:{port}"))
    wait_listening(port, proc)
    stop = threading.Event()
    pages = [{"events": 0} for _ in range(3)]
    readers = [threading.Thread(target=read_events, args=(port, c, stop)) for c in pages]
    for r in readers:
        r.start()
    start = time.monotonic()
    statuses = []
    while proc.poll() is None and time.monotonic() - start < 1.5:
        statuses.append(post(port, {"op": "ranger", "bus": 0, "addr": 0x70, "mm": 500 + 10 * len(statuses)}))
        time.sleep(0.1)
    out, err = proc.communicate(timeout=30)
    elapsed = time.monotonic() - start
    stop.set()
    for r in readers:
        r.join()
    assert proc.returncode == 0, err
    result = json.loads(out)
    assert result["failed"] == 0 and result["reads"] > 100
    # Virtual time never fell more than a little behind wall time: the snapshots and
    # the scene changes cost the program's thread next to nothing.
    assert result["worst_behind_ms"] < 50, result
    assert result["virtual_ms"] >= result["wall_ms"] - 50, result
    assert statuses and all(s == 200 for s in statuses), statuses
    for page in pages:
        # Every page was kept up to date, at no more than 25 updates a second.
        assert 10 <= page["events"] <= 26 * elapsed + 2, (page, elapsed)
    # And the pages shared the snapshots: three pages cost the program no more of them
    # than one (besides the one each scene change brings).
    assert max(p["last_seq"] for p in pages) <= 26 * elapsed + len(statuses) + 4, (pages, elapsed)


def test_a_view_that_cannot_listen_leaves_the_program_running():
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        for address, why in [(f"127.0.0.1:{port}", "cannot listen on"),
                             ("0.0.0.0:1", "which is not a loopback address, needs a token"),
                             ("nowhere", "is not HOST:PORT")]:
            r = subprocess.run([RANGEFINDER], input="q\n", capture_output=True, text=True, timeout=30,
                               env=dict(os.environ, TARNIX_SIM_VIEW=address))
            assert r.returncode == 0
            assert f"tarnix simulator: TARNIX_SIM_VIEW={address}: " in r.stderr and why in r.stderr
            assert r.stdout.startswith("Press ENTER")


def test_a_view_with_a_token_refuses_requests_without_it():
    port = free_port()
    proc = run_paced(1.0, dict(os.environ, TARNIX_SIM_VIEW=f"127.0.0.1:{port}", TARNIX_SIM_VIEW_TOKEN="t0k"))
    wait_listening(port, proc)
    assert post(port, {"op": "adc", "channel": 0, "volts": 1.0}) == 401
    out, err = proc.communicate(timeout=30)
    assert proc.returncode == 0, err


def test_a_program_starts_and_stops_its_view_in_code():
    import ctypes
    if "TARNIX_SIM_LIBRARY" not in os.environ:
        pytest.skip("this build's simulator library cannot load into the test's interpreter")
    lib = ctypes.CDLL(os.environ["TARNIX_SIM_LIBRARY"])
    lib.simview_Start.restype = ctypes.c_bool
    lib.simview_Start.argtypes = (ctypes.c_char_p, ctypes.c_char_p)
    lib.simview_Error.restype = ctypes.c_char_p
    port = free_port()
    assert lib.simview_Start(f"127.0.0.1:{port}".encode(), None), lib.simview_Error()
    assert lib.simview_Error() == b""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    assert reply.startswith(b"HTTP/1.1 200") and b"<title>Tarnix simulated board</title>" in reply
    assert not lib.simview_Start(f"127.0.0.1:{free_port()}".encode(), None)
    assert lib.simview_Error() == b"the view is already being served"
    lib.simview_Stop()
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        still_listening = True
    except OSError:
        still_listening = False
    assert not still_listening
    assert not lib.simview_Start(b"0.0.0.0:1", b"")
    assert b"which is not a loopback address, needs a token" in lib.simview_Error()
    other = free_port()
    assert lib.simview_Start(f"127.0.0.1:{other}".encode(), b"tok")
    lib.simview_Stop()
