#!/usr/bin/env python3
"""Checks the include structure of src/ against the layer picture.

- A library (top folder of src/) includes only itself and the libraries below it.
- No two modules (a .h/.cpp pair) of one library include each other, directly
  or through others: the module graph inside every library has no cycle.
Prints each breach and exits 1 when there is one.
"""
import os
import re
import sys

# Each library and the libraries it may include, itself implied.
LAYERS = {
    "platform": set(),
    "json": {"platform"},
    "ai": {"platform", "json"},
    "core": {"platform", "json", "ai"},
    "tools": {"platform", "json", "ai", "core"},
    "mcp": {"platform", "json", "ai", "core", "tools"},
    "rpc": {"platform", "json", "ai", "core", "tools", "mcp"},
    "tui": {"platform", "json", "ai", "core", "tools", "mcp"},
    "cli": {"platform", "json", "ai", "core", "tools", "mcp", "rpc", "tui"},
}
# The interface's own layers: the terminal knows nothing of the rest of the
# interface, and the renderers only the terminal.
SUBLAYERS = {
    "tui/term": {"tui/term"},
    "tui/render": {"tui/term", "tui/render"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def modules(src):
    graph = {}
    for folder, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, src)
            module = os.path.splitext(rel)[0]
            with open(path, encoding="utf-8", errors="replace") as f:
                targets = {os.path.splitext(t)[0] for t in INCLUDE.findall(f.read())}
            graph.setdefault(module, set()).update(targets - {module})
    return graph


def library(module):
    return module.split("/", 1)[0] if "/" in module else ""


def find_cycles(graph):
    """Strongly connected components with more than one module (Tarjan)."""
    index, low, stack, on_stack, out = {}, {}, [], set(), []
    counter = [0]
    sys.setrecursionlimit(10000)

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in graph.get(v, ()):
            if w not in graph:
                continue
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    src = os.path.join(root, "src")
    graph = modules(src)
    breaches = []
    for module, targets in sorted(graph.items()):
        lib = library(module)
        if lib not in LAYERS:
            continue
        for t in sorted(targets):
            tlib = library(t)
            if tlib in LAYERS and tlib != lib and tlib not in LAYERS[lib]:
                breaches.append(f"{module} includes {t}: {lib} may not include {tlib}")
    for module, targets in sorted(graph.items()):
        for layer, allowed in SUBLAYERS.items():
            if not module.startswith(layer + "/"):
                continue
            for t in sorted(targets):
                if t.startswith("tui/") and t in graph and not any(t.startswith(a + "/") for a in allowed):
                    breaches.append(f"{module} includes {t}: {layer} may include only " + ", ".join(sorted(allowed)))
    for lib in LAYERS:
        sub = {m: {t for t in ts if library(t) == lib} for m, ts in graph.items() if library(m) == lib}
        for comp in find_cycles(sub):
            breaches.append(f"include loop in {lib}: " + " <-> ".join(comp))
    for b in breaches:
        print(b)
    if breaches:
        print(f"{len(breaches)} breach(es) of the layer picture")
        return 1
    print(f"layers hold: {len(graph)} modules, no include loop in any library")
    return 0


if __name__ == "__main__":
    sys.exit(main())
