"""Thread-safe records that tests wait on with a deadline."""

import threading
import time


class Recorder:
    """A list that waiters can block on until an item matching a predicate arrives."""

    def __init__(self):
        self._items = []
        self._cond = threading.Condition()

    def add(self, item):
        with self._cond:
            self._items.append(item)
            self._cond.notify_all()

    def items(self):
        with self._cond:
            return list(self._items)

    def wait_for(self, predicate, timeout):
        """The first item matching predicate, or None once timeout seconds have passed."""
        end = time.monotonic() + timeout
        with self._cond:
            while True:
                for item in self._items:
                    if predicate(item):
                        return item
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)


def poll_until(probe, timeout, interval=0.05):
    """Calls probe until it gives a true value or timeout seconds pass; gives the last value."""
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value or time.monotonic() >= end:
            return value
        time.sleep(interval)
