"""The controller's buffer cipher against an independent AES-128-ECB (python3-cryptography)."""
import os
import random
import subprocess
from pathlib import Path

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("RZ588_BUILD", ROOT / "build" / "asan"))
AESCRYPT = BUILD / "tools" / "aescrypt"


def run_tool(direction, key, buffers):
    lines = "".join(b.hex() + "\n" for b in buffers)
    out = subprocess.run([str(AESCRYPT), direction, key.hex()], input=lines, capture_output=True,
                         text=True, check=True, timeout=120).stdout.splitlines()
    assert len(out) == len(buffers)
    results = []
    for line in out:
        count, _, hexbytes = line.partition(" ")
        results.append((int(count), bytes.fromhex(hexbytes)))
    return results


def reference(key, data, encipher):
    padded = data + bytes(-len(data) % 16)
    cipher = Cipher(algorithms.AES(key), modes.ECB())
    worker = cipher.encryptor() if encipher else cipher.decryptor()
    return worker.update(padded) + worker.finalize()


def test_aes_random_buffers_match_reference():
    rng = random.Random(588)
    key = bytes(rng.randrange(256) for _ in range(16))
    buffers = [rng.randbytes(rng.randint(1, 4096)) for _ in range(1000)]

    enciphered = run_tool("encipher", key, buffers)
    for data, (count, result) in zip(buffers, enciphered):
        expected = reference(key, data, True)
        assert count == len(expected)
        assert result == expected

    deciphered = run_tool("decipher", key, [result for _, result in enciphered])
    for data, (count, result) in zip(buffers, deciphered):
        assert count == len(data) + (-len(data) % 16)
        assert result == data + bytes(-len(data) % 16)
        assert result == reference(key, reference(key, data, True), False)
