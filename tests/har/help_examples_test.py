#!/usr/bin/python3
"""Every example of `har --help` and of each `har SUBCOMMAND --help` runs on
the shipped example file: each help's examples run in order, in a scratch
directory of their own that holds a copy of examples/example.har (what they
write is written there), and each must exit 0. A viewer (`har view`) must
print its address, and then stop with exit 0 on SIGTERM. Every subcommand
must show at least one example.

    help_examples_test.py HAR_PROGRAM EXAMPLE_HAR
"""
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

TIMEOUT = 60  # seconds for one example: a hang is a failure


def helps(har):
    """(subcommand or "", help text) of the program and of each subcommand."""
    top = subprocess.run([har, "--help"], capture_output=True, text=True, check=True).stdout
    lines = top.splitlines()
    start = lines.index("Subcommands:") + 1
    subs = []
    for line in lines[start:]:
        if not line.startswith("  "):
            break
        subs.append(line.split()[0])
    if not subs:
        raise SystemExit("no subcommands in har --help")
    out = [("", top)]
    for sub in subs:
        out.append((sub, subprocess.run([har, sub, "--help"], capture_output=True, text=True, check=True).stdout))
    return out


def examples(text):
    """The command lines under "Example:" or "Examples:" of a help."""
    found, inside = [], False
    for line in text.splitlines():
        if line.strip() in ("Example:", "Examples:"):
            inside = True
        elif inside and line.startswith("  har "):
            found.append(line.strip())
        else:
            inside = False
    return found


def run_viewer(argv, cwd, env):
    """Starts a viewer, waits for its address line, stops it with SIGTERM."""
    p = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    first = []
    reader = threading.Thread(target=lambda: first.append(p.stdout.readline()))
    reader.start()
    reader.join(TIMEOUT)
    if not first or not first[0].startswith("Serving "):
        p.kill()
        p.wait()
        return 1, "no address line", p.stderr.read()
    p.send_signal(signal.SIGTERM)
    try:
        status = p.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return 1, "did not stop on SIGTERM", ""
    return status, first[0], p.stderr.read()


def main():
    har, example = os.path.abspath(sys.argv[1]), sys.argv[2]
    failures, ran = [], 0
    for sub, text in helps(har):
        lines = examples(text)
        if sub and not lines:
            failures.append(f"har {sub} --help shows no example")
        with tempfile.TemporaryDirectory(prefix="har-help-") as scratch:
            shutil.copy(example, os.path.join(scratch, "example.har"))
            env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(scratch, ".config"), KORVAST_HAR_SYNC="0")
            for line in lines:
                argv = [har] + shlex.split(line)[1:]
                ran += 1
                if "view" in argv[1:2] or "--view" in argv:
                    status, out, err = run_viewer(argv, scratch, env)
                else:
                    try:
                        r = subprocess.run(argv, cwd=scratch, env=env, capture_output=True, text=True,
                                           timeout=TIMEOUT)
                        status, out, err = r.returncode, r.stdout, r.stderr
                    except subprocess.TimeoutExpired:
                        status, out, err = -1, "", "timed out"
                if status != 0:
                    failures.append(f"`{line}` (har {sub or ''} --help) exited {status}: {err.strip() or out.strip()}")
    for f in failures:
        print("FAIL:", f)
    print(f"{ran} examples run, {len(failures)} failures")
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
