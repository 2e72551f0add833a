# SPDX-License-Identifier: MIT
"""One simulated board served by `tarnix --sim serve`, reached by the tool's --remote and
by plain HTTP: shared state, the same output as a local run, many clients at once, and
requests that must be refused without harming the board."""
import concurrent.futures
import http.client
import json
import os
import socket
import subprocess
import time

import pytest

from live_support import TOOL, Server, free_port

SCRIPT_DIR = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture(scope="module")
def server():
    s = Server()
    yield s
    rc, err = s.stop()
    assert rc == 0, err


def local(*words, input=None):
    return subprocess.run([TOOL, "--sim"] + list(words), capture_output=True, text=True, input=input,
                          timeout=60)


def test_set_then_get_share_the_served_board(server):
    r = server.tool("i2c", "set", "-y", "0", "0x50", "0x10", "0xab")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    r = server.tool("i2c", "get", "-y", "0", "0x50", "0x10")
    assert (r.returncode, r.stdout) == (0, "0xab\n")
    # Each local run builds its own board: the value is not there.
    assert local("i2c", "get", "-y", "0", "0x50", "0x10").stdout == "0xff\n"


def test_a_ranging_started_by_one_command_is_read_by_the_next(server):
    assert server.tool("i2c", "transfer", "-y", "0", "w2@0x70", "0x00", "0x51").returncode == 0
    time.sleep(0.1)  # the served board keeps wall time: the ranger's 65 ms pass
    r = server.tool("i2c", "transfer", "-y", "0", "w1@0x70", "0x02", "r2@0x70")
    assert (r.returncode, r.stdout) == (0, "0x00 0x7b\n")


# Commands whose result does not depend on what earlier commands did to the board.
SAME_AS_LOCAL = [
    ["info"],
    ["--json", "info"],
    ["i2c", "detect", "-y", "0"],
    ["i2c", "dump", "-y", "0", "0x50", "-r", "0x00-0x0f"],
    ["i2c", "get", "-y", "0", "0x50", "0x40", "w"],
    ["i2c", "transfer", "-y", "0", "w1@0x42", "0x00"],  # library error: exit 1
    ["i2c", "transfer", "-y", "0", "w2@0x70", "0x00"],  # wrong command line: exit 2
    ["i2c", "get", "0", "0x50"],  # no -y: the question cannot be asked here either way
    ["adc", "read", "0-3"],
    ["adc", "read", "--part", "7928", "--range", "2.5", "3"],
    ["gpio", "read", "8-10"],
    ["servo", "read", "0-1"],
    ["com", "servotrx", "4", "FF", "FF", "01", "02", "01", "FB", "--reply", "6"],
    ["com", "recv", "1", "2", "--timeout", "50"],
    ["pwm", "send", "5", "--period", "20000", "--duty", "1500", "--count", "5"],
    ["bogus"],
    ["i2c", "transfer", "--help"],
    [],
]


@pytest.mark.parametrize("words", SAME_AS_LOCAL, ids=lambda w: " ".join(w) or "nothing")
def test_remote_output_is_the_local_output(server, words):
    here = local(*words)
    there = server.tool(*words)
    if words == ["i2c", "get", "0", "0x50"]:
        # Locally the tool asks on the terminal; a served command cannot ask at all.
        assert there.returncode == 2 and "add -y" in there.stderr
        return
    assert (there.returncode, there.stdout, there.stderr) == (here.returncode, here.stdout, here.stderr)


def test_a_repeated_read_reads_as_locally_at_the_served_boards_pace(server):
    words = ["--json", "adc", "read", "1", "--every", "100", "--count", "2"]
    here, there = local(*words), server.tool(*words)
    assert (there.returncode, there.stderr) == (here.returncode, here.stderr) == (0, "")
    rows_here = [json.loads(line) for line in here.stdout.splitlines()]
    rows_there = [json.loads(line) for line in there.stdout.splitlines()]
    assert [r["channels"] for r in rows_there] == [r["channels"] for r in rows_here]
    assert [r["time_ms"] for r in rows_here] == [0, 100]
    # The served board keeps wall time, and its millisecond clock is at any phase when
    # the first round begins: the second comes 100 ms and the first read later, counted
    # in whole milliseconds, and later still when the host is slow to run the server.
    assert rows_there[0]["time_ms"] == 0
    assert 100 <= rows_there[1]["time_ms"] < 200


def test_a_shell_script_runs_on_the_served_board(server, tmp_path):
    script = tmp_path / "ranging.txt"
    script.write_text("i2c transfer -y 0 w2@0x70 0x00 0x51\nsleep 70\n"
                      "i2c transfer -y 0 w1@0x70 0x02 r2@0x70\ni2c get -y 0 0x51 1\n")
    here = local("shell", str(script))
    there = server.tool("shell", str(script))
    assert (there.returncode, there.stdout, there.stderr) == (here.returncode, here.stdout, here.stderr)
    assert there.returncode == 1 and there.stdout == "0x00 0x7b\n"
    assert there.stderr.startswith(f"{script}:4: ")
    piped = server.tool("shell", input="i2c get -y 0 0x50 0x10\n")
    assert piped.returncode == 0 and piped.stdout.strip() in ("0xab", "0xff")


