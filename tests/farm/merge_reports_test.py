#!/usr/bin/env python3
"""scripts/merge-reports.py on chunk reports of each kind: it merges every frame once, in
order, and fails (exit 1, still writing the merged report) for a chunk without a report,
a frame not done, a frame in two chunks, or chunks with other settings."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

MERGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "merge-reports.py")
SETTINGS = "Tavrin.Quorlin High=0.01 Low=0.02"


def report(chunk, frames, settings=SETTINGS, exit=0):
    """A chunk's report as varnel writes it; frames are (number, status) pairs."""
    entries = []
    for number, status in frames:
        entry = {"frame": number, "status": status, "seconds": {"read": 0.5, "render": 0.25, "write": 0.125}}
        if status == "failed":
            entry.update(exit=3, message=f"s.{number}.exr: no such file")
        entries.append(entry)
    return {"tool": "Tavrin.Quorlin", "settings": settings, "input": "s.#.exr", "outputs": ["o.#.exr"],
            "chunk": chunk, "exit": exit, "frames": entries, "peak_memory_bytes": 1000 * len(chunk),
            "totals": {"seconds": {"read": 0.5 * len(entries), "render": 0.25 * len(entries),
                                   "write": 0.125 * len(entries), "wall": 1.0}}}


class MergeReports(unittest.TestCase):
    def test_cases(self):
        done = [(1, "done"), (2, "skipped")]
        later = [(3, "done"), (4, "done")]
        cases = [
            # name, the chunks' reports (None: no file), exit, frames in the merge, a problem's words
            ("every frame done", [report("1/2", done), report("2/2", later)], 0, [1, 2, 3, 4], None),
            ("chunks given out of order", [report("2/2", later), report("1/2", done)], 0, [1, 2, 3, 4], None),
            ("an empty chunk", [report("1/3", done), report("2/3", later), report("3/3", [])], 0, [1, 2, 3, 4], None),
            ("a chunk without a report", [report("1/2", done), None], 1, [1, 2], "no report"),
            ("a failed frame", [report("1/2", done), report("2/2", [(3, "failed"), (4, "done")], exit=1)], 1,
             [1, 2, 3, 4], "1 of 4 frames not done: 3"),
            ("frames not run", [report("1/2", done), report("2/2", [(3, "done"), (4, "not run")], exit=143)], 1,
             [1, 2, 3, 4], "1 of 4 frames not done: 4"),
            ("a frame in two chunks", [report("1/2", done), report("2/2", [(2, "done"), (3, "done")])], 1,
             [1, 2, 3], "frame 2 is also in"),
            ("other settings", [report("1/2", done), report("2/2", later, settings="Tavrin.Quorlin High=0.5")], 1,
             [1, 2, 3, 4], "its settings differ"),
        ]
        for name, reports, code, frames, problem in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                paths = []
                for index, content in enumerate(reports):
                    path = os.path.join(folder, f"chunk-{index + 1}.json")
                    if content is not None:
                        with open(path, "w") as file:
                            json.dump(content, file)
                    paths.append(path)
                merged_path = os.path.join(folder, "report.json")
                run = subprocess.run([sys.executable, MERGE, "-o", merged_path, *paths], capture_output=True, text=True)
                self.assertEqual(run.returncode, code, run.stderr)
                with open(merged_path) as file:
                    merged = json.load(file)
                self.assertEqual([frame["frame"] for frame in merged["frames"]], frames)
                self.assertEqual(merged["exit"], code)
                self.assertEqual(len(merged["chunks"]), len(reports))
                self.assertEqual(merged["totals"]["frames"], len(frames))
                self.assertEqual(sum(merged["totals"][status] for status in ("done", "skipped", "failed", "not run")),
                                 len(frames))
                if problem is None:
                    self.assertEqual(merged["problems"], [])
                    self.assertEqual(merged["settings"], SETTINGS)
                    self.assertEqual(merged["peak_memory_bytes"], 3000)
                    self.assertEqual(merged["totals"]["seconds"]["read"], 0.5 * len(frames))
                else:
                    self.assertTrue(any(problem in line for line in merged["problems"]), merged["problems"])
                    self.assertIn("merge-reports: error: ", run.stderr)
                self.assertEqual([name for name in os.listdir(folder) if name.startswith(".")], [])


if __name__ == "__main__":
    unittest.main()
