#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Every relative link and anchor in README.md and docs/*.md leads somewhere.

The documentation is split by reader, and its files point into each other by
heading: a heading renamed, or a section moved to another file, would leave
a link that a reader follows to the top of a page, or to nothing. A link's
file must exist, and its #anchor must be one of the target's headings as the
repository host forms them: the heading's text without its Markdown, in
lower case, every character but letters, digits, spaces, '-' and '_'
dropped, each space a '-', and a heading that repeats an earlier one's
anchor numbered -1, -2, ... Links with a scheme (https:, mailto:) are left
alone, and so is whatever stands in code (fenced blocks, `spans`) or in an
HTML comment.

  check_doc_links.py --source-dir DIR   the project's README.md and docs/*.md
  check_doc_links.py --self-test        the checker against its own cases

Exit status: 0 when every link resolves (or every case holds), 1 when one
does not.
"""

import argparse
import os
import re
import sys
import tempfile

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
HEADING = re.compile(r"^ {0,3}(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$")
COMMENT = re.compile(r"<!--.*?-->", re.S)
# A code span may run over a line break, never over a blank line.
CODE_SPAN = re.compile(r"(`+)(?:(?!\1)(?!\n[ \t]*\n)[^`]|(?!\1)`+)+?\1")
# [text](target) or ![alt](target), the target up to a space (a title may
# follow) or the closing parenthesis.
LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:|^//")


def prose(text):
    """The text with comments and fenced code blanked out, line breaks kept."""
    text = COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), text)
    kept, fence = [], None
    for line in text.split("\n"):
        opened = FENCE.match(line)
        if fence:
            if opened and opened.group(1)[0] == fence[0] and len(opened.group(1)) >= len(fence):
                fence = None
            kept.append("")
        elif opened:
            fence = opened.group(1)
            kept.append("")
        else:
            kept.append(line)
    return "\n".join(kept)


def plain_heading(text):
    """A heading's text as it reads: code spans, links and emphasis undone."""
    # A code span's text is taken as it stands: held aside while emphasis,
    # links and tags are undone around it.
    spans = []
    text = re.sub(r"`+([^`]*)`+", lambda m: spans.append(m.group(1)) or "\0%d\0" % (len(spans) - 1), text)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"<[^>]+>", "", text)
    # Emphasis marks around words; an underscore inside a name stays.
    text = re.sub(r"(?<![^\W_])[*_]+|[*_]+(?![^\W_])", "", text)
    text = re.sub(r"\0(\d+)\0", lambda m: spans[int(m.group(1))], text)
    return text.strip()


def anchor_of(heading):
    """The anchor the host gives a heading, before duplicates are numbered."""
    text = plain_heading(heading).lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors(text):
    found, seen = set(), {}
    for line in prose(text).split("\n"):
        heading = HEADING.match(line)
        if not heading:
            continue
        anchor = anchor_of(heading.group(2))
        if anchor in seen:
            seen[anchor] += 1
            anchor = "%s-%d" % (anchor, seen[anchor])
        else:
            seen[anchor] = 0
        found.add(anchor)
    return found


def links(text):
    """(line number, target) of each link, its text free to run over lines."""
    text = CODE_SPAN.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), prose(text))
    for match in LINK.finditer(text):
        yield text.count("\n", 0, match.start(1)) + 1, match.group(1)


def broken_links(path, read=None):
    """Each link of the Markdown file `path` that resolves to nothing, as 'path:line: why'."""
    read = read or (lambda p: open(p, encoding="utf-8").read())
    text = read(path)
    problems, cache = [], {}
    for number, target in links(text):
        if not target or SCHEME.match(target):
            continue
        file_part, _, anchor = target.partition("#")
        where = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
        said = "%s:%d: (%s)" % (path, number, target)
        if not os.path.exists(where):
            problems.append("%s: no file %s" % (said, where))
            continue
        if not anchor:
            continue
        if not where.endswith(".md") or os.path.isdir(where):
            problems.append("%s: #%s names a heading, but %s is no Markdown file" % (said, anchor, where))
            continue
        if where not in cache:
            cache[where] = anchors(read(where))
        if anchor not in cache[where]:
            problems.append("%s: %s has no heading whose anchor is #%s" % (said, where, anchor))
    return problems


def documentation(source_dir):
    files = [os.path.join(source_dir, "README.md")]
    docs = os.path.join(source_dir, "docs")
    if os.path.isdir(docs):
        files += sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    return files