def test_a_dozen_clients_at_once_each_get_their_own_answers(server):
    info = local("info").stdout

    def client(i):
        reg, value = f"0x{0x20 + i:02x}", f"0x{0x30 + i:02x}"
        s = server.tool("i2c", "set", "-y", "0", "0x50", reg, value)
        g = server.tool("i2c", "get", "-y", "0", "0x50", reg)
        n = server.tool("info")
        return s.returncode, g.returncode, g.stdout, n.stdout, value

    with concurrent.futures.ThreadPoolExecutor(12) as pool:
        results = list(pool.map(client, range(12)))
    for set_rc, get_rc, got, info_out, value in results:
        assert (set_rc, get_rc, got, info_out) == (0, 0, value + "\n", info)


@pytest.mark.parametrize("words,message", [
    (["--scene", "scenes/robot.toml", "info"], "--scene and --board belong on the serve command line"),
    (["--board", "110", "info"], "--scene and --board belong on the serve command line"),
    (["--trace", "x.vcd", "i2c", "detect", "-y", "0"], "--trace is not available with --remote"),
    (["--sim", "serve"], "a served board cannot serve another"),
    (["serve"], "a served board cannot serve another"),
])
def test_board_options_are_refused_over_remote(server, words, message):
    r = server.tool(*words)
    assert r.returncode == 2 and message in r.stderr


@pytest.mark.parametrize("body,status,error", [
    ("{nope", 400, "the body is not JSON"),
    ("[1, 2]", 400, "an array of words 'argv'"),
    ('{"argv": "info"}', 400, "an array of words 'argv'"),
    ('{"argv": ["info", 3]}', 400, "every word of 'argv' must be a string"),
    ('{"argv": ["info"], "input": 5}', 400, "'input' must be a string"),
    ("x" * (100 * 1024), 413, "request too large"),
])
def test_bad_command_requests_get_a_clear_error(server, body, status, error):
    got, text = server.request("POST", "/api/run", body, {"Content-Type": "application/json"})
    assert got == status
    assert error in json.loads(text)["error"]
    # The board is as it was.
    assert server.tool("i2c", "get", "-y", "0", "0x50", "0x10").stdout == "0xab\n"


@pytest.mark.parametrize("body,error", [
    ("{nope", "the body is not JSON"),
    ('{"op": "teleport"}', "unknown scene change 'teleport'"),
    ('{"op": "ranger", "bus": 2, "addr": 112, "mm": 5}', "'bus' must be within 0..1"),
    ('{"op": "adc", "channel": 1, "volts": "high"}', "'volts' must be a number"),
    ('{"op": "servo_fault", "channel": 0, "fault": "melted"}', "'fault' must be one of"),
])
def test_bad_scene_changes_get_a_clear_error(server, body, error):
    got, text = server.request("POST", "/api/scene", body, {"Content-Type": "application/json"})
    assert got == 400 and error in json.loads(text)["error"]


def test_a_scene_change_the_board_cannot_take_says_why(server):
    got, text = server.request("POST", "/api/scene", '{"op": "ranger", "bus": 1, "addr": 112, "mm": 5}')
    assert got == 409 and json.loads(text)["error"] == "no ranger at 0x70 on bus 1"


def test_a_scene_change_reaches_the_next_command(server):
    got, text = server.request("POST", "/api/scene", json.dumps({"op": "adc", "channel": 2, "volts": 1.25}))
    assert got == 200 and json.loads(text) == {"applied": True}
    assert server.tool("adc", "read", "--part", "7928", "--range", "2.5", "2").stdout == "ch2: 2048  1.250 V\n"
    server.request("POST", "/api/scene", json.dumps({"op": "adc", "channel": 2, "volts": 0.625}))


def test_unknown_pages_are_refused(server):
    got, text = server.request("GET", "/nowhere")
    assert got == 404 and json.loads(text)["error"] == "no such page"


