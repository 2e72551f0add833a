# SPDX-License-Identifier: MIT
"""Starting and stopping served boards and programs with a live view, on free loopback
ports, for the live tests."""
import http.client
import os
import signal
import socket
import subprocess
import time

TOOL = os.environ.get("TARNIX_TOOL", "build/default/bin/tarnix")
RANGEFINDER = os.environ.get("TARNIX_RANGEFINDER", "build/default/bin/rangefinder-sim")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise RuntimeError(f"exited early with {proc.returncode}: {proc.stderr.read()}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


class Server:
    """`tarnix --sim [--scene] serve` on a free loopback port, stopped with SIGTERM."""

    def __init__(self, *extra, scene=None, token=None, env=None):
        self.port = free_port()
        self.address = f"127.0.0.1:{self.port}"
        args = [TOOL, "--sim"]
        if scene:
            args += ["--scene", scene]
        args += ["serve", "--listen", self.address]
        if token:
            args += ["--token", token]
        args += list(extra)
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env=env)
        wait_listening(self.port, self.proc)

    def tool(self, *words, token=None, input=None, timeout=60):
        args = [TOOL, "--remote", self.address] + (["--token", token] if token else []) + list(words)
        return subprocess.run(args, capture_output=True, text=True, input=input, timeout=timeout)

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        conn.request(method, path, body=body, headers=headers or {})
        res = conn.getresponse()
        data = res.read().decode()
        conn.close()
        return res.status, data

    def stop(self):
        """SIGTERM; the exit status and what the server said."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            out, err = self.proc.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        return self.proc.returncode, err

    def __enter__(self):
        return self

    def __exit__(self, kind, *exc):
        rc, err = self.stop()
        if kind is None:
            assert rc == 0, err  # a clean exit, and no sanitizer report on the way


class Rangefinder:
    """The range-finder sample with its board's live view on a free loopback port."""

    def __init__(self, extra_env=None):
        self.port = free_port()
        self.address = f"127.0.0.1:{self.port}"
        env = dict(os.environ, TARNIX_SIM_VIEW=self.address, **(extra_env or {}))
        self.proc = subprocess.Popen([RANGEFINDER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, bufsize=0)
        wait_listening(self.port, self.proc)
        self.read_until(b"('Q' to exit.) ")

    def read_until(self, marker, timeout=20.0):
        got = b""
        end = time.monotonic() + timeout
        while not got.endswith(marker):
            if time.monotonic() > end:
                raise RuntimeError(f"no {marker!r} after {got!r}")
            c = self.proc.stdout.read(1)
            if not c:
                raise RuntimeError(f"the program ended after {got!r}")
            got += c
        return got.decode()

    def measure(self):
        """One ENTER: the distance the program prints."""
        self.proc.stdin.write(b"\n")
        text = self.read_until(b"('Q' to exit.) ")
        line = [l for l in text.splitlines() if l.startswith("distance =")][0]
        return int(line.split("=")[1].split()[0])

    def quit(self):
        """Q; the exit status and what the program wrote on standard error."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write(b"q\n")
            except BrokenPipeError:
                pass
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        return self.proc.returncode, self.proc.stderr.read().decode()

    def __enter__(self):
        return self

    def __exit__(self, kind, *exc):
        rc, err = self.quit()
        if kind is None:
            assert rc == 0, err
