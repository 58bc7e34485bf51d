#!/usr/bin/env python3
"""Checks that no result code is written as a bare number.

Every value of the result table (common/include/common/result_codes.h) from
99 up is a result code; returned, compared or switched on, it is spelt by its
name. The small values (0 to 13) mean too many other things to be told apart
here. Test folders are not checked.

Usage: check_result_literals.py ROOT FOLDER..."""
import os
import re
import sys

from source_lines import source_lines

TABLE = 'common/include/common/result_codes.h'
VALUE = re.compile(r'inline constexpr uint16_t \w+ = (\d+);')
COMMENT = re.compile(r'//.*$')


def main():
    root = sys.argv[1]
    with open(os.path.join(root, TABLE), encoding='utf-8') as f:
        values = {int(v) for v in VALUE.findall(f.read()) if int(v) >= 99}
    number = '(' + '|'.join(str(v) for v in sorted(values, reverse=True)) + r')\b'
    uses = re.compile(r'\breturn\s+' + number + r'\s*;|\bcase\s+' + number + r'\s*:|[=!]=\s*' + number +
                      r'|\b' + number + r'\s*[=!]=')
    faults = []
    for folder in sys.argv[2:]:
        for path, line_number, line in source_lines(root, folder):
            if path != TABLE and uses.search(COMMENT.sub('', line)):
                faults.append(f'{path}:{line_number}: {line.strip()}')
    for fault in faults:
        print(fault)
    print(f'{len(faults)} result code(s) written as a bare number')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
