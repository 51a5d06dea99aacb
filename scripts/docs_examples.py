#!/usr/bin/python3
"""Runs every example of the guide and compares its output with the guide's.

An example is a code block marked with the class "example":

    .. code-block:: console
       :class: example

       $ har list example.har
       CSTL  RE  FULL  4*3  ...

    .. code-block:: python
       :class: example

       print(1 + 1)

    .. code-block:: text
       :class: output

       2

A "console" example is a transcript: each line starting with "$ " is a
command (a line ending in a backslash goes on with the next), run with bash;
the lines after it, up to the next command, are its output (standard output
and standard error, as they come). A command must end with status 0: one that is
meant to fail shows its status itself (`har diff a.har b.har; echo "status $?"`).

A "python", "cpp" or "r" example is a whole program: Python run with
/usr/bin/python3 and the built module, C++ compiled against the installed
package (with pkg-config) and run, R run with Rscript and the package
korvastHar installed into a library of the build. Its output is the next
code block when that one has the class "output" (none otherwise); it must
end with status 0.

The examples of one page run in order, in one scratch directory holding a
copy of examples/example.har, so that a later example can use the files an
earlier one wrote. Lines are compared without trailing blanks (and carriage
returns) and without trailing empty lines.

    scripts/docs_examples.py [--build build/release] [--keep] [PAGE.rst...]

R examples are skipped, with a note, when R or Rcpp is missing; with
--require-r they fail instead.
"""

import argparse
import difflib
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LANGS = {"console", "python", "cpp", "r"}
TIMEOUT = 600


class Block:
    def __init__(self, page, line, lang, classes, text):
        self.page, self.line, self.lang, self.classes, self.text = page, line, lang, classes, text

    def where(self):
        return f"{self.page}:{self.line}"


def parse_blocks(path, text):
    """Every code block of an reStructuredText page: its language, classes
    and dedented body, in page order."""
    lines = text.split("\n")
    blocks = []
    i = 0
    directive = re.compile(r"^(\s*)\.\. (?:code-block|code|sourcecode)::\s*(\S*)\s*$")
    while i < len(lines):
        m = directive.match(lines[i])
        if not m:
            i += 1
            continue
        indent, lang, start = len(m.group(1)), m.group(2).lower(), i + 1
        i += 1
        classes = []
        while i < len(lines) and lines[i].strip().startswith(":") and _indent(lines[i]) > indent:
            opt = re.match(r"\s*:(\w[\w-]*):\s*(.*)$", lines[i])
            if opt and opt.group(1) == "class":
                classes += opt.group(2).split()
            i += 1
        body = []
        while i < len(lines) and (not lines[i].strip() or _indent(lines[i]) > indent):
            body.append(lines[i])
            i += 1
        while body and not body[-1].strip():
            body.pop()
        while body and not body[0].strip():
            body.pop(0)
        cut = min((_indent(b) for b in body if b.strip()), default=0)
        blocks.append(Block(path, start, lang, classes, "\n".join(b[cut:] for b in body)))
    return blocks


def _indent(line):
    return len(line) - len(line.lstrip(" "))


def examples_of(path, blocks):
    """(example block, expected output) pairs; raises ValueError on a
    marking that cannot be run."""
    out = []
    for k, b in enumerate(blocks):
        if "example" not in b.classes:
            if "output" in b.classes and (k == 0 or "example" not in blocks[k - 1].classes):
                raise ValueError(f"{b.where()}: an output block that follows no example")
            continue
        if b.lang not in LANGS:
            raise ValueError(f"{b.where()}: an example in '{b.lang}', not one of {sorted(LANGS)}")
        expected = ""
        if k + 1 < len(blocks) and "output" in blocks[k + 1].classes:
            if b.lang == "console":
                raise ValueError(f"{b.where()}: a console example shows its output itself")
            expected = blocks[k + 1].text
        out.append((b, expected))
    return out


