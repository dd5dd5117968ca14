"""The resource-table step: the colour table's layout and order, raw-data framing, line
ends made CR LF, the pictures' bitmap headers, drawn pictures, and what it refuses in a list."""
import os
import struct
import tempfile
import unittest

import restable


class Resources(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        return path

    def test_colour_table_layout_and_case_blind_order(self):
        self.write("c.txt", "# comment\n0 0 255\tzz top\n240 248 255\talice blue\n1 2 3\tb\n")
        lst = self.write("r.res", "data 1110 colours c.txt\n")
        data = restable.read_list(lst)[0][(0, 1110)]
        (length,) = struct.unpack_from("<I", data)
        self.assertEqual(len(data), 4 + length + 1)
        self.assertEqual(data[-1], 0)
        payload = data[4:4 + length]
        want = struct.pack("<I", 3)
        for name, value in (("alice blue", 0xF0F8FF), ("b", 0x010203), ("zz top", 0x0000FF)):
            raw = name.encode() + b"\0"
            want += struct.pack("<I", len(raw)) + raw + struct.pack("<I", value)
        self.assertEqual(payload, want)
        # the colour is stored little-endian: blue, green, red, 0
        self.assertEqual(payload[8 + 11:8 + 11 + 4], bytes([255, 248, 240, 0]))

    def test_file_framing_and_crlf(self):
        self.write("t.txt", "a\nb\r\nc")
        self.write("d.dlg", 'dialog 7 "x"\r\n')
        lst = self.write("r.res", "data 10004 file t.txt crlf\ndata 1068 file t.txt\ndialog 7 file d.dlg\n")
        res = restable.read_list(lst)[0]
        self.assertEqual(res[(0, 10004)], struct.pack("<I", 7) + b"a\r\nb\r\nc\0")
        self.assertEqual(res[(0, 1068)], struct.pack("<I", 6) + b"a\nb\r\nc\0")
        self.assertEqual(res[(5, 7)], b'dialog 7 "x"\r\n')

    def test_pictures(self):
        for w, h, bits in ((20, 20, 4), (40, 41, 4), (99, 20, 8), (51, 51, 8)):
            with self.subTest(size=(w, h, bits)):
                dib = restable.picture(w, h, bits)
                (hs, width, height, planes, bitcount, comp, image, _, _, used, _) = \
                    struct.unpack_from("<IiiHHIIiiII", dib)
                self.assertEqual((hs, width, height, planes, bitcount, comp), (40, w, h, 1, bits, 0))
                self.assertEqual(used, 1 << bits)
                stride = (w * bits + 31) // 32 * 4
                self.assertEqual(image, stride * h)
                self.assertEqual(len(dib), 40 + 4 * used + image)

    def test_drawings(self):
        # A 3 x 2 picture: the key colour where nothing is drawn, then a red line over the
        # top row and one white pixel; rows are stored bottom-up, two pixels a byte.
        self.write("p.txt", "# c\nsize 3 2\nline 0 0 2 0 red\nrect 1 1 1 1 white  # one pixel\n")
        dib = restable.read_list(self.write("r.res", "bitmap 7 drawing p.txt\n"))[0][(2, 7)]
        (hs, width, height, planes, bitcount, comp, image, _, _, used, _) = struct.unpack_from("<IiiHHIIiiII", dib)
        self.assertEqual((hs, width, height, planes, bitcount, comp, used, image), (40, 3, 2, 1, 4, 0, 16, 8))
        self.assertEqual(dib[40 + 4 * 13:40 + 4 * 14], bytes([255, 0, 255, 0]))  # fuchsia, the key
        rows = dib[40 + 64:]
        self.assertEqual(rows, bytes([0xDF, 0xD0, 0, 0, 0x99, 0x90, 0, 0]))
        for text, reason in (("line 0 0 1 1 red\n", "p1.txt:1: size first"),
                             ("size 2 2\nline 0 0 1 1 pink\n", "p1.txt:2: unknown colour pink"),
                             ("size 2 2\nstar 0 0 1 red\n", "p1.txt:2: expected a shape"),
                             ("size 300 2\n", "p1.txt:1: size out of 1-256"),
                             ("size 2 2\nrect a 0 1 1 red\n", "p1.txt:2: numbers expected")):
            with self.subTest(text=text):
                self.write("p1.txt", text)
                with self.assertRaises(restable.Refused) as c:
                    restable.read_list(self.write("r.res", "bitmap 7 drawing p1.txt\n"))
                self.assertIn(reason, str(c.exception))

    def test_descriptions(self):
        self.write("d.dlg", '# c\ndialog 9 "Tit le"\ncontrol -1 label "A:"\ncontrol -1 label "B:"\n'
                            'control 4 picture "" bitmap 12\n')
        self.write("m.mnu", 'menu 5\npopup ""\nitem 1 "&Add"\nseparator\nseparator\n')
        self.assertEqual(restable.description(os.path.join(self.dir.name, "d.dlg"), 5, 9)[0],
                         ["dialog", "9", "Tit le"])
        res = restable.read_list(self.write("r.res", "dialog 9 file d.dlg\nmenu 5 file m.mnu\n"))[0]
        self.assertEqual(sorted(res), [(4, 5), (5, 9)])

    def test_refusals(self):
        self.write("t.txt", "x")
        cases = [
            ("data 1 file t.txt\ndata 1 file t.txt\n", "r.res:2: resource given twice"),
            ("icon 1 file t.txt\n", "r.res:1: expected"),
            ("data 0 file t.txt\n", "r.res:1: resource id out of 1-65535"),
            ("data 1 file t.txt lf\n", "r.res:1: unknown kind"),
            ("data 1 file missing.txt\n", "r.res:1: "),
            ("bitmap 1 picture 4 4 24\n", "r.res:1: only 4- and 8-bit"),
            ("data 1 colours c1.txt\n", "c1.txt:1: name must be lower-case"),
            ("data 1 colours c2.txt\n", "c2.txt:2: name given twice"),
            ("data 1 colours c3.txt\n", "c3.txt:1: colour component out of 0-255"),
            ("data 1 colours c4.txt\n", "c4.txt:1: expected 'r g b<TAB>name'"),
        ]
        self.write("d1.dlg", 'dialog 8 "T"\n')
        self.write("d2.dlg", 'dialog 9 "T"\ncontrol 1 button "A"\ncontrol 1 button "B"\n')
        self.write("d3.dlg", 'dialog 9 "T"\ncontrol 1 slider ""\n')
        self.write("d4.dlg", 'dialog 9 "T"\ncontrol 2 button "" bitmap 3\n')
        self.write("m1.mnu", 'menu 5\nitem x "A"\n')
        cases += [
            ("dialog 9 file d1.dlg\n", "d1.dlg:1: expected 'dialog 9"),
            ("dialog 9 file d2.dlg\n", "d2.dlg:3: id 1 given twice"),
            ("dialog 9 file d3.dlg\n", "d3.dlg:2: expected 'control"),
            ("dialog 9 file d4.dlg\n", "d4.dlg:2: expected 'control"),
            ("menu 5 file m1.mnu\n", "m1.mnu:2: expected 'popup"),
        ]
        self.write("c1.txt", "1 2 3\tRed\n")
        self.write("c2.txt", "1 2 3\tred\n1 2 3\tred\n")
        self.write("c3.txt", "1 2 256\tred\n")
        self.write("c4.txt", "1 2 3 red\n")
        for text, reason in cases:
            with self.subTest(text=text):
                lst = self.write("r.res", text)
                with self.assertRaises(restable.Refused) as c:
                    restable.read_list(lst)
                self.assertIn(reason, str(c.exception))


if __name__ == "__main__":
    unittest.main()
