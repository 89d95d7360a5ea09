#!/usr/bin/env python3
"""Counts the include circles of a source tree that cross folders.

A unit is a header and its source file (app/shell/mainfrm.h and .cpp are the
unit shell/mainfrm). Unit A reaches unit B when a file of A includes the
header of B. A circle is a set of units that all reach each other (a strongly
connected component of more than one unit); it crosses folders when its
units are in more than one folder. Such a circle is what keeps a folder from
being understood, built or tested without the folders above it.

    scripts/include-circles.py            app/ (the default)
    scripts/include-circles.py engine     another tree
    scripts/include-circles.py -v app     also lists each circle's units
    scripts/include-circles.py --top app  leaves out the includes of the
                                          files that assemble the program's
                                          application object (which
                                          scripts/check-layers.sh ranks above
                                          every folder): the circles left do
                                          not pass through it

Prints one line per crossing circle (its size and the folders it touches)
and a last line "crossing circles: N"; always exits 0.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z0-9_]+/[^"]+)"')


def units(root):
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            stem, ext = os.path.splitext(name)
            if ext not in ('.h', '.cpp'):
                continue
            rel = os.path.relpath(os.path.join(folder, stem), root)
            if os.sep not in rel:
                continue  # a file beside the folders, such as main.cpp
            found.setdefault(rel, []).append(os.path.join(folder, name))
    return found


# The files that assemble the application object; see scripts/check-layers.sh.
TOP = {'app/shell/kivrelapp.cpp', 'app/shell/kivrelmain.cpp'}


def edges(root, found, skip):
    graph = {u: set() for u in found}
    for unit, paths in found.items():
        for path in paths:
            if os.path.normpath(path) in skip:
                continue
            with open(path, encoding='utf-8', errors='replace') as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = os.path.splitext(m.group(1))[0]
                    if target in graph and target != unit:
                        graph[unit].add(target)
    return graph


def components(graph):
    # Tarjan's algorithm, iterative so that a deep tree cannot overflow.
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph[nxt]))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    comp.append(w)
                    if w == node:
                        break
                out.append(sorted(comp))
    return out


def main(argv):
    verbose = '-v' in argv
    skip = TOP if '--top' in argv else set()
    args = [a for a in argv if a not in ('-v', '--top')]
    root = args[0] if args else 'app'
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    graph = edges(root, units(root), skip)
    crossing = []
    for comp in components(graph):
        folders = sorted({u.split(os.sep)[0] for u in comp})
        if len(comp) > 1 and len(folders) > 1:
            crossing.append((comp, folders))
    crossing.sort(key=lambda c: (-len(c[0]), c[0]))
    for comp, folders in crossing:
        print(f'{len(comp)} units in {", ".join(folders)}')
        if verbose:
            for u in comp:
                print(f'  {u}')
    print(f'crossing circles: {len(crossing)}')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
