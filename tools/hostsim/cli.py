"""usage: hostsim serial PORT [--rate BAUD] [--speed N] COMMAND
       hostsim tables diff A B    lists the records and bytes in which table file B differs
                                  from A (exit status 1 when they differ)

  probe                  asks a unit without an address for its serial number
  assign ADDR SERIAL     gives loop address ADDR to the unit of serial number SERIAL
  poll ADDR [--count N]  polls loop address ADDR, N times (1)
  send ADDR HEX          sends the message bytes HEX to ADDR
  report ADDR            asks ADDR for its link report, then polls for it
  clear ADDR             clears ADDR's event buffer and link statistics
  rate ADDR INDEX DELAY  rate index INDEX (0..7), applied DELAY half-seconds later (0..15)
  unlock ADDR DOOR SECONDS            unlocks DOOR for SECONDS (code 28)
  relay ADDR RELAY on|off|toggle|SECONDS
                         sets RELAY (33), toggles it after asking its state, or switches
                         it on for SECONDS (34; a negative time passes as it is)
  output ADDR OUTPUT on|off|flash     sets OUTPUT steady on or off, or flashing (35)
  set-time ADDR YYYY-MM-DDTHH:MM:SS   sets the unit's local time (61)
  status-request ADDR CATEGORIES [--extended] [--mode M] [--alarm] [--polls N]
                         asks for the status categories (30), then polls until the unit has
                         nothing more; CATEGORIES: inputs,status,doors,relays,areas,
                         information (comma-separated), all, or the bit byte (0x22)
  reset ADDR SUB         reset or clear sub-code SUB (62)
  card-query ADDR LOW HIGH            asks the area of the card LOW:HIGH (60/7)
  config ADDR controller|report|door|door-block|relay|input|output [INDEX] FIELD=VALUE...
         [--from FILE.json]
                         sends one configuration message (41 to 47) built from record-side
                         values: FIELD is a record offset (24, r5 a reader's, link2) or a
                         name (enabled, time); FILE.json holds {FIELD: VALUE}; unnamed fields 0
  unit ADDR              plays unit ADDR on the line: acknowledges its frames, until stopped
  listen                 prints what the line carries, until stopped

--rate is the host's own rate (9600): where the line runs at another, the bytes garble both
ways. --speed is the board's speed, for the reply wait of 500 board ms (at least 1 s).
Prints one line per frame sent or received, and one per message of a received frame."""
import argparse
import datetime
import json
import sys

from . import commands as hc
from . import config as hconfig
from . import tables as ht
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


def relay_value(text):
    if text in ("on", "off", "toggle"):
        return text
    try:
        seconds = int(text, 0)
        hc.word(seconds, "a relay time", signed=True)
        return seconds
    except (ValueError, hc.CommandError):
        raise argparse.ArgumentTypeError(
            "a relay takes on, off, toggle or seconds (-32768 to 32767): %r" % text) from None


def local_time(text):
    try:
        return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S")
    except ValueError:
        raise argparse.ArgumentTypeError("a time is YYYY-MM-DDTHH:MM:SS: %r" % text) from None


def categories(text):
    if text == "all":
        return 0x7F
    try:
        return number(0, 0xFF, "a category byte")(text)
    except argparse.ArgumentTypeError:
        pass
    value = 0
    for name in text.split(","):
        if name not in hc.CATEGORY_BITS:
            raise argparse.ArgumentTypeError("categories are %s, all or a byte: %r"
                                             % (",".join(hc.CATEGORY_BITS), text))
        value |= 1 << hc.CATEGORY_BITS[name]
    return value


def assignment(text):
    key, equals, value = text.partition("=")
    try:
        if not equals or not key:
            raise ValueError
        return key, int(value, 0)
    except ValueError:
        raise argparse.ArgumentTypeError("a field is FIELD=NUMBER: %r" % text) from None


def config_message(args):
    """The message of a config command line: the file's values, then the line's over them."""
    values = {}
    if args.source:
        try:
            with open(args.source) as source:
                loaded = json.load(source)
        except (OSError, ValueError) as e:
            raise UsageError("%s: %s" % (args.source, e)) from None
        if not isinstance(loaded, dict) or not all(
                isinstance(v, int) and not isinstance(v, bool) for v in loaded.values()):
            raise UsageError("%s holds no object of FIELD: NUMBER" % args.source)
        values.update(loaded)
    words = list(args.fields)
    index = None
    try:
        if words and "=" not in words[0]:
            index = number(0, 255, "an index")(words.pop(0))
        values.update(assignment(word) for word in words)
        return hconfig.build(args.name, index, values)
    except (argparse.ArgumentTypeError, hc.CommandError) as e:
        raise UsageError(str(e)) from None


