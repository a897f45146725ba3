"""The links between the README and the pages in docs/: every relative link
or image in README.md and docs/*.md must name a file or folder that exists
in the repository, and every #anchor a heading of the page it points at
(named as GitHub names headings: lower case, punctuation dropped, spaces
as hyphens, -1, -2 ... for repeats). Links with a scheme (https:, mailto:)
are not followed: the check needs no network. What is in code (fenced
blocks and `spans`) is not a link.

Usage: check_links.py <source-dir>      exit 1, naming each broken link
"""

import os
import re
import sys
import urllib.parse

FENCE = re.compile(r"^\s{0,3}(`{3,}|~{3,})")
# Every "](destination)" closes an inline link or image, whatever its text.
INLINE = re.compile(r"\]\(\s*(<[^>\n]*>|[^()\s]+(?:\([^()\s]*\)[^()\s]*)*)(?:\s+(?:\"[^\"]*\"|'[^']*'))?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
HTML = re.compile(r"""<(?:a|img)\b[^>]*?\b(?:href|src)\s*=\s*["']([^"']*)["']""", re.IGNORECASE)
HTML_ID = re.compile(r"""<[a-z]+\b[^>]*?\b(?:id|name)\s*=\s*["']([^"']+)["']""", re.IGNORECASE)
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:|^//")
ATX = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)(?:\s+#+)?\s*$")
SETEXT = re.compile(r"^\s{0,3}(=+|-+)\s*$")


def prose_lines(text, spans=False):
    """The lines of a Markdown text outside fenced code: (number, line),
    with its code spans taken out too unless `spans` (a heading's code is
    part of its name)."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        opened = FENCE.match(line)
        if fence:
            if opened and opened.group(1)[0] == fence[0] and len(opened.group(1)) >= len(fence):
                fence = None
            continue
        if opened:
            fence = opened.group(1)
            continue
        yield number, line if spans else re.sub(r"(`+)(?:(?!\1).)+?\1", "", line)


def slug(heading):
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text
    text = re.sub(r"<[^>]+>", "", text).replace("`", "").replace("*", "")
    text = re.sub(r"[^\w\- ]", "", text.strip().lower())
    return text.replace(" ", "-")


def anchors(text):
    """The anchors a page offers: its headings' slugs and its HTML ids."""
    found, seen = set(), {}
    previous = None
    for _, line in prose_lines(text, spans=True):
        title = None
        atx = ATX.match(line)
        if atx:
            title = atx.group(2)
        elif previous and previous.strip() and SETEXT.match(line) and not previous.lstrip().startswith("|"):
            title = previous.strip()
        if title is not None:
            base = slug(title)
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
        found.update(HTML_ID.findall(line))
        previous = line
    return found


def links(text):
    """The destinations a page links to: (line number, destination)."""
    for number, line in prose_lines(text):
        for pattern in (INLINE, REFERENCE, HTML):
            for match in pattern.finditer(line):
                yield number, match.group(1).strip("<>")


def broken_links(root, pages):
    """Every relative link of the pages (paths under root) that leads
    nowhere, as 'page:line: destination: why'."""
    root = os.path.realpath(root)
    texts, problems = {}, []

    def text_of(path):
        if path not in texts:
            with open(path, encoding="utf-8") as f:
                texts[path] = f.read()
        return texts[path]

    for page in pages:
        source = os.path.join(root, page)
        for number, destination in links(text_of(source)):
            if not destination or SCHEME.match(destination):
                continue
            path, _, fragment = destination.partition("#")
            target = os.path.realpath(os.path.join(os.path.dirname(source), urllib.parse.unquote(path))) \
                if path else source
            where = f"{page}:{number}: {destination}"
            if os.path.commonpath([root, target]) != root:
                problems.append(f"{where}: leads out of the repository")
            elif not os.path.exists(target):
                problems.append(f"{where}: no such file")
            elif fragment:
                if not target.endswith(".md"):
                    problems.append(f"{where}: an anchor in a file that has no headings")
                elif urllib.parse.unquote(fragment).lower() not in anchors(text_of(target)):
                    problems.append(f"{where}: no heading #{fragment} in {os.path.relpath(target, root)}")
    return problems


def pages_of(root):
    docs = os.path.join(root, "docs")
    pages = ["README.md"] if os.path.exists(os.path.join(root, "README.md")) else []
    if os.path.isdir(docs):
        pages += sorted(os.path.join("docs", name) for name in os.listdir(docs) if name.endswith(".md"))
    return pages


def main():
    root = sys.argv[1]
    pages = pages_of(root)
    if "README.md" not in pages:
        print(f"FAILED: no README.md in {root}")
        return 1
    problems = broken_links(root, pages)
    count = sum(1 for page in pages for _ in links(open(os.path.join(root, page), encoding="utf-8").read()))
    print(f"{len(pages)} pages, {count} links: {', '.join(pages)}")
    for problem in problems:
        print("FAILED:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