def test_a_client_gone_mid_command_stops_it_and_the_board_goes_on(server):
    # A repetition without end: only its client's going away stops it.
    body = json.dumps({"argv": ["adc", "read", "1", "--every", "20"]}).encode()
    sock = socket.create_connection(("127.0.0.1", server.port))
    sock.sendall(b"POST /api/run HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                 b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
    got = b""
    while b"ch1:" not in got:
        chunk = sock.recv(4096)
        assert chunk, got
        got += chunk
    sock.close()
    start = time.monotonic()
    r = server.tool("i2c", "get", "-y", "0", "0x50", "0x10", timeout=20)
    assert (r.returncode, r.stdout) == (0, "0xab\n")
    assert time.monotonic() - start < 10


def test_a_client_gone_mid_sleep_frees_the_board_at_once(server):
    # An hour of the served board's time, which keeps wall time: only the client's going
    # away ends the wait.
    body = json.dumps({"argv": ["shell"], "input": "sleep 3600000\ni2c get -y 0 0x50 0x10\n"}).encode()
    sock = socket.create_connection(("127.0.0.1", server.port))
    sock.sendall(b"POST /api/run HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                 b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
    assert sock.recv(4096).startswith(b"HTTP/1.1 200")
    sock.close()
    start = time.monotonic()
    r = server.tool("info", timeout=30)
    assert r.returncode == 0 and time.monotonic() - start < 10


def test_sigterm_mid_command_ends_the_server_at_once():
    s = Server()
    waiting = subprocess.Popen([TOOL, "--remote", s.address, "shell"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    waiting.stdin.write("sleep 3600000\n")
    waiting.stdin.close()
    time.sleep(0.5)
    start = time.monotonic()
    rc, err = s.stop()
    assert rc == 0 and "served board closed" in err
    assert time.monotonic() - start < 10
    waiting.wait(timeout=30)


def test_a_page_gone_mid_stream_leaves_the_others_served(server):
    streams = []
    for _ in range(3):
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
        conn.request("GET", "/events")
        res = conn.getresponse()
        assert res.status == 200 and res.getheader("Content-Type").startswith("text/event-stream")
        streams.append((conn, res))
    line = streams[0][1].readline()
    assert line.startswith(b"data: ")
    streams[0][0].sock.close()  # gone without a word
    for conn, res in streams[1:]:
        for _ in range(3):
            line = res.readline()
            while line in (b"\n", b"") or line.startswith(b":"):
                line = res.readline()
            assert json.loads(line[len(b"data: "):])["commands"] is True
        conn.close()
    assert server.tool("info").returncode == 0


def test_a_token_is_asked_of_every_request():
    with Server(token="s3cret") as s:
        got, text = s.request("GET", "/")
        assert got == 401 and json.loads(text)["error"] == "this server needs its token"
        got, text = s.request("GET", "/api/state", headers={"X-Tarnix-Token": "s3cre"})
        assert got == 401 and json.loads(text)["error"] == "wrong token"
        got, _ = s.request("GET", "/?token=s3cret")
        assert got == 200
        r = s.tool("info")
        assert r.returncode == 1 and "refused the command: this server needs its token" in r.stderr
        r = s.tool("info", token="wrong!")
        assert r.returncode == 1 and "wrong token" in r.stderr
        r = s.tool("info", token="s3cret")
        assert r.returncode == 0 and r.stdout.startswith("board version: 100")
        env = dict(os.environ, TARNIX_REMOTE=s.address, TARNIX_TOKEN="s3cret")
        r = subprocess.run([TOOL, "i2c", "get", "-y", "0", "0x50", "0x00"], capture_output=True, text=True,
                           env=env, timeout=30)
        assert (r.returncode, r.stdout) == (0, "0xff\n")


def test_a_non_loopback_address_needs_a_token():
    port = free_port()
    r = subprocess.run([TOOL, "--sim", "serve", "--listen", f"0.0.0.0:{port}"], capture_output=True,
                       text=True, timeout=30)
    assert r.returncode == 1
    assert "listening on 0.0.0.0, which is not a loopback address, needs a token" in r.stderr


def test_a_taken_address_is_refused_and_the_first_server_goes_on(server):
    r = subprocess.run([TOOL, "--sim", "serve", "--listen", server.address], capture_output=True, text=True,
                       timeout=30)
    assert r.returncode == 1 and f"serve: cannot listen on {server.address}" in r.stderr
    assert server.tool("i2c", "get", "-y", "0", "0x50", "0x10").stdout == "0xab\n"


def test_the_real_board_is_never_served():
    r = subprocess.run([TOOL, "serve"], capture_output=True, text=True, timeout=30)
    assert r.returncode == 2 and "serve needs --sim" in r.stderr


def test_a_served_board_shows_its_page_at_its_own_address_only():
    other = free_port()
    with Server(env=dict(os.environ, TARNIX_SIM_VIEW=f"127.0.0.1:{other}")) as s:
        got, text = s.request("GET", "/")
        assert got == 200 and "<title>Tarnix simulated board</title>" in text
        assert s.tool("info").returncode == 0
        with pytest.raises(OSError):
            socket.create_connection(("127.0.0.1", other), timeout=1).close()


def test_sigterm_ends_the_server_cleanly():
    s = Server()
    assert s.tool("info").returncode == 0
    rc, err = s.stop()
    assert rc == 0 and "served board closed" in err
    r = s.tool("info")
    assert r.returncode == 1 and f"cannot reach the served board at {s.address}" in r.stderr
