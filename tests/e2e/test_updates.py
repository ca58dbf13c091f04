"""The real program's start-up flash maintenance: a flash that supports ECC-4 but is not
formatted for it is migrated with every part kept, and reboots once; a flash whose parts
cannot all be saved first is left alone."""
import time

import pytest

from blocks import build_flash_block, build_os_image
from conftest import WAIT_SECONDS

MIGRATION = [
    "->Board is *NOT* formatted in ECC-4",
    "->Board supports ECC-4",
    "->Signature salvaged !",
    "->IpBloc salvaged !",
    "->IpProduct salvaged !",
    "->WinImage salvaged !",
    "->***Formatting flash to ECC-4***",
    "->WinImage restored !",
    "->IpBloc restored !",
    "->IpProduct restored !",
    "->Signature restored !",
    "->ECC-4 migration was successfull",
]


def pattern(length, seed):
    return bytes((i * 31 + seed + (i >> 8)) & 0xFF for i in range(length))


def log_texts(board):
    """The debug lines' texts, in order."""
    return [line.partition("\t")[2] for line in board.debug_log().splitlines()]


def wait_for_text(board, text):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        texts = log_texts(board)
        if text in texts:
            return texts
        time.sleep(0.05)
    raise AssertionError("no debug line %r" % text)


@pytest.fixture
def unformatted(board):
    """A board whose flash supports ECC-4 but is not formatted, with all four parts in it."""
    board.host("flash/ecc4").unlink()
    parts = {
        "flash/IPSC.bin": pattern(131072, 1),
        "flash/RPPI.bin": pattern(65536, 2),
        "flash/CEIM.bin": build_flash_block(pattern(200000, 3), "MAST"),
    }
    for name, data in parts.items():
        board.host(name).write_bytes(data)
    parts["flash/PCBD.bin"] = board.host("flash/PCBD.bin").read_bytes()
    return board, parts


def test_migration_keeps_every_part_and_reboots_once(unformatted):
    board, parts = unformatted
    board.start(speed=10, app=None)
    texts = wait_for_text(board, "->Board is already formatted in ECC-4")
    maintenance = [t for t in texts if t.startswith("->") and not t.startswith("->Time elapsed")
                   and "/Windows/" not in t]
    assert maintenance == MIGRATION + ["->*** RZ-588 Rebooting on ECC, EBOOT or FirstBoot upgrade ***",
                                       "->Board is already formatted in ECC-4"]
    boots = [t for t in texts if t.startswith("BOOT ")]
    assert len(boots) == 2
    first_boot_end = texts.index("->ECC-4 migration was successfull")
    second_boot = texts.index(boots[1])
    assert first_boot_end < second_boot < texts.index("->Board is already formatted in ECC-4")
    assert board.host("flash/ecc4").exists()
    for name, data in parts.items():
        assert board.host(name).read_bytes() == data, name
    board.wait("started=50")
    assert board.status()["boot"] == "2"


def test_migration_without_the_os_image_formats_nothing(unformatted):
    board, parts = unformatted
    board.host("flash/CEIM.bin").unlink()  # the header reads erased
    board.start(speed=10, app=None)
    texts = wait_for_text(board, "->*CATCH* in Signature restoration")
    assert "->WinImage *NOT* salvaged" in texts
    assert "->***Formatting flash to ECC-4***" not in texts
    wait_for_text(board, "->Reading EBoot from /Windows/ *File not Found*")
    # The maintenance reboots before the controller starts: its start-up line says none came.
    board.wait_log(r"StartUp: (tables loaded|factory state)")
    assert [t for t in log_texts(board) if t.startswith("BOOT ")] == ["BOOT 1 cause 0x00"]
    assert board.status()["boot"] == "1"
    assert not board.host("flash/ecc4").exists()
    assert board.host("flash/IPSC.bin").read_bytes() == parts["flash/IPSC.bin"]


def test_newer_first_boot_from_the_base_image_is_transferred_once(board):
    first_boot = pattern(12288, 5)
    board.host("vol/Windows/FIRSTBOO.NB0").write_bytes(first_boot)
    eboot = build_flash_block(pattern(3000, 6), "EBOT")
    board.host("vol/Windows/EBOOT.KCE").write_bytes(build_os_image(eboot, tag="BOOT", version="1.05", size=0x40200))
    board.start(speed=10, app=None)
    texts = wait_for_text(board, "->EBoot is up to date (No action)")
    assert texts.count("->FirstBoot Transfered successfully !") == 1
    assert texts.count("->EBoot Transfered successfully !") == 1
    assert "->FirstBoot is up to date (No action)" in texts
    assert board.host("spiflash.bin").read_bytes()[:12288] == first_boot
    assert board.host("flash/BOOT.bin").read_bytes() == eboot
    assert len([t for t in texts if t.startswith("BOOT ")]) == 2
