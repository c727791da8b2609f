#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/ from the test fixtures and
the bundled sample. Run it again after changing a target's input layout."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)


def encode(seqs):
    """"(1 2)(3)" strings to the ints of the binary format."""
    ints = []
    for s in seqs:
        for part in s.split(")")[:-1]:
            ints += [int(x) for x in part.strip("( ").split()]
            ints.append(-1)
        ints.append(-2)
    return ints


def raw(ints):
    return b"".join(struct.pack("<i", v) for v in ints)


def per_byte(ints, itemcount):
    out = bytearray()
    for v in ints:
        if v == -1:
            out.append(0xFF)
        elif v == -2:
            out.append(0xFE)
        elif v < 0:
            out.append(0xFD)
        elif v > itemcount:
            out.append(0xFC)
        else:
            out.append(v)
    return bytes(out)


def write(target, name, data):
    d = os.path.join(here, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def mining():
    # (name, sequences or ints, item count, support code); support codes:
    # 0 = 1.0, 100 = 0.5, 200 + k = k / sequences.
    cases = [
        ("chain3", encode(["(1)(2)(3)", "(1)(2)(3)"]), 3, 0),
        ("pair", encode(["(4)(5)", "(4)(5)"]), 6, 0),
        ("unlabelled", encode(["(1)(2 3)", "(1)(2 3)"]), 3, 0),
        ("return", encode(["(1)(3)(1)", "(1)(3)(1)"]), 4, 0),
        ("partner", encode(["(1)(3)(2 4)(4)", "(1)(3)(2 4)(4)"]), 4, 0),
        ("long", encode(["(1 2)(3)", "(1 2)(3)"]), 3, 0),
        ("repeats", encode(["(1 1 1 2)(1 1 2)", "(1 1 2)(1 2 2)"]), 2, 0),
        ("repeat-apart", encode(["(1 2 1)(2 1)", "(2 1 2)(1)"]), 2, 100),
        ("unsorted", encode(["(2 1)(3)", "(1 2)(3 1)", "(2 1 3)"]), 3, 201),
        ("empty-itemsets", [-1, -1, 3, -1, -2, -1, -2, 1, -1, -1, -2], 3, 100),
        ("zero", encode(["(0)", "(0)(0)"]), 0, 0),
        ("deep", encode(["(1)" * 40, "(1)" * 40]), 1, 0),
        ("mixed", encode(["(0 1)(2)(3 4)(5)", "(0 1)(2 3)(4)(5)", "(0)(1 2)(3)(4 5)",
                          "(1)(0 2)(3 4)(5)"]), 5, 202),
        ("nothing-frequent", encode(["(1)", "(2)"]), 2, 255),
        # Faults, one of each kind.
        ("fault-item", [1, -1, -2, 2, 5, -1, -2], 4, 100),
        ("fault-negative", [1, -1, -2, 2, -3, -1, -2], 3, 100),
        ("fault-end-after-item", [1, -1, -2, 2, -2], 3, 100),
        ("fault-end-first", [-2, 1, -1, -2], 3, 100),
        ("fault-no-end", [1, -1, -2, 2, -1], 3, 100),
    ]
    for name, ints, itemcount, code in cases:
        write("fuzz_mining", name + ".raw", bytes([itemcount, code, 0]) + raw(ints))
        write("fuzz_mining", name + ".bytes", bytes([itemcount | 0x10, code, 0]) + per_byte(ints, itemcount))
    write("fuzz_mining", "fault-size.raw", bytes([3, 100, 0]) + raw([1, -1, -2]) + b"\x01\x00")
    # A view limit that cuts the data inside its second and third sequences.
    ints = encode(["(1)(2)", "(1 2)(2)", "(2)(1)"])
    write("fuzz_mining", "trimmed.raw", bytes([2 | 0x20, 100, 40]) + raw(ints))
    write("fuzz_mining", "trimmed-none.raw", bytes([2 | 0x20, 100, 0]) + raw(ints))
    # The first sequences of the bundled sample, items folded into 0..15.
    with open(os.path.join(root, "data", "sample.bin"), "rb") as f:
        blob = f.read()
    sample = list(struct.unpack("<%di" % (len(blob) // 4), blob))
    cut = [i for i, v in enumerate(sample) if v == -2]
    head = [v % 16 if v >= 0 else v for v in sample[: cut[60] + 1]]
    write("fuzz_mining", "sample.bytes", bytes([15 | 0x10, 40, 0]) + per_byte(head, 15))


def sidefiles():
    cases = {
        "simple": "12\tred apple\n3\tb_W_c\n",
        "same-id": "1\tred\n1\tblue\n2\tred\n",
        "tabs": "\t\t8\ty\n7\t\tx\n9\tz\tmore\tand more\n",
        "cr": "5\tx_W_y\r\n",
        "ids": "abc\tp\n12x\tq\n 3\tr\n-4\ts\n+6\tu\n99999999999\tv\n",
        "incomplete": "\n\t\t\n7\t\n9\n1\tone\n\n3\tthree",
        "structure": "header\n1 2 3\n\n4\n   \n\r\n5\t6\n  1   2 \n3 1 3\nabc -4 12x +9\n2",
        "nul": "1\ta\0b\n2\0\tc\nh\n1\0 2\n",
        "crlf": "h\r\n1\ta_W_b\r\n2\ta_L_b\r\n\r\n3 4\r\n-5\r",
        "valid": "1\ta\n-2147483648\tb\n2147483647\tc\n+7\td\n2\n",
        "lists": "h\n1 2 3\n3 2\n\n4 4\n-2147483648 2147483647\n   \n",
    }
    for name, text in cases.items():
        write("fuzz_sidefiles", name, text.encode("latin-1"))
    with open(os.path.join(root, "data", "sample_translate.txt"), "rb") as f:
        write("fuzz_sidefiles", "sample-translate", f.read())
    with open(os.path.join(root, "data", "sample_structure.txt"), "rb") as f:
        write("fuzz_sidefiles", "sample-structure", b"\n".join(f.read().split(b"\n")[:8]))


def labels():
    def seed(name, translate, structure, repeat=0):
        t = translate.encode("latin-1")
        write("fuzz_labels", name, bytes([repeat, len(t) & 0xFF, len(t) >> 8]) + t +
              structure.encode("latin-1"))

    seed("partners", "0\tp_W_x\n1\tp_L_x\n2\tq_W_y\n3\tq_L_y\n4\tsolo_y\n5\tr_W_z_t\n",
         "ids\n1 2\n1 2\n2\n1 2 3\n2 3\n-1\n")
    seed("missing", "0\tlonely_W_z\n1\tq_W_y\n2\tq_L_y\n", "ids\n1\n2\n")
    seed("markers", "0\tW\n1\tL\n2\t_W\n3\t_L\n4\tW_\n5\t_W_L_W_L\n", "h\n1\n1\n1\n1\n1\n1\n")
    seed("empty-labels", "0\tx\n", "")
    seed("nul", "0\ta\0_W_b\n1\ta\0_L_b\n2\t_\n3\t__\n", "h\n1 2\n2 3\n")
    seed("self", "0\ta_W_a_a\n1\ta_L_a\n2\ta_W_a\n", "h\n5 6\n5\n6\n")
    seed("long", "0\tpass_W_left\n1\tpass_L_left\n2\tpass_W_right\n3\tpass_L_right\n",
         "h\n1 2 3\n1 2\n2 3\n3\n", repeat=10)
    with open(os.path.join(root, "data", "sample_translate.txt"), "rb") as f:
        t = f.read().decode("latin-1")
    seed("sample", "\n".join(str(int(l.split("\t")[0]) % 6) + "\t" + l.split("\t")[1]
                             for l in t.splitlines()[:12]) + "\n", "h\n1 2\n2 3\n1 3\n1 2 3\n2\n3\n")


def report():
    def line(pattern, measure="0.195122", sup_op=198, w=2, l=0, num=236325, support=48, itemsets=2):
        return (f"{pattern}\t{measure}\tSupOp={sup_op}\tW={w}\tL={l}\tNum={num}\tSupport={support}"
                f"\tItemsetNumber={itemsets}\n")

    def summary(count):
        return (f"Total:0.008805\tCloSpan:0.006473\tMeasure:0.001815\tDisplay:0.000517\tPatterns:{count}"
                f"\tNbItemsWithoutOpposed:97")

    sample = [line("<(pass_W_left)(pass_W_left)>"),
              line("<(pass_W_left)(pass_L_left)>", "0.386905", 103, 1, 1, 324382, 65, 2),
              line("<(pass_W_left)(dribble_W_left cross_W_box)>", "0.470588", 72, 3, 0, 230070, 64, 2),
              line("<(kickoff)>", "1.000000", 0, 0, 0, 1388545, 255, 1)]
    write("fuzz_report", "sample", ("CLOSED\n" + "".join(sample) + summary(len(sample))).encode())
    write("fuzz_report", "empty", ("CLOSED\n" + summary(0)).encode())
    odd = [line("<()>"), line("<( )>"), line("<(</script><script>alert(1)</script>)>"),
           line("<(\"q\" 'q' & <!--)>", "-0.000000", -1, 0, 0, -9223372036854775808, 0, 0),
           line("<(a)()(b))((c)>", "123456789.000000")]
    write("fuzz_report", "odd-labels", ("CLOSED\n" + "".join(odd) + summary(len(odd)) + "\n").encode())
    # Figures as Ostrel writes them for labels that hold parentheses, sides
    # and nothing: W and L from the side fields, the measure a float.
    held = [line("<()>", "1.000000", 0, 0, 0, -7, 1, 1), line("<( _W)>", "0.500000", 3, 1, 0, 9, 3, 1),
            line("<((a)()(_W)>", "0.666667", 1, 1, 0, 1, 2, 2), line("<(x_L_a)(x_W_a)>", "0.313726", 35, 1, 1, 5, 16, 2),
            line("<(W L)(a)>", "0.000000", 2147483647, 1, 1, -2147483648, 1, 2)]
    write("fuzz_report", "odd-labels-held", ("CLOSED\n" + "".join(held) + summary(len(held))).encode())
    write("fuzz_report", "not-utf8", ("CLOSED\n" + line("<(caf\xe9 \u2028)>")).encode("latin-1", "replace")
          + b"<(\xed\xa0\x80 \xe2\x80\xa9)>\t0.5\n" + summary(2).encode())


def totext():
    cases = {
        "chain": encode(["(1)(2)(3)", "(1 2)(3)"]),
        "empty-itemsets": [-1, -1, 3, -1, -2, -1, -2],
        "largest-item": [2147483646, 0, -1, -2],
        "fault-item": [1, -1, -2, 2147483647, -1, -2],
        "fault-negative": [1, -1, -2, 2, -3, -1, -2],
        "fault-end-after-item": [1, -1, -2, 2, -2],
        "fault-end-first": [-2, 1, -1, -2],
        "fault-no-end": [1, -1, -2, 2, -1],
        "fault-none": [],
    }
    for name, ints in cases.items():
        write("fuzz_totext", name, raw(ints))
    write("fuzz_totext", "fault-size", raw([1, -1, -2]) + b"\x01\x00")
    with open(os.path.join(root, "data", "sample.bin"), "rb") as f:
        write("fuzz_totext", "sample", f.read()[:4000])


mining()
sidefiles()
labels()
report()
totext()
