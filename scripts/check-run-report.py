#!/usr/bin/python3
"""Checks run reports of TZN_RMQ417 (--report FILE) against docs/run-report.schema.json.

Usage: scripts/check-run-report.py REPORT.json...
Exit code 0 when every report is valid; 1 when one is not (each error on standard error);
2 on wrong usage. Needs Debian's python3-jsonschema (scripts/install-deps.sh installs it).
"""
import json
import pathlib
import sys

import jsonschema

SCHEMA = pathlib.Path(__file__).resolve().parent.parent / "docs" / "run-report.schema.json"


def main(paths):
    if not paths:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    schema = json.loads(SCHEMA.read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    valid = True
    for path in paths:
        try:
            report = json.loads(pathlib.Path(path).read_text(encoding="utf-8"))
        except (OSError, ValueError) as error:
            print(f"{path}: not a JSON document: {error}", file=sys.stderr)
            valid = False
            continue
        for error in validator.iter_errors(report):
            where = "/".join(str(part) for part in error.absolute_path) or "(document)"
            print(f"{path}: {where}: {error.message}", file=sys.stderr)
            valid = False
    return 0 if valid else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
