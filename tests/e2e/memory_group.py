"""A control group with a memory limit, for the tests and the benchmark that count a file
within one (cgroup v2 memory.max, else v1 memory.limit_in_bytes; root may make them)."""

import os


def mount_of(fstype, option=None):
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            at = fields.index("-")
            if fields[at + 1] == fstype and (option is None or
                                             option in fields[at + 3].split(",")):
                return fields[4]
    raise RuntimeError(f"no {fstype} mount{' with ' + option if option else ''}")


def own_group(controller):
    """This process's group in the hierarchy of `controller` ("" for cgroup v2)."""
    with open("/proc/self/cgroup") as f:
        for line in f:
            _, controllers, path = line.rstrip("\n").split(":", 2)
            if controllers.split(",") == [controller] or controller == "" == controllers:
                return path.lstrip("/")
    raise RuntimeError(f"no {controller or 'v2'} group in /proc/self/cgroup")


class MemoryGroup:
    """A control group of this process's own, beneath the one it is in, whose memory is limited
    to `limit` bytes; `folder` is None, and `reason` says why, where none can be made."""

    def __init__(self, limit):
        self.folder, self.reason, self.kind = None, "", ""
        reasons = []
        for make in (self._v2, self._v1):
            try:
                make(limit)
                return
            except (OSError, RuntimeError) as error:
                reasons.append(f"{make.__name__[1:]}: {error}")
            self.close()
        self.reason = "; ".join(reasons)

    def _make(self, root, limit_file, limit):
        folder = os.path.join(root, f"paginum-memory-{os.getpid()}")
        os.mkdir(folder)
        self.folder = folder
        with open(os.path.join(folder, limit_file), "w") as f:
            f.write(str(limit))
        self.kind = f"{folder}/{limit_file} {limit}"

    def _v2(self, limit):
        root = os.path.join(mount_of("cgroup2"), own_group(""))
        with open(os.path.join(root, "cgroup.controllers")) as f:
            if "memory" not in f.read().split():
                raise RuntimeError(f"the memory controller is not in {root}")
        self._make(root, "memory.max", limit)
        self.kills_file, self.kills_key = "memory.events", "oom_kill"

    def _v1(self, limit):
        root = os.path.join(mount_of("cgroup", "memory"), own_group("memory"))
        self._make(root, "memory.limit_in_bytes", limit)
        self.kills_file, self.kills_key = "memory.oom_control", "oom_kill"

    def prefix(self):
        """The command words that put what follows them in the group."""
        return ["sh", "-c", 'echo $$ > "$0" && exec "$@"',
                os.path.join(self.folder, "cgroup.procs")]

    def kills(self):
        """How many processes the host has killed in the group for want of memory."""
        with open(os.path.join(self.folder, self.kills_file)) as f:
            for line in f:
                key, _, value = line.partition(" ")
                if key == self.kills_key:
                    return int(value)
        return 0

    def close(self):
        if self.folder and os.path.isdir(self.folder):
            try:
                os.rmdir(self.folder)
            except OSError:
                pass
        self.folder = None
