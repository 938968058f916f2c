#!/usr/bin/env python3
"""The simplest conversion a user could write instead of conv7: read every
24-byte record of ACCOUNT.dat, sort by issue date (year, then month), write
the convert.asc lines.  Equal dates stay in file order (conv7 puts them
newest first along the account's index), so the files differ only in that.
Used by bench/e2e.sh as the baseline; not a replacement for conv7 (no
index, no checks, no safe replacement of the result).

usage: naive_convert.py ACCOUNT.dat OUTPUT
"""
import sys


def text(rec, start, width):
    return rec[start:start + width].split(b"\0", 1)[0]


def main():
    data, out = sys.argv[1], sys.argv[2]
    with open(data, "rb") as f:
        raw = f.read()
    recs = [raw[i:i + 24] for i in range(0, len(raw) - 23, 24)]
    codes = {b"10": b"A", b"11": b"B", b"12": b"C"}

    def key(rec):
        month = text(rec, 21, 3)
        return text(rec, 18, 3) + codes.get(month, month).upper()

    recs.sort(key=key)
    lines = []
    for rec in recs:
        month = text(rec, 21, 3)
        month = month if month in codes else b"0" + month
        lines.append(b"%-13s EE %-7s %s %-4s \r\n" % (text(rec, 0, 12), text(rec, 12, 6), month,
                                                     text(rec, 18, 3)))
    with open(out, "wb") as f:
        f.write(b"".join(lines))


if __name__ == "__main__":
    main()
