"""Fixtures for the end-to-end tests: a board folder in a temporary directory, the real
supervisor started on it, and its console."""
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The image builders of tools/ (blocks.py) serve the tests as a module.
sys.path.insert(0, str(ROOT / "tools"))
BUILD = pathlib.Path(os.environ.get("RZ588_BUILD", ROOT / "build" / "asan"))
RZ588 = BUILD / "rz588"
STUBAPP = BUILD / "tests" / "e2e" / "stubapp"
BOARDCTL = ROOT / "tools" / "boardctl"

# Host seconds a console wait may take before the test fails; generous for sanitizer builds.
WAIT_SECONDS = 60


def wait_for(condition, seconds=WAIT_SECONDS):
    """Polls condition until it holds or the host seconds have passed; its last value."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class ConsoleError(Exception):
    pass


def console_connect(folder):
    """Connects to DIR/dev/console through a handle of DIR/dev (socket paths are short)."""
    dev = os.open(os.path.join(folder, "dev"), os.O_PATH | os.O_DIRECTORY)
    try:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect("/proc/self/fd/%d/console" % dev)
        except OSError:
            sock.close()
            raise
        return sock
    finally:
        os.close(dev)


def board_processes(folder):
    """Pids of the processes that run as an application of the board in folder."""
    marker = b"RZ588_BOARD=" + os.fsencode(str(folder)) + b"\0"
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if marker in f.read() + b"\0":
                    found.append(int(entry))
        except OSError:
            pass
    return found


class Board:
    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.process = None

    # The folder.
    def create(self):
        subprocess.run([str(RZ588), "--board", str(self.folder), "--create"], check=True)

    def host(self, relative):
        return self.folder / relative

    def script(self, *lines):
        """The stub's script for the coming boots."""
        self.host("vol/NandDisk/stub.txt").write_text("".join(line + "\n" for line in lines))

    def debug_log(self):
        return self.host("log/debug.log").read_text(errors="replace")

    def log_texts(self, boot=None):
        """The debug lines' texts in order, only those of one boot when boot is given."""
        texts = []
        for line in self.debug_log().splitlines():
            head, _, text = line.partition("\t")
            fields = head.split()
            if boot is None or (len(fields) > 2 and fields[2] == str(boot)):
                texts.append(text)
        return texts

    def wait_log(self, pattern, count=1, seconds=WAIT_SECONDS):
        """Waits until count debug lines match pattern; the matches, in order."""
        found = []

        def enough():
            found[:] = re.findall(pattern, self.debug_log())
            return len(found) >= count
        if not wait_for(enough, seconds):
            raise AssertionError("%d of %d debug lines matching %s" % (len(found), count, pattern))
        return found

    def pass_board_seconds(self, seconds, check=None):
        """Lets seconds of board time pass (host time times the board's speed), for what must
        not happen within them; check, when given, must hold at every look meanwhile."""
        speed = float(self.status()["speed"])
        deadline = time.monotonic() + seconds / speed
        while time.monotonic() < deadline:
            if check is not None:
                assert check()
            time.sleep(min(0.05, max(0.0, deadline - time.monotonic())))
        if check is not None:
            assert check()

    # The supervisor.
    def start(self, speed=10, app=STUBAPP, env=None, args=()):
        environment = dict(os.environ)
        environment.update(env or {})
        command = [str(RZ588), "--board", str(self.folder), "--speed", str(speed)]
        if app is not None:
            command += ["--app", str(app)]
        command += list(args)
        self.process = subprocess.Popen(command, env=environment)
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            try:
                console_connect(self.folder).close()
                return
            except OSError:
                if self.process.poll() is not None:
                    raise AssertionError("the supervisor ended with %d" % self.process.returncode)
                if time.monotonic() > deadline:
                    raise AssertionError("no console")
                time.sleep(0.02)

    def stop(self):
        """A power loss: SIGTERM, and the supervisor must end by itself with 0."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        code = self.process.returncode
        self.process = None
        return code

    # The console.
    def command(self, line, seconds=WAIT_SECONDS):
        """Sends one line; returns (reply lines, None) on ok or (lines, reason) on error.
        seconds: how long the command itself may take on the board (a wait's own bound)."""
        with console_connect(self.folder) as sock:
            sock.settimeout(seconds + 30)
            sock.sendall((line + "\n").encode())
            pending, lines = b"", []
            while True:
                data = sock.recv(4096)
                if not data:
                    raise ConsoleError("console closed during " + line)
                pending += data
                while b"\n" in pending:
                    raw, pending = pending.split(b"\n", 1)
                    text = raw.decode()
                    if text == "ok":
                        return lines, None
                    if text.startswith("error"):
                        return lines, text[6:]
                    lines.append(text)

    def ok(self, line, seconds=WAIT_SECONDS):
        lines, error = self.command(line, seconds)
        if error is not None:
            raise ConsoleError("%s: error %s" % (line, error))
        return lines

    def status(self):
        return dict(entry.split("=", 1) for entry in self.ok("status"))

    def wait(self, condition, seconds=WAIT_SECONDS):
        self.ok("wait %s %d" % (condition, seconds), seconds)


@pytest.hookimpl(tryfirst=True, hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, "report_" + report.when, report)


@pytest.fixture(autouse=True)
def drop_passed_folder(request, tmp_path):
    """Removes a passed test's folder: each board holds copies of the sanitizer build, and a
    whole run would otherwise fill the disk. A failed test's folder stays to be read."""
    yield
    reports = [getattr(request.node, "report_" + when, None) for when in ("setup", "call")]
    if all(report is not None and report.passed for report in reports):
        shutil.rmtree(tmp_path, ignore_errors=True)


@pytest.fixture
def board(tmp_path):
    for binary in (RZ588, STUBAPP):
        if not binary.exists():
            pytest.fail("%s is missing: build first (RZ588_BUILD=%s)" % (binary, BUILD))
    b = Board(tmp_path / "board")
    b.create()
    yield b
    code = b.stop()
    assert code in (None, 0)
    assert board_processes(b.folder) == []


# The host simulator, run as people run it.
HOSTSIM = ROOT / "tools" / "hostsim"


class Hostsim:
    """A run of python3 tools/hostsim ARGS whose output lines are gathered as they come."""

    def __init__(self, *args):
        import threading
        self.process = subprocess.Popen([sys.executable, str(HOSTSIM)] + [str(a) for a in args],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.reader = threading.Thread(target=self.gather, daemon=True)
        self.reader.start()

    def gather(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def wait_line(self, text, seconds=WAIT_SECONDS):
        """Waits until an output line equals text; the lines before it."""
        if not wait_for(lambda: text in self.lines, seconds):
            raise AssertionError("no line %r in %r" % (text, self.lines))
        return self.lines[:self.lines.index(text)]

    def finish(self, seconds=WAIT_SECONDS):
        """Waits for the end; (exit code, output lines, error text)."""
        self.process.wait(seconds)
        self.reader.join(seconds)
        return self.process.returncode, self.lines, self.process.stderr.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        return self.finish()


def hostsim(*args, seconds=WAIT_SECONDS):
    """Runs the host simulator to its end: (exit code, output lines, error text)."""
    return Hostsim(*args).finish(seconds)
