"""tools/tabledump on the golden table files and on files that are not whole."""
import os
import struct
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("RZ588_BUILD", ROOT / "build" / "asan"))
TABLEDUMP = BUILD / "tools" / "tabledump"
DATA = ROOT / "tests" / "core" / "data"


def dump(path):
    run = subprocess.run([str(TABLEDUMP), str(path)], capture_output=True, text=True, timeout=60)
    return run.returncode, run.stdout.splitlines()


def checksummed(body):
    return body + struct.pack("<I", sum(b - 256 if b > 127 else b for b in body) & 0xFFFFFFFF)


def test_default_controller_file():
    code, lines = dump(DATA / "Controller.DAT")
    assert code == 0
    assert lines[:5] == ["size 532", "id 1 (Controller.DAT)", "length 520", "data 520", "sum good"]
    for field in ["SystemPINlength 5", "decisionMode 1", "ModulesLoopSpeed 1152", "hostOfflineDelay 20",
                  "acFailureSchedule 1", "tamperSchedule 0", "VitalLedMode 1", "StatusLedsMode 1",
                  "inputCount 16", "annunciation 30 5 5 100 4 1", "annunciation 39 80 15 5 1 5"]:
        assert field in lines


def test_manifest_after_the_first_save():
    code, lines = dump(DATA / "Index.DAT")
    assert code == 0
    assert lines == ["size 52", "id 0 (Index.DAT)", "length 40", "data 40", "sum good", "count 3",
                     "present 0 1 20"]


def test_runtime_variables():
    code, lines = dump(DATA / "RuntimeVariables.DAT")
    assert code == 0
    assert "armed 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1" in lines
    assert "runningSeconds 305419896" in lines


def test_files_that_are_not_whole(tmp_path):
    good = (DATA / "Controller.DAT").read_bytes()
    bad_sum = bytearray(good)
    bad_sum[100] ^= 1
    holidays = bytearray(2196)
    holidays[0:6] = struct.pack("<HBBBB", 24, 12, 25, 1, 0xFF)
    cases = {
        "bad sum": (bytes(bad_sum), 1, "sum bad"),
        "short": (good[:10], 1, "sum bad"),
        "empty": (b"", 1, "sum bad"),
        "another length": (checksummed(good[:8 - 4] + struct.pack("<I", 519) + good[8:527]), 1,
                           "fields: the length is not that of the table (520)"),
        "an owner's table": (checksummed(struct.pack("<II", 7, 800) + bytes(1600)), 0, "id 7 (Doors.DAT)"),
        "an unknown id": (checksummed(struct.pack("<II", 99, 4) + bytes(4)), 0, "id 99 ()"),
        "holidays": (checksummed(struct.pack("<II", 11, 2196) + bytes(holidays)), 0,
                     "holiday 0 2024-12-25 types 0x01 recurrence 0xFF"),
    }
    for name, (content, expected_code, expected_line) in cases.items():
        path = tmp_path / (name.replace(" ", "_") + ".DAT")
        path.write_bytes(content)
        code, lines = dump(path)
        assert code == expected_code, name
        assert expected_line in lines, (name, lines)


def test_a_missing_file():
    code, _ = dump("/nonexistent/Index.DAT")
    assert code == 2
