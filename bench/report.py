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


def library(path):
    seen = {}
    for (work, n, engine), b in rows(path):
        seen.setdefault((work, int(n)), {})[engine] = b
    print("| workload | entries | ours entries/s | SQLite entries/s | memory entries/s "
          "| × SQLite | × memory | ours rd/op | ours wr/op | SQLite rd/op | SQLite wr/op |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for (work, n), e in seen.items():
        o, s, m = e.get("ours"), e.get("sqlite"), e.get("memory")
        if not o:
            continue
        if s:
            o["x_sqlite"] = o["items_per_second"] / s["items_per_second"]
        if m:
            o["x_memory"] = o["items_per_second"] / m["items_per_second"]
        print(f"| {work} | {n:,} | {rate(o['items_per_second'])} "
              f"| {rate(s['items_per_second']) if s else '–'} "
              f"| {rate(m['items_per_second']) if m else '–'} "
              f"| {o.get('x_sqlite', 0):.2f} | {o.get('x_memory', 0):.3f} "
              f"| {o['rd/op']:.3f} | {o['wr/op']:.3f} "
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
