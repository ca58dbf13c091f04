"""A host for the controller's serial line, written from the link's wire rules alone: its
frames, check byte, message tables and decoders are its own, so that a wrong constant on
either side shows up in a test."""
from . import commands, config, tables
from .commands import CommandError
from .frame import (ACKNOWLEDGE, BROADCAST, NEGATIVE_CHECK, NEGATIVE_REFUSED, Frame, FrameError,
                    build, check_byte, hex_bytes, parse_hex, unit_address)
from .host import Host, Reply
from .messages import LinkStatus, SplitError, describe_all, split
from .serialline import Garbler, LineError, SerialLine
from .unit import Unit

__all__ = [
    "commands", "config", "tables", "CommandError",
    "ACKNOWLEDGE", "BROADCAST", "NEGATIVE_CHECK", "NEGATIVE_REFUSED", "Frame", "FrameError",
    "build", "check_byte", "hex_bytes", "parse_hex", "unit_address", "Host", "Reply",
    "LinkStatus", "SplitError", "describe_all", "split", "Garbler", "LineError", "SerialLine",
    "Unit",
]
