#!/usr/bin/env python3
"""Tests of the private print queue (scripts/cups_queue.py): jobs sent with CUPS's own lp
reach the recording backend with the copies asked in argv[4] and their bytes unchanged;
the scheduler listens on no network socket; the command form passes the program's status
on, lets the jobs it sent end first and leaves no scheduler or folder behind; a scheduler that cannot start is an error."""
import json
import os
import pwd
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.dirname(HERE)
sys.path.insert(0, SCRIPTS)
import cups_queue  # noqa: E402

HARNESS = os.path.join(SCRIPTS, "cups_queue.py")


def socket_inodes(pid):
    """The inodes of the sockets process <pid> holds open."""
    out = set()
    fds = f"/proc/{pid}/fd"
    for fd in os.listdir(fds):
        try:
            target = os.readlink(os.path.join(fds, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            out.add(target[len("socket:["):-1])
    return out


def network_inodes():
    """The inodes of every TCP and UDP socket of this network namespace (IPv4 and IPv6)."""
    out = set()
    for table in ("tcp", "tcp6", "udp", "udp6"):
        try:
            with open(f"/proc/net/{table}") as f:
                rows = f.readlines()[1:]
        except OSError:
            continue
        for row in rows:
            out.add(row.split()[9])
    return out


def processes_naming(text):
    """Pids of the processes whose command line contains <text>."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if text.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


class PrivateQueueTest(unittest.TestCase):
    def test_jobs_reach_the_backend_with_their_copies(self):
        user = pwd.getpwuid(os.getuid()).pw_name
        cases = [  # (copies asked with lp -n, the job's bytes)
            (1, b"one copy\n"),
            (3, b"three copies \x00\xff\n"),
        ]
        with tempfile.TemporaryDirectory() as work, cups_queue.PrivateQueue() as q:
            self.assertEqual(socket_inodes(q.proc.pid) & network_inodes(), set(),
                             "cupsd must listen on its unix socket only")
            for n, (copies, data) in enumerate(cases):
                path = os.path.join(work, f"job{n}.bin")
                with open(path, "wb") as f:
                    f.write(data)
                sent = subprocess.run(["lp", "-d", "tbtest", "-n", str(copies), "-o", "raw", path], env=q.env,
                                      capture_output=True, text=True, timeout=cups_queue.COMMAND_LIMIT_S)
                self.assertEqual(sent.returncode, 0, sent.stderr)
                self.assertIn("request id is tbtest-", sent.stdout)
            jobs = q.wait_jobs(len(cases))
            self.assertEqual(len(q.records()), len(cases))
            for (copies, data), (argv, got) in zip(cases, jobs):
                self.assertIn(len(argv), (6, 7), argv)
                self.assertEqual(argv[2], user)
                self.assertEqual(argv[4], str(copies))
                self.assertEqual(got, data)

    def test_command_status_passes_and_nothing_is_left(self):
        with tempfile.TemporaryDirectory() as work:
            seen = os.path.join(work, "server")
            jobs = os.path.join(work, "jobs")
            with open(os.path.join(work, "page"), "wb") as f:
                f.write(b"page\n")
            run = subprocess.run([sys.executable, HARNESS, "--jobs", jobs, "--", "sh", "-c",
                                  f'lpstat -r > "{seen}" && echo "$CUPS_SERVER" >> "{seen}" && '
                                  f'lp -d tbtest -n 2 "{work}/page" > /dev/null && exit 7'],
                                 capture_output=True, text=True, timeout=cups_queue.START_LIMIT_S + 120)
            self.assertEqual(run.returncode, 7, run.stderr)
            with open(seen) as f:
                running, server = f.read().splitlines()
            self.assertEqual(running, "scheduler is running")
            # The job sent just before the program ended was recorded before the scheduler
            # stopped, in the folder asked for, which stays.
            with open(os.path.join(jobs, "1.json")) as f:
                self.assertEqual(json.load(f)[4], "2")
            folder = os.path.dirname(server)
            self.assertTrue(os.path.basename(folder).startswith("tbcups"), server)
            self.assertFalse(os.path.exists(folder))
            self.assertEqual(processes_naming(folder), [])

    def test_a_scheduler_that_cannot_start_is_an_error(self):
        q = cups_queue.PrivateQueue(cupsd="/bin/false")
        with self.assertRaises(cups_queue.CupsQueueError) as raised:
            q.start()
        self.assertIn("cupsd ended with status 1", str(raised.exception))
        self.assertFalse(os.path.exists(q.root))
        # The command form fails too, without running its program.
        with tempfile.TemporaryDirectory() as work:
            marker = os.path.join(work, "ran")
            run = subprocess.run([sys.executable, HARNESS, "--", "touch", marker],
                                 env=dict(os.environ, TB_CUPSD="/bin/false"), capture_output=True, text=True,
                                 timeout=cups_queue.START_LIMIT_S + 60)
            self.assertEqual(run.returncode, 2)
            self.assertIn("cupsd ended with status 1", run.stderr)
            self.assertFalse(os.path.exists(marker))


if __name__ == "__main__":
    unittest.main()
