#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The table "What the kit catches" of docs/format.md: conformance/run.sh against every mutant
of the reference coder (tests/conformance_mutant.cpp, one slip each), from a build's binaries.

  scripts/mutant_table.py [BUILD_DIR]            prints the table (BUILD_DIR default: build)
  scripts/mutant_table.py [BUILD_DIR] --update   writes it into docs/format.md, between the
                                                 markers `<!-- mutants begin -->` and `end`

The slips and what each gets wrong come from the `slip` enumeration of support/reference_coder.hpp
(its comments) and the one slip of the command's own in tests/conformance_mutant.cpp. A row: the
checks failed, the vectors with a failed check, and the three smallest of those (input and stream
bytes together), where to start looking.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMMAND_SLIPS = [("counters_reset_per_mib", "the counters start afresh at every 1 MiB of input "
                  "(the format never resets them)")]


def slips():
    with open(os.path.join(ROOT, "support", "reference_coder.hpp"), encoding="utf-8") as f:
        text = f.read()
    body = text[text.index("enum class slip {"):text.index("};", text.index("enum class slip {"))]
    found = re.findall(r"^\s+(\w+),\s+// (.*)$", body, re.M)
    return [(name, what) for name, what in found if name != "none"] + COMMAND_SLIPS


def manifest():
    sizes, order = {}, []
    with open(os.path.join(ROOT, "conformance", "MANIFEST"), encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                fields = line.split()
                sizes[fields[0]] = int(fields[3]) + int(fields[5])
                order.append(fields[0])
    return sizes, order


def table(build):
    sizes, order = manifest()
    checks = sum(2 if line.split()[1] == "encoded" else 1 for line in open(
        os.path.join(ROOT, "conformance", "MANIFEST"), encoding="utf-8")
        if line.strip() and not line.startswith("#"))
    rows = ["| slip | what is wrong | checks failed | vectors | smallest vectors that catch it |",
            "|---|---|---|---|---|"]
    for name, what in slips():
        command = os.path.join(build, "tests", f"morlen_conformance_mutant_{name}")
        result = subprocess.run([os.path.join(ROOT, "conformance", "run.sh"), command],
                                stdout=subprocess.PIPE, text=True, check=False)
        failed = [line.split()[1].rstrip(":") for line in result.stdout.splitlines()
                  if line.startswith("FAIL ")]
        if result.returncode != 1 or not failed:
            sys.exit(f"mutant_table: the kit did not reject {name}:\n{result.stdout}")
        vectors = sorted(set(failed), key=lambda v: (sizes[v], order.index(v)))
        what = what.replace("|", "\\|")
        rows.append(f"| `{name}` | {what} | {len(failed)} | {len(vectors)} | "
                    f"{', '.join(vectors[:3])} |")
    return checks, "\n".join(rows)


def main():
    arguments = [a for a in sys.argv[1:] if a != "--update"]
    if len(arguments) > 1:
        sys.exit(__doc__)
    build = os.path.abspath(arguments[0] if arguments else os.path.join(ROOT, "build"))
    checks, rows = table(build)
    if "--update" not in sys.argv:
        print(f"({checks} checks)\n{rows}")
        return
    path = os.path.join(ROOT, "docs", "format.md")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    begin, end = "<!-- mutants begin -->\n", "<!-- mutants end -->"
    text = text[:text.index(begin) + len(begin)] + rows + "\n" + text[text.index(end):]
    text = re.sub(r"failed checks out of \d+", f"failed checks out of {checks}", text)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
