"""The lines of the C++ sources under some folders of the tree, for the
checks of this folder: (path relative to the root, line number, line)."""
import os


def source_lines(root, folder, skip_folders=('tests',)):
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
        dirnames[:] = [d for d in dirnames if d not in skip_folders]
        for name in sorted(filenames):
            if not name.endswith(('.h', '.cpp')):
                continue
            path = os.path.relpath(os.path.join(dirpath, name), root)
            with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    yield path, number, line
