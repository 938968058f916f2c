#!/usr/bin/env python3
"""Turns the JSON output of btree_bench and convert_bench into the
Markdown tables of RESULTS.md.  With --benchmark_repetitions the medians
are used, and the ratios are taken between the engines' medians.

usage: report.py btree_bench.json [convert_bench.json]

W1 is add_dated (the converters' index).  W2 is add_random, find_present
over every key, walk_next, delete_half and a walk over the half left; its
time per entry is summed from the stages' rates: 1/add + 1/find +
1.5/walk + 0.5/delete; the workload w2 runs the same steps timed as a
whole, and the first table (seconds per run of W1 and W2 for every
engine) uses it.
"""
import json
import sys


def rows(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    medians = [b for b in runs if b.get("aggregate_name") == "median"]
    for b in medians or [b for b in runs if b.get("run_type", "iteration") == "iteration"]:
        yield b["name"].split("/min_time")[0].split("/"), b


def rate(x):
    if x >= 1e6:
        return f"{x / 1e6:.2f} M"
    return f"{x / 1e3:.0f} k"


PEERS = [("sqlite", "SQLite"), ("bdb", "BDB"), ("lmdb", "LMDB"), ("memory", "memory")]


def library(path):
    seen = {}
    for (work, n, engine), b in rows(path):
        seen.setdefault((work, int(n)), {})[engine] = b
    ran = [(k, t) for k, t in PEERS if any(k in e for e in seen.values())]
    print("| workload | entries | ours entries/s | " + " | ".join(f"{t} entries/s" for _, t in ran)
          + " | " + " | ".join(f"× {t}" for _, t in ran)
          + " | ours rd/op | ours wr/op | SQLite rd/op | SQLite wr/op |")
    print("|---|---:|" + "---:|" * (1 + 2 * len(ran) + 4))
    for (work, n), e in seen.items():
        o = e.get("ours")
        if not o:
            continue
        s = e.get("sqlite")
        cells = [rate(e[k]["items_per_second"]) if k in e else "–" for k, _ in ran]
        ratios = [f"{o['items_per_second'] / e[k]['items_per_second']:.2f}" if k in e else "–" for k, _ in ran]
        print(f"| {work} | {n:,} | {rate(o['items_per_second'])} | " + " | ".join(cells) + " | "
              + " | ".join(ratios)
              + f" | {o['rd/op']:.3f} | {o['wr/op']:.3f} "
              f"| {s['rd/op'] if s else 0:.3f} | {s['wr/op'] if s else 0:.3f} |")


def w2_seconds_per_entry(e):
    r = {w: e[w]["items_per_second"] for w in ("add_random", "find_present", "walk_next", "delete_half")}
    return 1 / r["add_random"] + 1 / r["find_present"] + 1.5 / r["walk_next"] + 0.5 / r["delete_half"]


def targets(path):
    by = {}
    for (work, n, engine), b in rows(path):
        by.setdefault((engine, int(n)), {})[work] = b
    sizes = sorted({n for (_, n) in by})
    def engines_at(n):
        return {eng: w for (eng, m), w in by.items() if m == n}
    def ratio(n, peer, kind):
        e = engines_at(n)
        if "ours" not in e or peer not in e:
            return None
        try:
            if kind == "W1":
                return e["ours"]["add_dated"]["items_per_second"] / e[peer]["add_dated"]["items_per_second"]
            if kind == "W2":
                return w2_seconds_per_entry(e[peer]) / w2_seconds_per_entry(e["ours"])
            return e["ours"]["delete_half"]["items_per_second"] / e[peer]["delete_half"]["items_per_second"]
        except KeyError:
            return None
    rows_ = [("W1 ≥ 6× SQLite", "sqlite", "W1", lambda x: x >= 6),
             ("W1 ≥ 8× BDB", "bdb", "W1", lambda x: x >= 8),
             ("W2 ≥ 2.7× SQLite", "sqlite", "W2", lambda x: x >= 2.7),
             ("W2 ≥ 2.7× BDB", "bdb", "W2", lambda x: x >= 2.7),
             ("our time ÷ LMDB's ≤ 2.5, W1", "lmdb", "W1", lambda x: x >= 1 / 2.5),
             ("our time ÷ LMDB's ≤ 2.5, W2", "lmdb", "W2", lambda x: x >= 1 / 2.5),
             ("deletion no slower than SQLite", "sqlite", "del", lambda x: x >= 1),
             ("deletion no slower than BDB", "bdb", "del", lambda x: x >= 1)]
    print("| target | " + " | ".join(f"{n:,}" for n in sizes) + " | holds |")
    print("|---|" + "---:|" * len(sizes) + "---|")
    for label, peer, kind, ok in rows_:
        got = [ratio(n, peer, kind) for n in sizes]
        if all(g is None for g in got):
            continue
        cells = []
        for g in got:
            if g is None:
                cells.append("–")
            elif label.startswith("our time"):
                cells.append(f"{1 / g:.2f}")
            else:
                cells.append(f"{g:.2f}")
        held = all(g is not None and ok(g) for g in got)
        print(f"| {label} | " + " | ".join(cells) + f" | {'yes' if held else 'no'} |")


def whole(path):
    """Seconds per run of W1 (add_dated) and W2 (w2, timed as a whole)."""
    by = {}
    for (work, n, engine), b in rows(path):
        if work in ("add_dated", "w2"):
            by.setdefault((work, int(n)), {})[engine] = int(n) / b["items_per_second"]
    if not any(w == "w2" for w, _ in by):
        return
    names = [("memory", "in memory"), ("lmdb", "LMDB"), ("sqlite", "SQLite"), ("bdb", "BDB"), ("ours", "ours")]
    print("| workload | " + " | ".join(t for _, t in names) + " | × SQLite | × BDB | ours ÷ LMDB |")
    print("|---|" + "---:|" * (len(names) + 3))
    for (work, n), e in sorted(by.items(), key=lambda kv: (kv[0][0] != "add_dated", kv[0][1])):
        label = ("W1" if work == "add_dated" else "W2") + (" 100k" if n == 100000 else " 1M" if n == 1000000 else f" {n:,}")
        cells = [f"{e[k]:.3f} s" if k in e else "–" for k, _ in names]
        o = e.get("ours")
        ratio = lambda k, inv=False: (f"{(o / e[k]) if inv else (e[k] / o):.2f}" if o and k in e else "–")
        print(f"| {label} | " + " | ".join(cells) + f" | {ratio('sqlite')} | {ratio('bdb')} | {ratio('lmdb', True)} |")


def conversion(path):
    print("| pass | bonds | bonds/s | index reads/bond | index writes/bond "
          "| pread calls/bond | write calls/bond | all calls/bond |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for (prog, n), b in rows(path):
        print(f"| {prog} | {int(n):,} | {rate(b['items_per_second'])} | {b['idx_rd']:.3f} "
              f"| {b['idx_wr']:.3f} | {b['preads']:.3f} | {b['writes']:.4f} | {b['calls']:.3f} |")


if __name__ == "__main__":
    whole(sys.argv[1])
    print()
    library(sys.argv[1])
    print()
    targets(sys.argv[1])
    if len(sys.argv) > 2:
        print()
        conversion(sys.argv[2])
