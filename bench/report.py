#!/usr/bin/env python3
"""Turns the JSON output of btree_bench and convert_bench into the
Markdown tables of RESULTS.md.  With --benchmark_repetitions the medians
are used, and the ratios are taken between the engines' medians.

usage: report.py btree_bench.json convert_bench.json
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


def conversion(path):
    print("| pass | bonds | bonds/s | index reads/bond | index writes/bond "
          "| data reads/bond | data writes/bond | all calls/bond |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for (prog, n), b in rows(path):
        print(f"| {prog} | {int(n):,} | {rate(b['items_per_second'])} | {b['idx_rd']:.3f} "
              f"| {b['idx_wr']:.3f} | {b['dat_rd']:.3f} | {b['dat_wr']:.4f} | {b['calls']:.3f} |")


if __name__ == "__main__":
    library(sys.argv[1])
    print()
    conversion(sys.argv[2])
