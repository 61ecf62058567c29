#!/usr/bin/env python3
"""The include-graph check on small made-up trees: it passes a sound one and names each kind of
fault in an unsound one."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_graph  # noqa: E402

# top links mid, which links low PUBLIC (top may include low) and side PRIVATE (top may not).
TARGETS = [
    ('low', 'low', [], []),
    ('side', 'side', [], []),
    ('mid', 'mid', ['low', 'side'], ['low', '$<LINK_ONLY:side>']),
    ('top', 'top', ['mid'], ['mid']),
]
# A header under an internal/ folder, at any depth, is private to its library: its own sources
# include it from any of its folders; a name merely beginning so is no such folder.
SOUND = {
    'low/a.h': [],
    'low/internal/hidden.h': [],
    'low/deep/internal/core.h': [],
    'low/internal_names.h': [],
    'low/a.cpp': ['low/a.h', 'low/internal/hidden.h'],
    'low/deep/d.cpp': ['low/internal/hidden.h', 'low/deep/internal/core.h'],
    'side/s.h': [],
    'mid/m.h': ['low/a.h', 'low/internal_names.h'],
    'mid/m.cpp': ['mid/m.h', 'side/s.h', 'mid/sub/x.h'],
    'mid/sub/x.h': ['mid/m.h'],  # a subfolder and its parent folder are no siblings
    'top/panel/p.cpp': ['mid/m.h', 'low/a.h', 'top/base/b.h'],
    'top/base/b.h': [],
}


def write_tree(root, files):
    src = os.path.join(root, 'src')
    for path, included in files.items():
        os.makedirs(os.path.dirname(os.path.join(src, path)), exist_ok=True)
        with open(os.path.join(src, path), 'w') as f:
            f.writelines(f'#include "{h}"\n' for h in included)
    targets = os.path.join(root, 'targets.tsv')
    with open(targets, 'w') as f:
        for name, folder, links, interface in TARGETS:
            f.write('\t'.join([name, folder, '', '|'.join(links), '|'.join(interface)]) + '\n')
    return src, targets


def faults(files):
    with tempfile.TemporaryDirectory() as root:
        src, targets = write_tree(root, files)
        return include_graph.check(src, include_graph.read_targets(targets))


class IncludeGraph(unittest.TestCase):
    def test_sound_tree_passes(self):
        self.assertEqual(faults(SOUND), [])

    def test_each_fault_is_named(self):
        cases = [
            ('a library includes one above it',
             {'low/a.cpp': ['mid/m.h']}, ['low/a.cpp: includes mid/m.h, but low does not link mid',
                                          'folders include each other in a loop: low, mid']),
            ('a header reached only through a private link',
             {'top/panel/p.cpp': ['side/s.h']}, ['top/panel/p.cpp: includes side/s.h, but top does not link side']),
            ('another library\'s private header',
             {'mid/m.cpp': ['low/internal/hidden.h']},
             ['mid/m.cpp: includes low/internal/hidden.h, which low keeps private']),
            ('another library\'s private header in a subfolder',
             {'top/panel/p.cpp': ['low/deep/internal/core.h']},
             ['top/panel/p.cpp: includes low/deep/internal/core.h, which low keeps private']),
            ('sibling folders include each other',
             {'top/base/b.h': ['top/panel/p.h'], 'top/panel/p.h': []},
             ['folders include each other in a loop: top/base, top/panel']),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                self.assertEqual(faults({**SOUND, **change}), expected)


if __name__ == '__main__':
    unittest.main()
