"""Text on Wayland windows stands on the same pixels as on X11: the
program's own splash, painted call by call through the X11 canvas (Xft)
and through the memory canvas that Wayland windows are painted with
(inkprobe), has the same ink box for every one of its texts, the same
measured widths and line heights, and the same picture as a whole, at 96
and at 192 dpi (where the bold label has no bitmap of its own and is
emboldened, and the oblique one is sheared)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Desktop  # noqa: E402

INKPROBE = os.environ.get("INKPROBE", "inkprobe")
TEXTS = {"Sveglo", "Versione v1", "-- mantiene vivo il mouse!", "\u00a9 2026 il team Sveglo"}


def parse(out):
    texts, whole, measures = {}, None, []
    for line in out.splitlines():
        kind, _, rest = line.partition(" ")
        fields = [f.strip() for f in rest.split("|")]
        if kind == "text":
            x11, memory, differ, caption = fields[0], fields[1], fields[2], "|".join(fields[3:])
            texts[caption] = (tuple(map(int, x11.split())), tuple(map(int, memory.split())), int(differ))
        elif kind == "whole":
            whole = (tuple(map(int, fields[0].split())), int(fields[1]))
        elif kind == "measure":
            measures.append(line)
    return texts, whole, measures


class TextParity(unittest.TestCase):
    def test_the_splash_has_the_same_ink_through_both_canvases(self):
        for dpi in (96, 192):
            k = dpi // 96
            with self.subTest(dpi=dpi), Desktop(1024, 768, dpi=dpi) as desk:
                # The clock held: the splash stays until its paint is done.
                probe = desk.start_app(program=INKPROBE, hold_splash=True)
                code = probe.wait_exit(60)
                out, err = probe.output()
                self.assertEqual(code, 0, err)
                texts, whole, measures = parse(out)
                print(f"{dpi} dpi:\n{out}", file=sys.stderr)

                self.assertEqual(set(texts), TEXTS)
                self.assertEqual(measures, [], "every text measures the same on both sides")
                for caption, (x11, memory, differ) in texts.items():
                    with self.subTest(text=caption):
                        self.assertNotEqual(x11, (0, 0, 0, 0), "ink on X11")
                        self.assertEqual(memory, x11, "the ink's rows and columns")
                        self.assertEqual(differ, 0, "pixels that differ")
                self.assertEqual(whole, ((241 * k, 76 * k), 0), "the whole splash, pixel for pixel")


if __name__ == "__main__":
    unittest.main()