def normal(text):
    lines = [ln.rstrip(" \t\r") for ln in text.replace("\r\n", "\n").split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def transcript(text, where):
    """(command, expected output) pairs of a console example."""
    steps = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        if not lines[i].startswith("$ "):
            raise ValueError(f"{where}: a console example must start with a '$ ' command")
        cmd = lines[i][2:]
        while cmd.endswith("\\") and i + 1 < len(lines):
            i += 1
            cmd = cmd + "\n" + lines[i]
        i += 1
        output = []
        while i < len(lines) and not lines[i].startswith("$ "):
            output.append(lines[i])
            i += 1
        steps.append((cmd, "\n".join(output)))
    return steps


class Runner:
    def __init__(self, build, keep, require_r):
        self.build = build
        self.keep = keep
        self.require_r = require_r
        self.failures = []
        self.quiet = False
        self.ran = {lang: 0 for lang in LANGS}
        self.skipped = {lang: 0 for lang in LANGS}
        self.tmp = Path(tempfile.mkdtemp(prefix="har-docs-examples."))
        self._prefix = None
        self._rlib = None
        self.env = dict(os.environ)
        self.env.update(
            PATH=f"{build}:{os.environ.get('PATH', '')}",
            PYTHONPATH=str(build / "python"),
            XDG_CONFIG_HOME=str(self.tmp / "config"),
            KORVAST_HAR_SYNC="0",
            COLUMNS="80",
            LC_ALL="C.UTF-8",
            TZ="UTC",
        )
        self.env.pop("PYTHONHOME", None)

    # ---- what the examples need, made once ----
    def prefix(self):
        if self._prefix is None:
            prefix = self.tmp / "prefix"
            subprocess.run(["cmake", "--install", str(self.build), "--prefix", str(prefix)], check=True,
                           stdout=subprocess.DEVNULL)
            pcs = list(prefix.rglob("korvast-har.pc"))
            if not pcs:
                raise RuntimeError(f"no korvast-har.pc installed from {self.build}")
            self._prefix = pcs[0].parent
        return self._prefix

    def rlib(self):
        """A library holding korvastHar built from this tree (kept in the build
        directory and installed again only when the package or the library's
        sources change), or None when R cannot build it."""
        if self._rlib is None:
            self._rlib = False
            if not shutil.which("Rscript"):
                return None
            probe = subprocess.run(["Rscript", "-e", "library(Rcpp)"], capture_output=True)
            if probe.returncode != 0:
                return None
            lib = self.build / "docs-examples" / "rlib"
            stamp = lib / ".sources"
            digest = _digest_sources()
            if not (stamp.exists() and stamp.read_text() == digest):
                shutil.rmtree(lib, ignore_errors=True)
                lib.mkdir(parents=True)
                makevars = self.tmp / "Makevars"
                makevars.write_text("CXX20FLAGS = -O2\n")
                env = dict(self.env, R_MAKEVARS_USER=str(makevars), MAKEFLAGS=f"-j{os.cpu_count() or 1}")
                print(f"-- installing the R package into {lib}", flush=True)
                # From a copy (the links of r/src/har followed), so that the
                # compiler's files stay out of the source tree.
                pkg = self.tmp / "korvastHar"
                shutil.copytree(ROOT / "r", pkg, ignore=shutil.ignore_patterns(*R_BUILT))
                r = subprocess.run(["R", "CMD", "INSTALL", f"--library={lib}", "--no-test-load", str(pkg)],
                                   env=env, capture_output=True, text=True, cwd=self.tmp)
                if r.returncode != 0:
                    raise RuntimeError("R CMD INSTALL failed:\n" + r.stdout[-3000:] + r.stderr[-3000:])
                stamp.write_text(digest)
            self._rlib = lib
        return self._rlib or None

    # ---- running ----
    def run(self, cmd, cwd, what, expected, stdin=None, env=None):
        try:
            p = subprocess.run(cmd, cwd=cwd, env=env or self.env, input=stdin, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail(what, f"did not end within {TIMEOUT} s")
            return
        got = p.stdout.decode("utf-8", "replace")
        if p.returncode != 0:
            self.fail(what, f"ended with status {p.returncode}; its output:\n{got}")
            return
        want, have = normal(expected), normal(got)
        if want != have:
            diff = difflib.unified_diff(want, have, "shown in the guide", "printed", lineterm="")
            self.fail(what, "output differs:\n" + "\n".join(diff))

    def fail(self, what, why):
        self.failures.append(what)
        if not self.quiet:
            print(f"FAIL {what}: {why}\n", flush=True)

    def page(self, path, pairs):
        scratch = self.tmp / ("page-" + re.sub(r"[^\w.-]+", "-", str(path.with_suffix(""))).strip("-"))
        scratch.mkdir()
        shutil.copy(ROOT / "examples" / "example.har", scratch / "example.har")
        for k, (block, expected) in enumerate(pairs):
            what = f"{block.where()} ({block.lang})"
            if block.lang == "console":
                for cmd, out in transcript(block.text, block.where()):
                    self.run(["bash", "-c", "set -o pipefail\n" + cmd], scratch,
                             f"{what}: $ {cmd.splitlines()[0]}", out)
            elif block.lang == "python":
                self.run(["/usr/bin/python3", "-"], scratch, what, expected, block.text.encode())
            elif block.lang == "cpp":
                src = scratch / f"example{k}.cpp"
                exe = scratch.with_name(scratch.name + f"-example{k}")
                src.write_text(block.text + "\n")
                pc = self.prefix()
                flags = subprocess.run(["pkg-config", "--cflags", "--libs", "korvast-har"], check=True,
                                       capture_output=True, text=True,
                                       env=dict(self.env, PKG_CONFIG_PATH=str(pc))).stdout.split()
                cxx = os.environ.get("CXX", "c++")
                c = subprocess.run([cxx, "-std=c++20", "-O1", "-Wall", "-Wextra", "-Werror", str(src), *flags,
                                    "-o", str(exe)], capture_output=True, text=True)
                src.unlink()
                if c.returncode != 0:
                    self.fail(what, "does not compile:\n" + c.stderr[-4000:])
                    continue
                self.run([str(exe)], scratch, what, expected)
            elif block.lang == "r":
                try:
                    lib = self.rlib()
                except RuntimeError as e:
                    self.fail(what, str(e))
                    continue
                if lib is None:
                    if self.require_r:
                        self.fail(what, "R with Rcpp is not installed")
                    else:
                        print(f"-- skipped {what}: R with Rcpp is not installed", flush=True)
                        self.skipped["r"] += 1
                    continue
                self.run(["Rscript", "--vanilla", "-"], scratch, what, expected, block.text.encode(),
                         env=dict(self.env, R_LIBS=str(lib)))
            self.ran[block.lang] += 1

    def close(self):
        if self.keep:
            print(f"-- scratch kept in {self.tmp}")
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)


# What configure and the compiler leave in r/src when the package is built in
# place: neither copied nor part of the sources' digest.
R_BUILT = ("*.o", "*.so", "*.dll", "Makevars", "gen")


def _digest_sources():
    h = hashlib.sha256()
    for d in ["r", "memory", "recfile", "env", "harfile", "api", "include"]:
        for f in sorted((ROOT / d).rglob("*")):
            if f.is_file() and not any(f.match(p) for p in R_BUILT) and "gen" not in f.relative_to(ROOT).parts:
                st = f.stat()
                h.update(f"{f.relative_to(ROOT)} {st.st_size} {st.st_mtime_ns}\n".encode())
    return h.hexdigest()


SELF_TEST = """\
.. code-block:: console
   :class: example

   $ printf 'a\\nb\\n'
   a
   {second}

.. code-block:: python
   :class: example

   print("x", 6 * 7)

.. code-block:: text
   :class: output

   x {answer}
"""


def self_test(build):
    """The runner passes a page whose outputs match and fails one where a
    console line or a program's output differs, or an example is marked in a
    language it cannot run."""
    cases = [("b", "42", 0), ("c", "42", 1), ("b", "43", 1)]
    for second, answer, failures in cases:
        runner = Runner(build, False, False)
        runner.quiet = True
        try:
            page = runner.tmp / "self.rst"
            page.write_text(SELF_TEST.format(second=second, answer=answer))
            pairs = examples_of(Path("self.rst"), parse_blocks(Path("self.rst"), page.read_text()))
            assert [b.lang for b, _ in pairs] == ["console", "python"], pairs
            runner.page(Path("self.rst"), pairs)
            assert len(runner.failures) == failures, (second, answer, runner.failures)
        finally:
            runner.close()
    try:
        examples_of(Path("bad.rst"), parse_blocks(Path("bad.rst"), ".. code-block:: ruby\n   :class: example\n\n   puts 1\n"))
    except ValueError:
        pass
    else:
        raise AssertionError("an example in an unknown language was taken")
    print("docs_examples: self-test passed")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("pages", nargs="*", type=Path, help="pages to run (default: every docs/**/*.rst)")
    ap.add_argument("--build", type=Path, default=ROOT / "build" / "release",
                    help="a finished build (har, the Python module, installable)")
    ap.add_argument("--keep", action="store_true", help="keep the scratch directories")
    ap.add_argument("--require-r", action="store_true", help="fail, not skip, when R cannot run the R examples")
    ap.add_argument("--self-test", action="store_true", help="first check that the runner tells a match from a mismatch")
    args = ap.parse_args()
    build = args.build.resolve()
    if not (build / "har").is_file():
        sys.exit(f"docs_examples: no har in {build}: build it first")
    if args.self_test:
        self_test(build)
    pages = [p.resolve() for p in args.pages] or sorted((ROOT / "docs").rglob("*.rst"))
    runner = Runner(build, args.keep, args.require_r)
    total = 0
    try:
        for path in pages:
            rel = path.relative_to(ROOT) if path.is_relative_to(ROOT) else path
            try:
                pairs = examples_of(rel, parse_blocks(rel, path.read_text()))
            except ValueError as e:
                runner.fail(str(rel), str(e))
                continue
            if pairs:
                total += len(pairs)
                runner.page(Path(rel), pairs)
    finally:
        runner.close()
    counts = ", ".join(f"{runner.ran[k]} {k}" for k in sorted(LANGS))
    skipped = sum(runner.skipped.values())
    print(f"docs_examples: {total} examples in {len(pages)} pages run ({counts})"
          + (f", {skipped} skipped" if skipped else ""))
    if total == 0:
        print("docs_examples: no example found", file=sys.stderr)
        return 1
    if runner.failures:
        print(f"docs_examples: {len(runner.failures)} failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
