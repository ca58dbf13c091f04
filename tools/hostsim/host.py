"""The host's side of the line: one frame at a time, each answered or timed out before the
next, and every answer frame acknowledged."""
from . import frame as hf
from . import messages as hm


class Reply:
    """What came back for one frame: nothing, a one-byte reply, a frame, or part of one."""

    def __init__(self, data):
        self.data = bytes(data)
        self.frame = None
        if len(self.data) >= 2 and len(self.data) == self.data[1] + 2:
            self.frame = hf.Frame(self.data)
        # The byte this host sent back for an answer frame, None when it sent none.
        self.answered = None

    @property
    def silence(self):
        return not self.data

    @property
    def byte(self):
        """The one-byte reply, None when the reply was no single byte."""
        return self.data[0] if len(self.data) == 1 and not self.data[0] & hf.ADDRESS_MARK else None

    def records(self):
        return hm.split(self.frame.messages, answer=True) if self.frame else []

    def link_status(self):
        """The message 93 of the answer, None without one."""
        for record in self.records():
            if record[0] & 0x7F == hm.LINK_STATUS:
                return hm.LinkStatus(record)
        return None

    def lines(self):
        if self.silence:
            return ["<- silence"]
        lines = ["<- " + hf.hex_bytes(self.data)] + hm.describe_item(self.data, answer=True)
        if self.answered is not None:
            lines.append("-> %02X" % self.answered)
        return lines


class Host:
    """log receives each output line as it happens."""

    def __init__(self, line, log=None):
        self.line = line
        self.log = log or (lambda text: None)

    def exchange(self, data, answer=hf.ACKNOWLEDGE):
        """Sends one whole frame and takes its reply. A complete answer frame not sent to every
        unit is answered: by answer when given (None answers nothing), 4 when its check byte is
        wrong; answer may also be a function of the reply giving the byte."""
        data = bytes(data)
        self.log("-> " + hf.hex_bytes(data))
        self.line.write(data)
        reply = Reply(self.line.read_item(self.line.reply_wait()))
        if reply.frame is not None and not reply.frame.broadcast:
            if callable(answer):
                answer = answer(reply)
            if not reply.frame.good and answer == hf.ACKNOWLEDGE:
                answer = hf.NEGATIVE_CHECK
            if answer is not None:
                self.line.write(bytes([answer]))
                reply.answered = answer
        for text in reply.lines():
            self.log(text)
        return reply

    def send(self, loop, messages, **options):
        return self.exchange(hf.build(hf.unit_address(loop), messages), **options)

    def poll(self, loop, **options):
        return self.send(loop, bytes([hm.POLL]), **options)

    def probe(self, **options):
        """The address probe: a unit without an address answers with its serial number."""
        return self.exchange(hf.build(hf.ADDRESS_MARK, hm.query(hm.ADDRESS_PROBE)), **options)

    def assign(self, loop, serial, **options):
        """Gives loop address loop to the unit of serial number serial."""
        return self.send(loop, hm.query(hm.LOOP_ADDRESS, serial.to_bytes(4, "big")), **options)

    def rate(self, loop, index, delay, **options):
        """Message 60/6: rate index index, applied delay half-seconds later."""
        return self.send(loop, hm.query(hm.SERIAL_SETTINGS, [delay << 4 | index]), **options)

    def report(self, loop, **options):
        """Asks for a link report, then polls for it."""
        self.send(loop, hm.reset(hm.LINK_REPORT))
        return self.poll(loop, **options)

    def clear(self, loop, **options):
        return self.send(loop, hm.reset(hm.CLEAR_STATISTICS), **options)
