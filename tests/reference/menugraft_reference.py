"""Plain-Python reference of Menugraft's three insertion functions and two block removal functions.

Written to be obviously right rather than fast: text-mode files through the built-in open with no
encoding named, read whole with readlines and rewritten whole with one writelines call. The rewrite
of a regular file with one link goes through a temporary file in the same folder that then replaces
the file, so a failed write leaves the old content and no temporary file behind; anything else is
rewritten in place. The content written is the same either way.
"""

import os
import stat
import tempfile


def plain_rewrite(file_path, new_lines):
    with open(file_path, "w") as file:
        file.writelines(new_lines)


def rewrite(file_path, new_lines):
    # A file that cannot be opened for writing fails as a plain rewrite would, before anything changes.
    open(file_path, "a").close()
    # A symbolic link stays a link: its target is the file that gets replaced.
    target = os.path.realpath(file_path)
    status = os.stat(target)
    # Only a regular file with one link stays the same file when another one is renamed over it.
    if not stat.S_ISREG(status.st_mode) or status.st_nlink != 1:
        plain_rewrite(file_path, new_lines)
        return
    try:
        handle, temporary = tempfile.mkstemp(dir=os.path.dirname(target))
    except PermissionError:
        plain_rewrite(file_path, new_lines)
        return
    try:
        with open(handle, "w") as file:
            file.writelines(new_lines)
        os.chmod(temporary, stat.S_IMODE(status.st_mode))
        os.replace(temporary, target)
    except BaseException:
        os.remove(temporary)
        raise


# What each form does at the anchor line, before the text goes in.


def join_anchor_line(lines, i, new_lines):
    if lines[i].endswith("\n"):
        new_lines[-1] = lines[i].rstrip("\n")


def copy_one_line(lines, i, new_lines):
    if i + 1 < len(lines):
        new_lines.append(lines[i + 1])


def copy_three_lines(lines, i, new_lines):
    if i + 3 < len(lines):
        new_lines.append(lines[i + 1])
        new_lines.append(lines[i + 2])
        new_lines.append(lines[i + 3])


def insert(step_at_anchor, file_path, code_to_add, target_line):
    try:
        with open(file_path, "r") as file:
            lines = file.readlines()
        new_lines = []
        found = False
        for i, line in enumerate(lines):
            new_lines.append(line)
            if target_line in line and not found:
                step_at_anchor(lines, i, new_lines)
                new_lines.append(code_to_add)
                found = True
        if not found:
            print(f"Target line '{target_line}' not found in file. Code not added.")
            return
        rewrite(file_path, new_lines)
    except Exception as e:
        print(f"An error occurred: {e}")


def add_code_after_line(file_path, code_to_add, target_line):
    insert(join_anchor_line, file_path, code_to_add, target_line)


def add_code_after_two_lines(file_path, code_to_add, target_line):
    insert(copy_one_line, file_path, code_to_add, target_line)


def add_code_after_three_lines(file_path, code_to_add, target_line):
    insert(copy_three_lines, file_path, code_to_add, target_line)


def delete_blocks(name, opening, closing, file_path, start_markers):
    # One string is a collection of its characters, each of which would start a block: refused first.
    if isinstance(start_markers, (str, bytes, bytearray)):
        raise TypeError(f"{name}() start_markers must be a collection of strings, not {type(start_markers).__name__}")
    with open(file_path, "r") as file:
        lines = file.readlines()
    new_lines = []
    in_block = False
    balance = 0
    for line in lines:
        # any() stops at the first marker that occurs, so later markers are not looked at.
        if any(marker in line for marker in start_markers):
            in_block = True
            balance = 0
        if in_block:
            balance += line.count(opening) - line.count(closing)
            if balance <= 0:
                in_block = False
        else:
            new_lines.append(line)
    rewrite(file_path, new_lines)


def delete_blocks_from_html_file(file_path, start_markers):
    delete_blocks("delete_blocks_from_html_file", "<div", "</div>", file_path, start_markers)


def delete_blocks_from_js_file(file_path, start_markers):
    delete_blocks("delete_blocks_from_js_file", "{", "}", file_path, start_markers)
