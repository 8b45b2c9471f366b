#!/usr/bin/env python3
"""The include graph between the source folders, checked against their layers.

Each folder may include its own files and those of the layers below it; the faces on
the library (api, python, cli, serve, gimp) never include one another. Prints the graph
(folder -> folders it includes, with counts) and every include that breaks the rule;
exits 1 when there is one, or when the graph between files has a cycle."""
import os, re, sys
from collections import defaultdict

LAYERS = [["host"], ["render"], ["tool"], ["support"], ["files"], ["frame"], ["api"], ["runs"], ["python", "cli", "serve", "gimp"], ["main"]]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
# What each folder may include besides itself (the layers below, as built).
ALLOWED = {
    "host": set(), "render": {"host"}, "tool": {"host", "render"},
    "support": {"host"}, "files": {"support", "host"},
    "frame": {"files", "support", "host", "render"},
    "api": {"frame", "files", "support", "host", "render"},
    "runs": {"frame", "files", "support", "host", "render", "api"},
    "python": {"api"},
    # the GIMP plug-in: the library, and the layer stack's pure arithmetic
    "gimp": {"api", "render"},
    "cli": {"runs", "frame", "files", "support", "host", "render", "api"},
    "serve": {"runs", "frame", "files", "support", "host", "render", "api"},
    "main": {"cli", "serve", "runs", "frame", "files", "support", "host", "render", "api"},
}
INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
edges, files, bad = defaultdict(int), {}, []
for folder in ALLOWED:
    for dirpath, _, names in os.walk(os.path.join(root, folder)):
        for name in names:
            if not name.endswith((".h", ".cpp")): continue
            path = os.path.relpath(os.path.join(dirpath, name), root)
            included = INCLUDE.findall(open(os.path.join(root, path)).read())
            files[path] = [i for i in included if os.path.exists(os.path.join(root, i))]
            for target in files[path]:
                to = target.split("/")[0]
                if to == folder: continue
                edges[(folder, to)] += 1
                if to not in ALLOWED[folder]: bad.append(f"{path} includes {target}")

for (a, b), n in sorted(edges.items(), key=lambda e: (RANK[e[0][0]], e[0][0], RANK.get(e[0][1], 0))):
    print(f"{a:8} -> {b:8} {n}")

# A cycle between units: a unit is a header with its source.
unit = lambda path: os.path.splitext(path)[0]
graph = defaultdict(set)
for path, included in files.items():
    for target in included:
        if unit(target) != unit(path): graph[unit(path)].add(unit(target))
state, cycle = {}, []
def visit(node, trail):
    state[node] = 1
    for nxt in sorted(graph[node]):
        if state.get(nxt) == 1 and not cycle: cycle.extend(trail[trail.index(nxt):] + [nxt])
        elif nxt not in state: visit(nxt, trail + [nxt])
    state[node] = 2
for node in sorted(graph):
    if node not in state: visit(node, [node])
for line in bad: print("upward or sideways:", line)
if cycle: print("cycle:", " -> ".join(cycle))
sys.exit(1 if bad or cycle else 0)