# (what, the Markdown of fixture/docs/case.md, the fault named, or None when
# every link resolves). The fixture also holds README.md, docs/other.md with
# the headings below, and LICENSE.
OTHER = """# Other
## The release folder
## Reading `make run`'s report
## What it proves, and what it cannot
## HIDPROBE_DEBUG_PORT and *emphasis*
## Figures
## Figures
```
## In a code block
```
"""
CASES = [
    ("a file beside", "[x](other.md)", None),
    ("a file above", "[x](../README.md) [y](../LICENSE)", None),
    ("a folder", "[x](../docs)", None),
    ("a heading of another file", "[x](other.md#the-release-folder)", None),
    ("code and an apostrophe dropped", "[x](other.md#reading-make-runs-report)", None),
    ("a comma dropped", "[x](other.md#what-it-proves-and-what-it-cannot)", None),
    ("an underscore kept, emphasis undone", "[x](other.md#hidprobe_debug_port-and-emphasis)", None),
    ("a repeated heading numbered", "[x](other.md#figures) [y](other.md#figures-1)", None),
    ("a heading of its own file", "## Local heading\n[x](#local-heading)", None),
    ("a link in a code block", "```sh\n[x](missing.md)\n```", None),
    ("a link in a code span", "`[x](missing.md)`", None),
    ("a link in a comment", "<!-- [x](missing.md) -->", None),
    ("a link with a scheme", "[x](https://example.org/missing.md#nowhere)", None),
    ("a missing file", "text\n[x](missing.md)", "case.md:2: (missing.md): no file"),
    ("a missing file above", "[x](../docs/gone/other.md)", "no file"),
    ("a missing anchor", "[x](other.md#the-release-folders)", "has no heading whose anchor is #the-release-folders"),
    ("an anchor kept with its punctuation", "[x](other.md#reading-make-run's-report)", "has no heading"),
    ("an anchor in upper case", "[x](other.md#The-release-folder)", "has no heading"),
    ("a heading that stands in code", "[x](other.md#in-a-code-block)", "has no heading"),
    ("a repeated heading numbered past its count", "[x](other.md#figures-2)", "has no heading"),
    ("a missing anchor of its own file", "## Local heading\n[x](#local)", "has no heading whose anchor is #local"),
    ("an anchor into a file that is not Markdown", "[x](../LICENSE#terms)", "is no Markdown file"),
    ("the second link of a line", "[x](other.md) and [y](absent.md)", "(absent.md): no file"),
    ("a link whose text runs over lines", "[the release\nfolder](other.md#the-release-folder)", None),
    ("a missing anchor in a link over lines", "one\n[the release\nfolders](other.md#folders)",
     "case.md:3: (other.md#folders)"),
    ("a code span over a line break", "`[x](missing.md)\nstill code`", None),
    ("a link after a lone backtick's paragraph", "a lone ` here\n\n[x](missing.md) `", "no file"),
]


def self_test():
    failed = 0
    with tempfile.TemporaryDirectory() as top:
        os.makedirs(os.path.join(top, "docs"))
        for name, text in (("README.md", "# Readme\n"), ("LICENSE", "licence\n"),
                           (os.path.join("docs", "other.md"), OTHER)):
            with open(os.path.join(top, name), "w", encoding="utf-8") as out:
                out.write(text)
        case_path = os.path.join(top, "docs", "case.md")
        for what, text, fault in CASES:
            with open(case_path, "w", encoding="utf-8") as out:
                out.write(text + "\n")
            problems = broken_links(case_path)
            if fault is None:
                ok = not problems
            else:
                ok = len(problems) == 1 and fault in problems[0]
            failed += not ok
            print("%-4s %s%s" % ("ok" if ok else "FAIL", what,
                                 "" if ok else ": expected %s, found %s" % (fault or "no fault", problems or "none")))
    print("%d of %d cases hold" % (len(CASES) - failed, len(CASES)))
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source-dir", help="the project, whose README.md and docs/*.md are checked")
    parser.add_argument("--self-test", action="store_true", help="run the checker's own cases")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if not args.source_dir:
        parser.error("give --source-dir or --self-test")
    files = documentation(args.source_dir)
    problems = [problem for path in files for problem in broken_links(path)]
    if problems:
        print("links that resolve to nothing:\n  " + "\n  ".join(problems), file=sys.stderr)
        return 1
    print("every link of %d files resolves" % len(files))
    return 0


if __name__ == "__main__":
    sys.exit(main())
