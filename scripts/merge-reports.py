#!/usr/bin/env python3
"""    varnel-merge-reports [-o MERGED.json] CHUNK_REPORT.json...

Merges the reports of a sequence's chunks (varnel --chunk K/N --report FILE.json) into
one report of the whole sequence. (Installed as varnel-merge-reports beside varnel; in
the source tree, scripts/merge-reports.py.)

The merged report has the reports' tool, settings, input and outputs, every frame once in
frame order (each carrying its chunk), one entry per chunk report, the largest peak memory
and the totals. A report that is missing or unreadable, chunks with other settings, a
frame in two chunks, and any frame that is not done or skipped are errors: the merged
report is still written (atomically, "-" or nothing for stdout), and the exit code is 1.
"""
import argparse
import json
import os
import sys
import tempfile

STATUSES = ("done", "skipped", "failed", "not run")


def write_atomically(path, text):
    if path in (None, "-"):
        sys.stdout.write(text)
        return
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(handle, "w") as out:
            out.write(text)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def merge(paths):
    problems = []
    merged = {"tool": None, "settings": None, "input": None, "outputs": None, "chunks": [], "frames": []}
    seen = {}
    peak = 0
    seconds = {"read": 0.0, "render": 0.0, "write": 0.0, "tasks": 0.0}
    for path in paths:
        try:
            with open(path) as file:
                report = json.load(file)
        except FileNotFoundError:
            problems.append(f"{path}: no report (its task did not end)")
            merged["chunks"].append({"report": path, "exit": None})
            continue
        except (OSError, ValueError) as error:
            problems.append(f"{path}: not a report: {error}")
            merged["chunks"].append({"report": path, "exit": None})
            continue
        chunk = report.get("chunk")
        entry = {"report": path, "chunk": chunk, "exit": report.get("exit")}
        if "interrupted_by" in report:
            entry["interrupted_by"] = report["interrupted_by"]
        merged["chunks"].append(entry)
        for key in ("tool", "settings", "input", "outputs"):
            value = report.get(key)
            if value is None:
                continue
            if merged[key] is None:
                merged[key] = value
            elif merged[key] != value:
                problems.append(f"{path}: its {key} differ from the other chunks': {value!r}")
        for frame in report.get("frames", []):
            number = frame.get("frame")
            if number in seen:
                problems.append(f"{path}: frame {number} is also in {seen[number]}")
                continue
            seen[number] = path
            merged["frames"].append(dict(frame, chunk=chunk))
        peak = max(peak, report.get("peak_memory_bytes", 0))
        totals = report.get("totals", {}).get("seconds", {})
        for key in ("read", "render", "write"):
            seconds[key] += totals.get(key, 0.0)
        seconds["tasks"] += totals.get("wall", 0.0)
    merged["frames"].sort(key=lambda frame: (frame["frame"] is None, frame["frame"] or 0))
    counts = {status: 0 for status in STATUSES}
    for frame in merged["frames"]:
        counts[frame["status"]] = counts.get(frame["status"], 0) + 1
    unfinished = [frame["frame"] for frame in merged["frames"] if frame["status"] not in ("done", "skipped")]
    if unfinished:
        shown = ", ".join(str(number) for number in unfinished[:20]) + (", ..." if len(unfinished) > 20 else "")
        problems.append(f"{len(unfinished)} of {len(merged['frames'])} frames not done: {shown}")
    merged["peak_memory_bytes"] = peak
    merged["totals"] = dict({"frames": len(merged["frames"])}, **counts,
                            seconds={key: round(value, 6) for key, value in seconds.items()})
    merged["problems"] = problems
    merged["exit"] = 1 if problems else 0
    return merged


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[1],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-o", "--output", help="the merged report (default: stdout)")
    parser.add_argument("reports", nargs="+", help="the chunks' reports, in chunk order")
    arguments = parser.parse_args()
    merged = merge(arguments.reports)
    write_atomically(arguments.output, json.dumps(merged, indent=2) + "\n")
    for problem in merged["problems"]:
        print(f"merge-reports: error: {problem}", file=sys.stderr)
    totals = merged["totals"]
    print(f"merge-reports: {totals['frames']} frames: {totals['done']} done, {totals['skipped']} skipped, "
          f"{totals['failed']} failed, {totals['not run']} not run", file=sys.stderr)
    return merged["exit"]


if __name__ == "__main__":
    sys.exit(main())
