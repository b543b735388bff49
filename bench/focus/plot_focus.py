#!/usr/bin/python3
"""Draws the focus bench's level-over-time table as a PNG.

    nimbo-focus-bench --csv focus_level.csv
    /usr/bin/python3 bench/focus/plot_focus.py focus_level.csv docs/focus_level.png

The CSV holds the 0.5-5 kHz band level (5 ms RMS, dBFS) of each processing
over 5 s around a gunshot, each line aligned to the input (its latency taken
out), and a 1 where a step starts. Needs Debian's python3-matplotlib.
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: plot_focus.py LEVELS.csv OUT.png")
    with open(sys.argv[1], newline="") as source:
        rows = list(csv.DictReader(source))
    if not rows:
        sys.exit("no rows in " + sys.argv[1])
    time = [float(r["time_s"]) for r in rows]
    steps = [float(r["time_s"]) for r in rows if r["step"] == "1"]
    figure, axes = plt.subplots(figsize=(10, 4.5), dpi=100)
    styles = {
        "none": ("#999999", 0.8),
        "walk": ("#1f77b4", 1.0),
        "leveller": ("#ff7f0e", 1.0),
        "focus": ("#d62728", 1.3),
    }
    for name, (colour, width) in styles.items():
        axes.plot(time, [float(r[name + "_dbfs"]) for r in rows], color=colour, linewidth=width, label=name)
    for i, start in enumerate(steps):
        axes.axvline(start, color="#2ca02c", linewidth=0.6, linestyle=":", label="step onset" if i == 0 else None)
    axes.set_xlabel("time (s)")
    axes.set_ylabel("0.5-5 kHz band level, 5 ms RMS (dBFS)")
    axes.set_ylim(-80, 0)
    axes.set_title("Footstep focus bench: a gunshot and the steps after it")
    axes.grid(True, linewidth=0.3)
    axes.legend(loc="upper right", fontsize=8)
    figure.tight_layout()
    figure.savefig(sys.argv[2])


if __name__ == "__main__":
    main()
