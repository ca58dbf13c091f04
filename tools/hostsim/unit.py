"""A unit on a line, as the host's frames reach it: it acknowledges every good frame for its
address, answers 4 to one with a bad check byte, and prints all it hears."""
from . import frame as hf
from . import messages as hm

# A unit listens without end; this is only how often it looks up between frames.
LISTEN_STEP = 1.0


class Unit:
    """loop None only listens."""

    def __init__(self, line, loop=None, log=None):
        self.line = line
        self.own = None if loop is None else hf.unit_address(loop)
        self.log = log or (lambda text: None)

    def run(self, stop=lambda: False):
        # Bytes sent before the line was open were flushed; this line says it is open now.
        if self.own is None:
            self.log("listening on %s" % self.line.path)
        else:
            self.log("unit %d listening on %s" % (self.own & 31, self.line.path))
        while not stop():
            self.step(LISTEN_STEP)

    def step(self, seconds):
        """Takes what arrives within seconds; the bytes heard, empty when none."""
        item = self.line.read_item(seconds)
        if not item:
            return item
        for text in ["<- " + hf.hex_bytes(item)] + hm.describe_item(item, answer=None):
            self.log(text)
        reply = self.reply_to(item)
        if reply is not None:
            self.log("-> %02X" % reply)
            self.line.write(bytes([reply]))
        return item

    def reply_to(self, item):
        if self.own is None or len(item) < 2 or len(item) != item[1] + 2:
            return None
        heard = hf.Frame(item)
        if heard.broadcast or not hf.is_for(heard.address, self.own):
            return None
        return hf.ACKNOWLEDGE if heard.good else hf.NEGATIVE_CHECK
