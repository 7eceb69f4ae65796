#!/usr/bin/env python3
"""Checks that every #include points down the layers of the source tree.

Each folder below may include itself and the folders it names (and, through
them, everything they may include). A file belongs to the longest folder of
the table that holds it; its tests/ and fuzz/ belong to it too and may also
use samples/ (test material). Includes without a folder ("Foo.moc") are the
file's own folder's business and are not checked.

Usage: check-layers.py [ROOT]   (ROOT defaults to the repository)
Prints every include that points up or sideways and exits 1 when there is
any; the same table stands in the README's folder table.
"""

import os
import re
import sys

# folder: the folders directly below it that it may include.
LAYERS = {
    "platform": [],
    "image": ["platform"],
    "tasks": ["image"],
    "samples": ["image"],
    "common": ["tasks"],
    "common/ui": ["common"],
    "thumbs": ["common"],
    "thumbs/ui": ["thumbs", "common/ui"],
    "editor/app/settings": ["common"],
    "editor/app/dialogs": ["editor/app/settings"],
    "editor/app/document": ["editor/app/dialogs"],
    "editor/app/commands": ["editor/app/document"],
    "editor/app/views": ["editor/app/commands"],
    "editor/app/program": ["editor/app/views"],
    "editor/ui/dialogs": ["editor/app/program", "thumbs/ui"],
    # The task windows of the processing panel (histogram, curves, previews,
    # white balance): shown by the panel, never calling back into it.
    "editor/ui/tasks": ["editor/ui/dialogs"],
    # The editing frame's windows work as one layer: the frame owns its views
    # and panel, and they call back into it.
    "editor/ui/frames": ["editor/ui/tasks", "editor/ui/views", "editor/ui/panel", "editor/ui/presets"],
    "editor/ui/views": ["editor/ui/tasks", "editor/ui/frames", "editor/ui/panel", "editor/ui/presets"],
    "editor/ui/panel": ["editor/ui/tasks", "editor/ui/frames", "editor/ui/views", "editor/ui/presets"],
    "editor/ui/presets": ["editor/ui/tasks", "editor/ui/frames", "editor/ui/views", "editor/ui/panel"],
    "editor": ["editor/ui/frames"],
    # The browser: its plain logic over the thumbnail library, its windows
    # over that logic and the shared windows, and the program.
    "browser/app": ["thumbs"],
    "browser/ui": ["browser/app", "thumbs/ui", "common/ui"],
    "browser": ["browser/ui"],
    "bench": ["editor", "browser", "samples"],
    "scripts": ["editor", "samples"],
}

# Subfolders that belong to the folder above them.
OWNED = ("tests", "fuzz")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def closure():
    """Every folder's full set of folders it may include."""
    allowed = {}

    def visit(folder, seen):
        for below in LAYERS[folder]:
            if below not in seen:
                seen.add(below)
                visit(below, seen)
        return seen

    for folder in LAYERS:
        allowed[folder] = visit(folder, {folder})
    return allowed


def folder_of(path):
    """The table's folder that holds path (longest match), or None."""
    parts = path.split("/")
    for n in range(len(parts) - 1, 0, -1):
        candidate = "/".join(parts[:n])
        if candidate in LAYERS:
            return candidate
    return None


def owner_of(path):
    """The folder a source file belongs to, with tests/ and fuzz/ folded in."""
    parts = path.split("/")
    for i, part in enumerate(parts[:-1]):
        if part in OWNED:
            return folder_of("/".join(parts[:i]) + "/x"), True
    return folder_of(path), False


def check(root):
    allowed = closure()
    problems = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        if rel_dir == ".":
            dirnames[:] = [d for d in dirnames if not d.startswith(".") and d != "build"]
        for name in filenames:
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            rel = os.path.normpath(os.path.join(rel_dir, name))
            owner, is_test = owner_of(rel)
            if owner is None:
                continue
            with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or "/" not in m.group(1):
                        continue
                    target = folder_of(m.group(1))
                    if target is None or target in allowed[owner]:
                        continue
                    if is_test and target == "samples":
                        continue
                    problems.append(f"{rel}:{number}: {owner} may not include {m.group(1)} ({target})")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(os.path.abspath(root))
    for p in problems:
        print(p)
    if problems:
        print(f"check-layers: {len(problems)} include(s) point up or sideways")
        return 1
    print("check-layers: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
