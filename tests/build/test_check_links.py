"""check_links.py on small repositories of its own: one table, one row per
case, each a set of pages and the broken links the check must name (none
for the pages that are right), so that the check of the real pages
(build.doc_links) cannot pass by finding nothing."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_links  # noqa: E402

GUIDE = """# The guide

## Where it works, and why
Text.

## Notes on `zwlr_layer_shell_v1`

## Repeat
## Repeat

<a id="kept"></a>
"""

# (case, pages besides docs/guide.md and docs/a.png, the broken links as page:line: destination)
CASES = [
    ("links that resolve", {"README.md": """# Top
[guide](docs/guide.md) ![picture](docs/a.png) [folder](docs) [site](https://example.org/x.md)
[heading](docs/guide.md#where-it-works-and-why) [code heading](docs/guide.md#notes-on-zwlr_layer_shell_v1)
[second repeat](docs/guide.md#repeat-1) [html id](docs/guide.md#kept) [here](#top)
[![picture in a link](docs/a.png)](docs/guide.md) <img src="docs/a.png">
[spaces](docs/a%20b.md) [mail](mailto:someone@example.org)
"""}, []),
    ("what is code is no link", {"README.md": """# Top
`[not](missing.md)` and
```sh
[not](missing-too.md)
```
~~~
[nor](this.md)
~~~
"""}, []),
    ("a file that is not there", {"README.md": "# Top\n\n[old](docs/gone.md) [fine](docs/guide.md)\n"},
     ["README.md:3: docs/gone.md"]),
    ("a picture that is not there", {"README.md": "# Top\n![splash](docs/splash.png)\n"},
     ["README.md:2: docs/splash.png"]),
    ("a heading that is not there", {"README.md": "# Top\n[x](docs/guide.md#where-it-works)\n"},
     ["README.md:2: docs/guide.md#where-it-works"]),
    ("a heading of the same page that is not there", {"README.md": "# Top\n\n\n[x](#bottom)\n"},
     ["README.md:4: #bottom"]),
    ("a third repeat that is not there", {"README.md": "# Top\n[x](docs/guide.md#repeat-2)\n"},
     ["README.md:2: docs/guide.md#repeat-2"]),
    ("a link from docs/ that forgets it is in docs/",
     {"README.md": "# Top\n", "docs/b.md": "# B\n[guide](docs/guide.md) [back](../README.md#top)\n"},
     ["docs/b.md:2: docs/guide.md"]),
    ("a link out of the repository", {"README.md": "# Top\n[x](../outside.md)\n"},
     ["README.md:2: ../outside.md"]),
    ("a reference definition and an HTML link", {"README.md": "# Top\n[ref]: docs/nope.md\n<a href=\"nope.html\">x</a>\n"},
     ["README.md:2: docs/nope.md", "README.md:3: nope.html"]),
    ("an anchor in a picture", {"README.md": "# Top\n[x](docs/a.png#top)\n"},
     ["README.md:2: docs/a.png#top"]),
]


def make_repo(test, pages):
    root = tempfile.mkdtemp(prefix="sveglo-links-")
    test.addCleanup(shutil.rmtree, root, ignore_errors=True)
    files = {"docs/guide.md": GUIDE, "docs/a.png": "", "docs/a b.md": "# Spaces\n", **pages}
    for name, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
        with open(os.path.join(root, name), "w", encoding="utf-8") as f:
            f.write(text)
    return root


class CheckLinks(unittest.TestCase):
    def test_cases(self):
        for case, pages, broken in CASES:
            with self.subTest(case):
                root = make_repo(self, pages)
                found = check_links.broken_links(root, check_links.pages_of(root))
                self.assertEqual([problem.rsplit(": ", 1)[0] for problem in found], broken, found)

    def test_every_kind_of_link_is_read(self):
        # The first row's links, all of them: none may slip past the check.
        self.assertEqual([d for _, d in check_links.links(CASES[0][1]["README.md"])], [
            "docs/guide.md", "docs/a.png", "docs", "https://example.org/x.md",
            "docs/guide.md#where-it-works-and-why", "docs/guide.md#notes-on-zwlr_layer_shell_v1",
            "docs/guide.md#repeat-1", "docs/guide.md#kept", "#top",
            "docs/a.png", "docs/guide.md", "docs/a.png",
            "docs/a%20b.md", "mailto:someone@example.org"])

    def test_the_command_fails_and_names_the_link(self):
        root = make_repo(self, {"README.md": "# Top\n[old](docs/gone.md)\n"})
        run = subprocess.run([sys.executable, check_links.__file__, root], capture_output=True, text=True)
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn("FAILED: README.md:2: docs/gone.md: no such file", run.stdout)

    def test_a_repository_without_a_readme_fails(self):
        root = make_repo(self, {})
        run = subprocess.run([sys.executable, check_links.__file__, root], capture_output=True, text=True)
        self.assertEqual(run.returncode, 1, run.stdout)


if __name__ == "__main__":
    unittest.main()
