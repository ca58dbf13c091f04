"""The host's side of the line: one frame at a time, each answered or timed out before the
next, and every answer frame acknowledged."""
from . import commands as hc
from . import frame as hf
from . import messages as hm

# Polls a status request may take before the simulator stops asking: 300 inputs and every
# other category take far fewer.
STATUS_POLLS = 50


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

    def splits(self):
        """Whether the answer frame's messages split by the length tables."""
        try:
            self.records()
            return True
        except hm.SplitError:
            return False

    def codes(self):
        """The codes of the answer's messages in order (bit 7 cleared)."""
        return [record[0] & 0x7F for record in self.records()]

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
            elif not reply.splits() and answer == hf.ACKNOWLEDGE:
                # Messages this host cannot take apart: refused, so the unit sends them again.
                answer = hf.NEGATIVE_REFUSED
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

    def poll_until_quiet(self, loop, polls=STATUS_POLLS, **options):
        """Polls until a poll gets the one byte 6 (or no reply), at most polls times; the
        answers, the last one included."""
        replies = []
        for _ in range(polls):
            replies.append(self.poll(loop, **options))
            if replies[-1].frame is None:
                break
        return replies

    def unlock(self, loop, door, seconds):
        """Code 28: the door unlocked by the operator for seconds."""
        return self.send(loop, hc.timed_unlock(door, seconds))

    def relay(self, loop, number, value):
        """Code 33: the relay's state set on (True) or off (False); an int value is a time in
        seconds, code 34."""
        if isinstance(value, bool):
            return self.send(loop, hc.relay(number, value))
        return self.send(loop, hc.relay_timed(number, value))

    def relay_state(self, loop, number, polls=STATUS_POLLS):
        """The relay's state as the unit reports it to a relay status request; None when no
        report of it came. The request is cleared afterwards."""
        state = None
        if self.send(loop, hc.status_request(1 << hc.CATEGORY_BITS["relays"])).byte != \
                hf.ACKNOWLEDGE:
            return None
        for _ in range(polls):
            reply = self.poll(loop)
            if reply.frame is None:
                break
            found = [r for r in reply.records() if r[0] & 0x7F == 17 and r[2] == number]
            if found:
                state = bool(found[0][3] & 0x20)
                break
        self.send(loop, hc.status_request(0, mode=hc.CLEAR_MODE))
        return state

    def toggle_relay(self, loop, number):
        """The relay switched to the state it does not have: the wire has no toggle, so its state
        is asked first. None when the unit did not report the relay."""
        state = self.relay_state(loop, number)
        if state is None:
            self.log("relay %d not reported" % number)
            return None
        return self.relay(loop, number, not state)

    def output(self, loop, number, how):
        """Code 35: how is "on", "off" or "flash" (the output's flash pattern)."""
        if how == "flash":
            return self.send(loop, hc.output(number, True, hc.OUTPUT_FLASH))
        return self.send(loop, hc.output(number, how == "on"))

    def set_time(self, loop, when):
        return self.send(loop, hc.set_time(when))

    def status_request(self, loop, categories, extended=False, mode=0, alarm_filter=False,
                       polls=STATUS_POLLS):
        """Code 30, then polls until the unit has nothing more to say; the replies, the
        command's first."""
        first = self.send(loop, hc.status_request(categories, mode, alarm_filter, extended))
        if first.byte != hf.ACKNOWLEDGE:
            return [first]
        return [first] + self.poll_until_quiet(loop, polls)

    def reset_command(self, loop, sub):
        return self.send(loop, hc.reset(sub))

    def card_query(self, loop, low, high):
        """60/7: the unit answers at once with the card's area and flags."""
        return self.send(loop, hc.card_query(low, high))
