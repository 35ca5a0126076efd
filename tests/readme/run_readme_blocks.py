"""Runs the README's code blocks that are meant to run, as doctest does.

A block is meant to run when the line before its opening fence is
"<!-- runnable -->":
  - a "console" block is a session: each "$ COMMAND" line is run and what
    follows it up to the next "$" line is what it must print (standard
    output and standard error together), byte for byte;
  - any other block is a script for bash -e -o pipefail, which must succeed.
A block after "<!-- file: PATH -->" must be the file PATH of the
repository, byte for byte (so that what the README shows is what runs).

The blocks run in a scratch folder laid out like the repository after
"make demo": build/release is the build folder given, python/, examples/
and sample/ are the sources', ../shared/corpus is the corpus given, and the
build's tool comes first on PATH, so that the README's commands run as
they are written.

    run_readme_blocks.py README SOURCE_DIR BUILD_DIR CORPUS_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

MARK = re.compile(r"^<!-- (runnable|file: (\S+)) -->$")
FENCE = re.compile(r"^```(\S*)$")


def blocks(readme):
    """(line number, kind, file, language, text) of every marked block."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    found = []
    i = 0
    while i < len(lines):
        mark = MARK.match(lines[i])
        fence = FENCE.match(lines[i + 1]) if mark and i + 1 < len(lines) else None
        if not fence:
            if mark:
                raise SystemExit(f"{readme}:{i + 1}: a mark not followed by a code block")
            i += 1
            continue
        end = i + 2
        while end < len(lines) and lines[end] != "```":
            end += 1
        kind = "file" if mark.group(2) else "run"
        found.append((i + 2, kind, mark.group(2), fence.group(1),
                      "\n".join(lines[i + 2:end]) + "\n"))
        i = end + 1
    return found


def session(text):
    """The (command, expected output) pairs of a console block."""
    pairs = []
    for line in text.rstrip("\n").split("\n"):
        if line.startswith("$"):
            command = line[1:].strip()
            pairs.append([command, ""])
        elif pairs:
            pairs[-1][1] += line + "\n"
        else:
            raise ValueError(f"output before the first command: {line!r}")
    return [(c, out) for c, out in pairs if c]


def main():
    readme, source, build, corpus = sys.argv[1:5]
    scratch = tempfile.mkdtemp(prefix="readme-")
    work = os.path.join(scratch, "work")
    os.makedirs(os.path.join(work, "build"))
    os.makedirs(os.path.join(scratch, "shared"))
    os.makedirs(os.path.join(scratch, "tmp"))
    os.symlink(os.path.abspath(build), os.path.join(work, "build", "release"))
    for name in ("python", "examples", "sample"):
        os.symlink(os.path.join(source, name), os.path.join(work, name))
    os.symlink(os.path.abspath(corpus), os.path.join(scratch, "shared", "corpus"))
    env = dict(os.environ)
    env.pop("PAGESFILTER_LIBRARY", None)
    env["PATH"] = os.path.join(work, "build", "release", "cli") + ":" + env["PATH"]
    env["TMPDIR"] = os.path.join(scratch, "tmp")
    env["PYTHONDONTWRITEBYTECODE"] = "1"

    failed = 0
    ran = 0
    for line, kind, path, language, text in blocks(readme):
        where = f"README.md:{line}"
        if kind == "file":
            with open(os.path.join(source, path), encoding="utf-8") as f:
                if f.read() != text:
                    print(f"FAIL: {where}: the block is not {path} as it stands")
                    failed += 1
            ran += 1
            continue
        if language == "console":
            for command, expected in session(text):
                run = subprocess.run(["bash", "-c", command], cwd=work, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     timeout=240)
                got = run.stdout.decode("utf-8", "replace")
                if got != expected:
                    print(f"FAIL: {where}: $ {command}\n--- README\n{expected}--- printed\n{got}---")
                    failed += 1
                ran += 1
        else:
            run = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", text], cwd=work,
                                 env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, timeout=240)
            if run.returncode != 0:
                print(f"FAIL: {where}: the block ended with status {run.returncode}:\n"
                      + run.stdout.decode("utf-8", "replace"))
                failed += 1
            ran += 1
    subprocess.run(["rm", "-rf", scratch])
    if ran == 0:
        print("FAIL: no block of the README is marked to run")
        return 1
    print(f"{ran - failed} of {ran} README blocks ran as shown")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
