#!/usr/bin/env python3
"""Checks the include graph of src/.

Each file under src/ belongs to a target: the one whose sources list it, else the library of its
folder. A file may include "<folder>/..." of another library only when its target links that
library directly, or through a chain of PUBLIC links, and only a header that the library exports:
a header under a folder named internal/, at any depth, is private to its library, as the build's
include roots keep it (sorvanix_include_roots). Among the folders of one level (the libraries
under src/, the subfolders of one library, and so on down), no folder reaches itself again
through includes: a folder stands for every file below it.

Exit status 0 when the graph is sound; otherwise each fault on its own line and status 1.
"""
import argparse
import os
import re
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LINK_ONLY = re.compile(r'^\$<LINK_ONLY:(.+)>$')


def read_targets(path):
    """name -> (folder, sources, links, interface links); link-only entries are dropped from
    the interface, since they give the linking target no headers."""
    targets = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            if not line.strip():
                continue
            name, folder, sources, links, interface = (line.rstrip('\n').split('\t') + [''] * 5)[:5]
            split = lambda s: [x for x in s.split('|') if x]
            targets[name] = (folder, split(sources), split(links),
                             [x for x in split(interface) if not LINK_ONLY.match(x)])
    return targets


def visible_libraries(targets):
    """name -> the targets whose public headers it may include."""
    def exported(name, seen):
        for dep in targets[name][3]:
            if dep in targets and dep not in seen:
                seen.add(dep)
                exported(dep, seen)
        return seen

    visible = {}
    for name, (_, _, links, _) in targets.items():
        seen = {name}
        for dep in links:
            if dep in targets and dep not in seen:
                seen.add(dep)
                exported(dep, seen)
        visible[name] = seen
    return visible


def is_private(header):
    """Whether an included path names a header under an internal/ folder."""
    return 'internal' in header.split('/')[1:-1]


def scan(src):
    """relative path -> included paths, for every .h/.cpp under src."""
    includes = {}
    for root, _, files in os.walk(src):
        for name in files:
            if name.endswith(('.h', '.cpp')):
                path = os.path.join(root, name)
                with open(path, encoding='utf-8', errors='replace') as f:
                    includes[os.path.relpath(path, src)] = INCLUDE.findall(f.read())
    return includes


def cycles(edges):
    """Strongly connected components of more than one node (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


def folder_loops(includes):
    """Loops among sibling folders, each folder standing for everything below it."""
    edges = defaultdict(set)
    for path, included in includes.items():
        source_dirs = path.split('/')[:-1]
        for target in included:
            target_dirs = target.split('/')[:-1]
            common = 0
            while (common < len(source_dirs) and common < len(target_dirs)
                   and source_dirs[common] == target_dirs[common]):
                common += 1
            # Siblings part at the first differing folder; a file in a parent folder is no sibling.
            if common < len(source_dirs) and common < len(target_dirs):
                parent = '/'.join(source_dirs[:common])
                edges[(parent, source_dirs[common])].add((parent, target_dirs[common]))
    return [['/'.join(p for p in node if p) for node in loop] for loop in cycles(edges)]


def check(src, targets):
    faults = []
    includes = scan(src)
    visible = visible_libraries(targets)
    by_source = {}
    by_folder = {}
    for name, (folder, sources, _, _) in targets.items():
        by_folder.setdefault(folder, name)
        for source in sources:
            by_source[os.path.relpath(source, src)] = name
    for path, included in sorted(includes.items()):
        folder = path.split('/')[0]
        owner = by_source.get(path, by_folder.get(folder))
        if owner is None:
            faults.append(f'{path}: no target owns this folder')
            continue
        for header in included:
            library_folder = header.split('/')[0]
            library = by_folder.get(library_folder)
            if library is None or library_folder == folder:
                continue
            if library not in visible[owner]:
                faults.append(f'{path}: includes {header}, but {owner} does not link {library}')
            elif is_private(header):
                faults.append(f'{path}: includes {header}, which {library} keeps private')
    for loop in folder_loops(includes):
        faults.append('folders include each other in a loop: ' + ', '.join(loop))
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--src', required=True)
    parser.add_argument('--targets', required=True)
    args = parser.parse_args()
    faults = check(args.src, read_targets(args.targets))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
