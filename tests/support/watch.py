"""Waiting on what a test's programs show, instead of sleeping: the lines of a
stream collected on a thread of their own, and a condition asked again until
it holds."""

import threading
import time

WAIT = 20.0  # seconds a test waits for what it expects at most


class Lines:
    """The lines of a stream, read on a thread of their own."""

    def __init__(self, stream):
        self.lines = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for line in stream:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait_for(self, predicate, what, timeout=WAIT):
        """Waits until predicate(lines) is true (its value is returned)."""
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                found = predicate(self.lines)
                if found:
                    return found
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError("no " + what + " within %.0f s; lines:\n" % timeout +
                                         "\n".join(self.lines[-40:]))
                self.cond.wait(left)

    def snapshot(self):
        with self.cond:
            return list(self.lines)


def until(condition, what, timeout=WAIT):
    """Asks condition() again and again until it gives a true value, which is returned."""
    end = time.monotonic() + timeout
    while True:
        found = condition()
        if found:
            return found
        if time.monotonic() > end:
            raise AssertionError("no " + what + " within %.0f s" % timeout)
        time.sleep(0.05)
