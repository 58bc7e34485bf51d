#!/usr/bin/env python3
"""Checks that no source file includes a header of a layer above its own.

The layers are given bottom up on the command line as folder paths relative
to the source root; a folder of one argument may hold several folders joined
by '+', which share a level. Files outside every listed folder are not
checked (tests, tools, fuzz harnesses and benchmarks may use any layer)."""
import re
import sys

from source_lines import source_lines

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main():
    root = sys.argv[1]
    levels = [level.split('+') for level in sys.argv[2:]]
    level_of = {}
    for index, folders in enumerate(levels):
        for folder in folders:
            level_of[folder.rstrip('/')] = index

    def level(path):
        best = None
        for folder, index in level_of.items():
            if path == folder or path.startswith(folder + '/'):
                if best is None or len(folder) > len(best[0]):
                    best = (folder, index)
        return best

    faults = []
    for folder in level_of:
        for path, number, line in source_lines(root, folder, ('tests', 'standalone')):
            m = INCLUDE.match(line)
            if not m:
                continue
            own = level(path)
            target = m.group(1)
            if target.startswith('common/') and not target.startswith('common/include'):
                target = 'common/include/' + target
            other = level(target)
            if other is not None and own is not None and other[1] > own[1]:
                faults.append(f'{path}:{number}: includes "{m.group(1)}" of {other[0]}, '
                              f'a layer above {own[0]}')
    for fault in faults:
        print(fault)
    print(f'{len(faults)} include(s) against the layer order')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
