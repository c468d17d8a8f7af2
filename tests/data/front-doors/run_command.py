"""The front doors' table of cases, run through the zolt command.

    run_command.py ZOLT [--library LIBRARY] [--write]

runs the command on every NAME.csv of this folder and compares its output's
zolt column, row by row, with NAME.expected: each value as %.9g of the
float (the bits come back), an empty line for a row without a value; or,
for an expected line "refused: PHRASE", exit status 1 and a message that
contains PHRASE. --write writes the expected files of the cases that are
not refusals from the command's output instead (a refusal's phrase is
written by hand). Exits 1 naming every case that differs.
"""

import argparse
import csv
import io
import math
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def cases():
    return sorted(name[:-4] for name in os.listdir(HERE) if name.endswith(".csv"))


def as_float32_text(cell):
    """A value the command wrote, as %.9g of the float32 it reads back as."""
    if cell == "":
        return ""
    value = struct.unpack("<f", struct.pack("<f", float(cell)))[0]
    return "nan" if math.isnan(value) else "%.9g" % value


def run(command, name):
    """(exit status, the zolt column as expected lines, standard error)."""
    result = subprocess.run(command + [os.path.join(HERE, name + ".csv")], capture_output=True)
    if result.returncode != 0:
        return result.returncode, None, result.stderr.decode("utf-8", "replace")
    rows = list(csv.reader(io.StringIO(result.stdout.decode("utf-8"))))
    column = rows[0].index("zolt")
    return 0, [as_float32_text(row[column] if column < len(row) else "") for row in rows[1:]], ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zolt")
    parser.add_argument("--library")
    parser.add_argument("--write", action="store_true")
    args = parser.parse_args()
    command = [args.zolt] + (["--library", args.library] if args.library else [])
    failures = []
    for name in cases():
        path = os.path.join(HERE, name + ".expected")
        expected = open(path).read().split("\n")[:-1] if os.path.exists(path) else None
        status, values, message = run(command, name)
        refusal = expected is not None and len(expected) == 1 and expected[0].startswith("refused: ")
        if args.write and not refusal:
            if status != 0:
                failures.append(f"{name}: refused ({message.strip()}); write its expected file by hand")
                continue
            with open(path, "w") as f:
                f.write("".join(line + "\n" for line in values))
            continue
        if expected is None:
            failures.append(f"{name}: no {name}.expected")
        elif refusal:
            phrase = expected[0][len("refused: "):]
            if status != 1 or phrase not in message:
                failures.append(f"{name}: expected exit status 1 and '{phrase}', got {status}: {message.strip()}")
        elif status != 0:
            failures.append(f"{name}: refused with status {status}: {message.strip()}")
        elif values != expected:
            rows = [i for i in range(max(len(values), len(expected)))
                    if i >= len(values) or i >= len(expected) or values[i] != expected[i]]
            failures.append(f"{name}: {len(rows)} rows differ, the first data row {rows[0] + 1}: "
                            f"{values[rows[0]] if rows[0] < len(values) else None!r} for "
                            f"{expected[rows[0]] if rows[0] < len(expected) else None!r}")
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"{len(cases()) - len(failures)} of {len(cases())} cases " + ("written or kept" if args.write else "as expected"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
