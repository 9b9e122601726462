#!/usr/bin/env python3
"""Every relative link and #anchor in README.md, CONTRIBUTING.md and docs/*.md resolves, and every
docs/*.md can be reached from README.md by following links."""
import re
import sys
import unicodedata
from pathlib import Path

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def prose_lines(text):
    """The lines outside fenced code blocks, with inline code taken out."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def github_slug(heading):
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading).lower()
    kept = "".join(c for c in text
                   if c in " -_" or unicodedata.category(c)[0] in "LN")
    return kept.replace(" ", "-")


def anchors(path):
    seen = {}
    for _, line in prose_lines(path.read_text(encoding="utf-8")):
        match = HEADING.match(line)
        if not match:
            continue
        slug = github_slug(match.group(2))
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        yield slug if count == 0 else f"{slug}-{count}"


def links(path):
    for number, line in prose_lines(path.read_text(encoding="utf-8")):
        for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
            if not re.match(r"^[a-z][a-z0-9+.-]*:", target):
                yield number, target


def check(root):
    pages = [root / "README.md", root / "CONTRIBUTING.md", *sorted((root / "docs").glob("*.md"))]
    faults = []
    edges = {page: set() for page in pages}
    for page in pages:
        for number, target in links(page):
            where = f"{page.relative_to(root)}:{number}: {target}"
            file_part, _, anchor = target.partition("#")
            linked = (page.parent / file_part).resolve() if file_part else page
            if not linked.exists():
                faults.append(f"{where}: no such file")
                continue
            if linked.suffix == ".md":
                edges[page].add(linked)
                if anchor and anchor not in set(anchors(linked)):
                    faults.append(f"{where}: no heading gives #{anchor}")
            elif anchor:
                faults.append(f"{where}: an anchor into a file that is not Markdown")
    reached, todo = set(), [root / "README.md"]
    while todo:
        page = todo.pop()
        if page not in reached:
            reached.add(page)
            todo.extend(edges.get(page, ()))
    for page in pages[2:]:
        if page.resolve() not in {p.resolve() for p in reached}:
            faults.append(f"{page.relative_to(root)}: not reachable from README.md")
    return faults


def main():
    faults = check(Path(sys.argv[1]).resolve())
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
