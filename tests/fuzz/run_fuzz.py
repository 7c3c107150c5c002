#!/usr/bin/env python3
"""Runs the fuzz targets of a fuzz build one after another and sums up what each did.

    run_fuzz.py [--work NAME] BUILD SECONDS [TARGET ...]

Each target starts from a fresh work corpus under BUILD/NAME/<target>/corpus (NAME is "fuzz"
unless given, so that a short run beside a long one leaves the long one's files alone), seeded
from tests/fuzz/corpus/<target> (read only: the repository's seeds stay small), with the target's
dictionary when it has one. A crash, an invariant broken, a leak or a timeout leaves its input in
BUILD/NAME/<target>/findings and makes the run fail. Prints, per target: seconds, executions,
coverage, features, corpus entries and findings.
"""

import pathlib
import re
import shutil
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
TARGETS = ["address", "utf8", "wav", "content_range", "file_names", "mp4_boxes", "player_json",
           "browse_json", "part_record"]
# One input running this long is a hang.
TIMEOUT_SECONDS = 10


def final_figures(log):
    """The last coverage line's figures and the execution count of a libFuzzer log."""
    figures = {"execs": "?", "cov": "?", "ft": "?", "corp": "?"}
    for match in re.finditer(r"^#(\d+)\s+\w+\s+cov: (\d+) ft: (\d+) corp: (\d+)", log, re.M):
        figures.update(execs=match[1], cov=match[2], ft=match[3], corp=match[4])
    if match := re.search(r"stat::number_of_executed_units: (\d+)", log):
        figures["execs"] = match[1]
    return figures


def run_target(build, work, name, seconds):
    binary = build / "tests" / "fuzz" / f"{name}_fuzz"
    place = build / work / name
    shutil.rmtree(place, ignore_errors=True)
    corpus, findings = place / "corpus", place / "findings"
    corpus.mkdir(parents=True)
    findings.mkdir()
    command = [str(binary), str(corpus), str(HERE / "corpus" / name),
               f"-max_total_time={seconds}", f"-timeout={TIMEOUT_SECONDS}",
               "-print_final_stats=1", f"-artifact_prefix={findings}/"]
    dictionary = HERE / f"{name}.dict"
    if dictionary.exists():
        command.append(f"-dict={dictionary}")
    started = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace")
    elapsed = time.monotonic() - started
    (place / "log.txt").write_text(done.stdout)
    figures = final_figures(done.stdout)
    found = sorted(p.name for p in findings.iterdir())
    failed = done.returncode != 0 or bool(found)
    print(f"{name:14} {elapsed:7.0f} s  execs {figures['execs']:>10}  cov {figures['cov']:>5}  "
          f"ft {figures['ft']:>6}  corpus {figures['corp']:>5}  "
          f"findings {len(found)}{'  FAILED (exit ' + str(done.returncode) + ')' if failed else ''}",
          flush=True)
    if failed:
        print("\n".join(done.stdout.splitlines()[-40:]))
        for path in found:
            print(f"  finding: {findings / path}")
    return not failed


def main():
    args = sys.argv[1:]
    work = "fuzz"
    if args[:1] == ["--work"]:
        work, args = args[1], args[2:]
    if len(args) < 2:
        sys.exit(__doc__)
    build, seconds = pathlib.Path(args[0]), int(args[1])
    names = args[2:] or TARGETS
    unknown = [n for n in names if n not in TARGETS]
    if unknown:
        sys.exit(f"unknown fuzz targets: {' '.join(unknown)} (known: {' '.join(TARGETS)})")
    results = [run_target(build, work, name, seconds) for name in names]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
