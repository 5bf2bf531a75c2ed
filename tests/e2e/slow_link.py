"""A slow link, as ssh to a far host is, between a job's pseudo-terminal and
a scripted terminal at the far end that answers the program's questions."""

import heapq
import itertools
import os
import re
import select
import socket
import threading
import time


class SlowLink:
    """A link that delays every byte by `delay` seconds each way, as ssh to a
    far host does, between a job's terminal and a terminal at the far end
    that answers the questions as xterm does: its modifyOtherKeys level, then
    its device attributes (kitty's question it does not know). The test sits
    at the far end: for the length of a `with` block the job's master side
    is the far end of the link, so that what it sends and reads crosses it."""

    QUESTIONS = re.compile(rb"\x1b\[\?4m|\x1b\[c")
    XTERM_ANSWERS = {b"\x1b[?4m": b"\x1b[>4;0m", b"\x1b[c": b"\x1b[?62;22c"}

    def __init__(self, job, delay, answers=XTERM_ANSWERS, gap=0):
        """`gap`: when not 0, the answers to what reached the far end at
        once come in two pieces, the second `gap` seconds after the first,
        cut inside the last answer's parameters, as a congested link may
        leave them."""
        self.job = job
        self.delay = delay
        self.answers = answers
        self.gap = gap
        self.answer_stream = b""  # the answers delivered so far
        self.near = job.master
        far, test_end = socket.socketpair()
        self.far = far.detach()
        self.queue = []  # (when, order, descriptor, bytes, whether an answer)
        self.order = itertools.count()
        # Each way the bytes keep their order, as on a real link: nothing
        # overtakes what went before it.
        self.last_due = {self.near: 0.0, self.far: 0.0}
        self.heard = b""  # what reached the far end
        self.scanned = 0
        self.asked = 0  # device attributes questions heard at the far end
        self.answered = 0  # their answers delivered to the job's terminal
        self.lock = threading.Lock()
        self.stopping = False
        job.through_link(self, test_end.detach())
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def bytes_in_flight(self):
        return bool(self.queue) or bool(select.select([self.near, self.far], [], [], 0)[0])

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stopping = True
        self.thread.join()
        for fd in (self.near, self.far):
            os.close(fd)

    def all_answered(self):
        """Whether every device attributes question that reached the far end
        has its answer delivered back, and there was one."""
        with self.lock:
            return self.asked > 0 and self.answered == self.asked

    def hear(self, data, now):
        self.heard += data
        last = self.scanned
        answers = b""
        for question in self.QUESTIONS.finditer(self.heard, self.scanned):
            last = question.end()
            if question.group() == b"\x1b[c":
                with self.lock:
                    self.asked += 1
            answers += self.answers.get(question.group(), b"")
        # A question may still be cut in two: its start waits for the rest.
        self.scanned = max(last, len(self.heard) - 4)
        cut = answers.rfind(b"\x1b[") + 4 if self.gap and answers else len(answers)
        for piece, later in ((answers[:cut], 0), (answers[cut:], self.gap)):
            if piece:
                self.schedule(now + self.delay + later, self.near, piece, True)

    def schedule(self, when, fd, data, answer):
        when = max(when, self.last_due[fd])
        self.last_due[fd] = when
        heapq.heappush(self.queue, (when, next(self.order), fd, data, answer))

    def run(self):
        reading = [self.near, self.far]
        while not self.stopping:
            now = time.monotonic()
            while self.queue and self.queue[0][0] <= now:
                _, _, fd, data, answer = heapq.heappop(self.queue)
                try:
                    os.write(fd, data)
                except OSError:
                    pass
                if fd == self.far:
                    self.hear(data, now)
                elif answer:
                    self.answer_stream += data
                    with self.lock:
                        self.answered = len(re.findall(rb"\x1b\[\?[0-9;]*c", self.answer_stream))
            left = self.queue[0][0] - now if self.queue else 0.02
            ready, _, _ = select.select(reading, [], [], max(0, min(left, 0.02)))
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    data = b""
                if not data:
                    reading.remove(fd)  # that end is gone
                else:
                    to = self.far if fd == self.near else self.near
                    self.schedule(time.monotonic() + self.delay, to, data, False)
