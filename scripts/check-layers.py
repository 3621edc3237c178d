#!/usr/bin/python3
"""The layers of src/: every component includes only itself and the components it links.

A component is a folder of src/. Its dependencies are read from the build, not from a list kept by
hand: CMake writes, when it generates the build, every target defined under src/ with its source
files and the libraries it links (vx_write_layers in cmake/vellumix.cmake). A target belongs to the
component whose folder holds its sources under src/ (test programs, whose sources are in tests/,
belong to none); a component depends on the components of the libraries its targets link
directly. A folder with several libraries (platform, ui, app) may include what any of them links.

The rule is the direct one: a component may include only what it links itself, not what it only
gets through another library. It fails, naming the lines, on
  - an `#include "<component>/..."` of a component that the includer does not link,
  - an `#include "<name>/..."` where src/<name> is no component,
  - a folder of src/ that no target of the build compiles (a component the build left out),
  - a cycle among the components' link dependencies,
  - a target whose sources lie in several components.

Usage: scripts/check-layers.py <layers file written by CMake> [source dir]
The source dir (default: the one the build was configured from) is the tree whose src/ is read;
the targets' sources are taken relative to the configured one, so a copy of the tree can be checked
against the same build.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
EXTENSIONS = (".h", ".cpp", ".inc")


def read_layers(path):
    """Returns (configured source dir, [(target, source dir, [sources], [links])])."""
    root = None
    targets = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("root\t"):
                root = line.split("\t", 1)[1]
            elif line.startswith("target\t"):
                fields = line.split("\t")
                if len(fields) != 5:
                    sys.exit(f"{path}: malformed line: {line}")
                _, name, source_dir, sources, links = fields
                targets.append((name, source_dir, [s for s in sources.split(";") if s],
                                [l for l in links.split(";") if l]))
    if root is None:
        sys.exit(f"{path}: no root line")
    return root, targets


def component_of(path, src):
    """The first folder of `path` below `src`, or None when `path` is not inside a folder of it."""
    rel = os.path.relpath(os.path.normpath(path), src)
    parts = rel.split(os.sep)
    if parts[0] == os.pardir or len(parts) < 2:
        return None
    return parts[0]


def find_cycle(deps):
    """One cycle of the graph as a list of components, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(deps.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(deps):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main(argv):
    if len(argv) not in (2, 3):
        sys.exit("usage: check-layers.py <layers file written by CMake> [source dir]")
    root, targets = read_layers(argv[1])
    tree = argv[2] if len(argv) == 3 else root
    configured_src = os.path.join(root, "src")
    src = os.path.join(tree, "src")
    problems = []

    components = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    owner = {}  # target -> component
    for name, source_dir, sources, _ in targets:
        found = set()
        for source in sources:
            c = component_of(os.path.join(source_dir, source), configured_src)
            if c is not None:
                found.add(c)
        if len(found) > 1:
            problems.append(f"target {name} compiles sources of several components: "
                            f"{', '.join(sorted(found))}")
        elif found:
            owner[name] = found.pop()

    deps = {c: set() for c in components}
    for name, _, _, links in targets:
        c = owner.get(name)
        if c is None:
            continue
        deps.setdefault(c, set())
        for link in links:
            d = owner.get(link)
            if d is not None and d != c:
                deps[c].add(d)

    built = set(owner.values())
    for c in components:
        if c not in built:
            problems.append(f"src/{c}: no target of the build compiles it "
                            "(is it in the top CMakeLists.txt?)")

    cycle = find_cycle(deps)
    if cycle:
        problems.append(f"the components' links form a cycle: {' -> '.join(cycle)}")

    for c in components:
        for dirpath, dirnames, filenames in os.walk(os.path.join(src, c)):
            dirnames.sort()
            for filename in sorted(filenames):
                if not filename.endswith(EXTENSIONS):
                    continue
                path = os.path.join(dirpath, filename)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or "/" not in m.group(2):
                            continue
                        quote, included = m.groups()
                        target = included.split("/", 1)[0]
                        where = f"{os.path.relpath(path, tree)}:{number}"
                        if target not in components:
                            # <xcb/xcb.h> and the like are not ours; a quoted path always is.
                            if quote == '"':
                                problems.append(f"{where}: includes {included}, but there is no "
                                                f"component src/{target}")
                            continue
                        if target != c and target not in deps[c]:
                            links = ", ".join(sorted(deps[c])) or "nothing of src/"
                            problems.append(f"{where}: {c} includes {included}, but does not link "
                                            f"{target} (it links {links})")

    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"layers: ok ({len(components)} components)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
