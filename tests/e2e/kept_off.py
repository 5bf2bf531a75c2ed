"""How long processes were kept from running on a loaded machine: ready to
run, but waiting for a CPU, by the scheduler's own count (the second field
of /proc/PID/task/TID/schedstat). A timing check may excuse a late event by
that much and no more; it never excuses an early one."""

import os


def waiting_to_run(pid):
    """Seconds the threads of process `pid` have waited for a CPU, each by
    its thread id; empty once the process has gone."""
    waited = {}
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return waited
    for thread in threads:
        try:
            with open(f"/proc/{pid}/task/{thread}/schedstat") as f:
                waited[int(thread)] = int(f.read().split()[1]) / 1e9
        except (OSError, IndexError, ValueError):
            pass
    return waited


class KeptOff:
    """The time a set of processes has waited for a CPU since the first
    look, summed over their threads, those that came and went between looks
    counted as far as a look saw them. `pids()` names the processes; a
    thread that appeared after the first look counts from its start."""

    def __init__(self, pids):
        self.pids = pids
        self.at_start = {}
        self.last_seen = {}
        self.started = False
        self.look()

    def look(self):
        """Looks again; returns the seconds kept off a CPU since the first look."""
        for pid in self.pids():
            for thread, waited in waiting_to_run(pid).items():
                if not self.started:
                    self.at_start[thread] = waited
                self.last_seen[thread] = waited
        self.started = True
        return self.seconds()

    def seconds(self):
        return sum(waited - self.at_start.get(thread, 0.0)
                   for thread, waited in self.last_seen.items())