def parser():
    top = Parser(prog="hostsim", add_help=False)
    carriers = top.add_subparsers(dest="carrier", required=True)
    tables = carriers.add_parser("tables", add_help=False)
    table_commands = tables.add_subparsers(dest="command", required=True)
    command = table_commands.add_parser("diff", add_help=False)
    command.add_argument("a")
    command.add_argument("b")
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
    index = number(0, 255, "an index")
    command = commands.add_parser("unlock", add_help=False)
    command.add_argument("loop", type=address)
    command.add_argument("door", type=index)
    command.add_argument("seconds", type=number(0, 0xFFFF, "a time"))
    command = commands.add_parser("relay", add_help=False)
    command.add_argument("loop", type=address)
    command.add_argument("relay", type=index)
    command.add_argument("value", type=relay_value)
    command = commands.add_parser("output", add_help=False)
    command.add_argument("loop", type=address)
    command.add_argument("output", type=index)
    command.add_argument("how", choices=("on", "off", "flash"))
    command = commands.add_parser("set-time", add_help=False)
    command.add_argument("loop", type=address)
    command.add_argument("time", type=local_time)
    command = commands.add_parser("status-request", add_help=False)
    command.add_argument("loop", type=address)
    command.add_argument("categories", type=categories)
    command.add_argument("--extended", action="store_true")
    command.add_argument("--mode", type=number(0, 255, "a mode"), default=0)
    command.add_argument("--alarm", action="store_true")
    command.add_argument("--polls", type=number(1, 1000, "a poll count"), default=50)
    command = commands.add_parser("reset", add_help=False)
    command.add_argument("loop", type=address)
    command.add_argument("sub", type=index)
    command = commands.add_parser("card-query", add_help=False)
    command.add_argument("loop", type=address)
    half = number(0, 0xFFFFFFFF, "a card half")
    command.add_argument("low", type=half)
    command.add_argument("high", type=half)
    command = commands.add_parser("config", add_help=False)
    command.add_argument("loop", type=address)
    command.add_argument("name", choices=sorted(hconfig.CODES))
    command.add_argument("fields", nargs="*")
    command.add_argument("--from", dest="source")
    return top


def tables_diff(args, log):
    try:
        a, b = ht.TableFile.read(args.a), ht.TableFile.read(args.b)
    except OSError as e:
        print("hostsim: %s: %s" % (e.filename, e.strerror or e), file=sys.stderr)
        return 2
    except ht.TableError as e:
        print("hostsim: %s" % e, file=sys.stderr)
        return 2
    lines = ht.diff(a, b)
    for text in lines or ["same"]:
        log(text)
    return 1 if lines else 0


def run(args, log):
    message = config_message(args) if args.command == "config" else None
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
        elif args.command == "unlock":
            host.unlock(args.loop, args.door, args.seconds)
        elif args.command == "relay":
            if args.value == "toggle":
                host.toggle_relay(args.loop, args.relay)
            else:
                host.relay(args.loop, args.relay,
                           args.value == "on" if args.value in ("on", "off") else args.value)
        elif args.command == "output":
            host.output(args.loop, args.output, args.how)
        elif args.command == "set-time":
            host.set_time(args.loop, args.time)
        elif args.command == "status-request":
            host.status_request(args.loop, args.categories, args.extended, args.mode, args.alarm,
                                args.polls)
        elif args.command == "reset":
            host.reset_command(args.loop, args.sub)
        elif args.command == "card-query":
            host.card_query(args.loop, args.low, args.high)
        elif args.command == "config":
            host.send(args.loop, message)
        elif args.command == "unit":
            Unit(line, args.loop, log).run()
        elif args.command == "listen":
            Unit(line, None, log).run()


def main(argv):
    def log(text):
        print(text, flush=True)
    try:
        args = parser().parse_args(argv)
        if args.carrier == "tables":
            return tables_diff(args, log)
        if args.command == "config":
            config_message(args)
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
