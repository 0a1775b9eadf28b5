"""Per-file patch sizes for the kernel rows: for each NAME given (a path
relative to both release folders), the bytes of TOOL's patch from the old
version to the new one, or of the new file compressed alone when the old
release lacks it; unchanged files print nothing. One line per file,
"BYTES changed" or "BYTES added", so that parallel runs can share a pipe.

    per_file_delta.py zstd|xdelta3 OLD_DIR NEW_DIR NAME...
"""
import filecmp
import os
import subprocess
import sys

tool, old, new = sys.argv[1:4]
for name in sys.argv[4:]:
    before, after = os.path.join(old, name), os.path.join(new, name)
    added = not os.path.isfile(before)
    if not added and filecmp.cmp(before, after, False):
        continue
    if tool == "zstd":
        command = ["zstd", "-q", "-19", "--long", "-c", after]
        if not added:
            command[4:4] = ["--patch-from=" + before]
    else:
        command = ["xdelta3", "-e", "-9", "-c", after]
        if not added:
            command[4:4] = ["-s", before]
    # (their advice on settings goes nowhere: the row runs them as given)
    size = len(subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout)
    # One write per line: print() may write a line in pieces, which the
    # other runs sharing the output would split.
    os.write(1, f"{size} {'added' if added else 'changed'}\n".encode())
