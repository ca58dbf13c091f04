"""usage: hostsim serial PORT [--rate BAUD] [--speed N] COMMAND

  probe                  asks a unit without an address for its serial number
  assign ADDR SERIAL     gives loop address ADDR to the unit of serial number SERIAL
  poll ADDR [--count N]  polls loop address ADDR, N times (1)
  send ADDR HEX          sends the message bytes HEX to ADDR
  report ADDR            asks ADDR for its link report, then polls for it
  clear ADDR             clears ADDR's event buffer and link statistics
  rate ADDR INDEX DELAY  rate index INDEX (0..7), applied DELAY half-seconds later (0..15)
  unit ADDR              plays unit ADDR on the line: acknowledges its frames, until stopped
  listen                 prints what the line carries, until stopped

--rate is the host's own rate (9600): where the line runs at another, the bytes garble both
ways. --speed is the board's speed, for the reply wait of 500 board ms (at least 1 s).
Prints one line per frame sent or received, and one per message of a received frame."""
import argparse
import sys

from . import frame as hf
from .host import Host
from .serialline import SerialLine
from .unit import Unit


class UsageError(Exception):
    pass


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message)


def number(low, high, name):
    def parse(text):
        try:
            value = int(text, 0)
        except ValueError:
            raise argparse.ArgumentTypeError("%s is a number: %r" % (name, text)) from None
        if not low <= value <= high:
            raise argparse.ArgumentTypeError("%s is %d to %d: %s" % (name, low, high, text))
        return value
    return parse


def positive(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number: %r" % text) from None
    if not value > 0:
        raise argparse.ArgumentTypeError("not above 0: %s" % text)
    return value


def message_bytes(text):
    try:
        data = hf.parse_hex(text)
    except hf.FrameError as e:
        raise argparse.ArgumentTypeError(str(e)) from None
    if len(data) > hf.LONGEST - 1:
        raise argparse.ArgumentTypeError("at most %d message bytes: %d" % (hf.LONGEST - 1, len(data)))
    return data


def parser():
    top = Parser(prog="hostsim", add_help=False)
    carriers = top.add_subparsers(dest="carrier", required=True)
    serial = carriers.add_parser("serial", add_help=False)
    serial.add_argument("port")
    serial.add_argument("--rate", type=number(1, 4000000, "a rate"), default=9600)
    serial.add_argument("--speed", type=positive, default=1.0)
    commands = serial.add_subparsers(dest="command", required=True)
    address = number(0, 31, "a loop address")
    commands.add_parser("probe", add_help=False)
    command = commands.add_parser("assign", add_help=False)
    command.add_argument("loop", type=address)
    command.add_argument("serial", type=number(0, 0xFFFFFFFF, "a serial number"))
    command = commands.add_parser("poll", add_help=False)
    command.add_argument("loop", type=address)
    command.add_argument("--count", type=number(1, 1000000, "a count"), default=1)
    command = commands.add_parser("send", add_help=False)
    command.add_argument("loop", type=address)
    command.add_argument("messages", type=message_bytes)
    for name in ("report", "clear", "unit"):
        commands.add_parser(name, add_help=False).add_argument("loop", type=address)
    command = commands.add_parser("rate", add_help=False)
    command.add_argument("loop", type=address)
    command.add_argument("index", type=number(0, 15, "a rate index"))
    command.add_argument("delay", type=number(0, 15, "a delay"))
    commands.add_parser("listen", add_help=False)
    return top


def run(args, log):
    with SerialLine(args.port, args.rate, args.speed) as line:
        host = Host(line, log)
        if args.command == "probe":
            host.probe()
        elif args.command == "assign":
            host.assign(args.loop, args.serial)
        elif args.command == "poll":
            for _ in range(args.count):
                host.poll(args.loop)
        elif args.command == "send":
            host.send(args.loop, args.messages)
        elif args.command == "report":
            host.report(args.loop)
        elif args.command == "clear":
            host.clear(args.loop)
        elif args.command == "rate":
            host.rate(args.loop, args.index, args.delay)
        elif args.command == "unit":
            Unit(line, args.loop, log).run()
        elif args.command == "listen":
            Unit(line, None, log).run()


def main(argv):
    def log(text):
        print(text, flush=True)
    try:
        args = parser().parse_args(argv)
    except UsageError as e:
        print("hostsim: %s\n\n%s" % (e, __doc__), file=sys.stderr)
        return 2
    try:
        run(args, log)
    except KeyboardInterrupt:
        return 0
    except OSError as e:
        print("hostsim: %s: %s" % (args.port, e.strerror or e), file=sys.stderr)
        return 1
    return 0
