#!/usr/bin/env python3
"""The manual page and the command-line page name every option and exit code that TZN_RMQ417's
--help prints, and no option that the program does not have; the manual page's synopsis names the
first spelling of every option.

Usage: options_test.py PROGRAM MANUAL_PAGE COMMAND_LINE_PAGE

The names come from the help's layout only as far as this: an entry starts at the smallest
indentation of its list (wrapped meanings sit deeper), options before the exit codes' heading,
codes after it."""
import re
import subprocess
import sys
from pathlib import Path

# Words the pages name on purpose that are no options: a typo that shows the error message, the
# placeholder of an unknown option, and kill's arguments.
NOT_OPTIONS = {"--reprot", "--word", "-term", "-pgid"}

OPTION_WORD = re.compile(r"(?<![\w-])--?[A-Za-z][\w-]*")
NUMBER = re.compile(r"(?<![\w-])-?\d+(?![\w.])")


def entry_lines(lines):
    indented = [line for line in lines if line.strip() and line[0] == " "]
    if not indented:
        return []
    indent = min(len(line) - len(line.lstrip()) for line in indented)
    return [line.strip() for line in indented if len(line) - len(line.lstrip()) == indent]


def help_names(program):
    text = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60, check=True).stdout
    lines = text.splitlines()
    heading = next(i for i, line in enumerate(lines) if re.match(r"exit codes", line, re.I))
    options, firsts = [], []
    for entry in entry_lines(lines[:heading]):
        match = re.match(r"(-[\w-]+(?:,\s*-[\w-]+)*)", entry)
        if match:
            spellings = re.split(r",\s*", match.group(1))
            options.extend(spellings)
            firsts.append(spellings[0])
    codes_block = []
    for line in lines[heading + 1:]:
        if not line.strip():
            break
        codes_block.append(line)
    codes = [int(entry.split()[0]) for entry in entry_lines(codes_block)]
    return options, firsts, codes


def manual_text(path):
    text = path.read_text(encoding="utf-8")
    return re.sub(r"\\f[BIRP]|\\&", "", text).replace("\\-", "-")


def section(text, start, end):
    match = re.search(start + r"(.*?)(?=" + end + r"|\Z)", text, re.S | re.M)
    return match.group(1) if match else ""


def faults_of(name, text, exit_section, options, codes):
    faults = []
    words = set(OPTION_WORD.findall(text))
    for option in options:
        if option not in words:
            faults.append(f"{name}: {option} is not named")
    known = {option.lower() for option in options} | NOT_OPTIONS
    for word in sorted(words):
        if word.lower() not in known:
            faults.append(f"{name}: {word} is no option of the program")
    numbers = set(NUMBER.findall(exit_section))
    for code in codes:
        if str(code) not in numbers and str(code & 0xFF) not in numbers:
            faults.append(f"{name}: exit code {code} is not in its exit codes")
    return faults


def main():
    program, manual_path, page_path = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    options, firsts, codes = help_names(program)
    if "--help" not in options or 0 not in codes:
        print(f"the option list of --help was not understood: {options} {codes}", file=sys.stderr)
        return 1
    manual = manual_text(manual_path)
    page = page_path.read_text(encoding="utf-8")
    faults = faults_of(manual_path.name, manual, section(manual, r"^\.SH EXIT STATUS$", r"^\.SH "), options, codes)
    faults += faults_of(page_path.name, page, section(page, r"^#+ Exit codes$", r"^#+ "), options, codes)
    synopsis = set(OPTION_WORD.findall(section(manual, r"^\.SH SYNOPSIS$", r"^\.SH ")))
    faults += [f"{manual_path.name}: its synopsis lacks {first}" for first in firsts if first not in synopsis]
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
