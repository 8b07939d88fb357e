#!/usr/bin/env python3
"""Random kills of the catalog generator, with the figures.

Kills velmora-catalog with SIGKILL at a random moment of a `--reuse-json`
or a `--demo` run (by turns), then checks what a kill may leave and what the
next run must repair:

  after the kill:     the catalog parses; no record names a missing file
  after the next run: no temporary file, staging folder, partial download or
                      lock file is left; the outputs are the set the manifest
                      names, made from the catalog as it is (and the database
                      and text export count its records)

Usage: random_kills.py [--bin build/bin/velmora-catalog] [--trials 200]
                       [--seed 1] [--records 3000] [--keep]
Exit code 0 when every check held.
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

OUTPUTS = ["music_library.html", "music_library.sqlite", "music_library.csv", "music_library.txt",
           "music_library.xml", "music_library.xls", "music_library.ods", "music_shortlist.csv",
           "music_shortlist_cli.txt"]


def sha1_of(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def leftovers(cache):
    found = []
    for folder, dirs, files in os.walk(cache):
        for name in dirs + files:
            if ".tmp" in name or name.startswith(".staging-") or name.endswith(".part") or name.endswith(".lock"):
                found.append(os.path.relpath(os.path.join(folder, name), cache))
    return found


def catalog_problem(root, catalog):
    try:
        with open(catalog, "rb") as f:
            doc = json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError) as e:
        return "catalog does not parse: %s" % e, None
    missing = [r.get("local_path") for r in doc.get("records", [])
               if r.get("local_path") and not os.path.isfile(os.path.join(root, r["local_path"]))]
    if missing:
        return "records name missing files: %s" % missing[:3], doc
    return None, doc


def outputs_problem(cache, catalog, doc):
    try:
        with open(os.path.join(cache, "music_library_outputs.json"), encoding="utf-8") as f:
            manifest = json.load(f)
    except (OSError, ValueError):
        return "no output manifest"
    for name in OUTPUTS:
        path = os.path.join(cache, name)
        if not os.path.isfile(path) or manifest.get("files", {}).get(name) != sha1_of(path):
            return "mixed set (%s)" % name
    if manifest.get("catalog_sha1") != sha1_of(catalog):
        return "outputs of another catalog"
    records = len(doc.get("records", []))
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(cache, "music_library.sqlite"), uri=True)
    try:
        count = db.execute("SELECT count(*) FROM tracks").fetchone()[0]
    finally:
        db.close()
    if count != records:
        return "database holds %d tracks, catalog %d" % (count, records)
    with open(os.path.join(cache, "music_library.txt"), encoding="utf-8", errors="replace") as f:
        if ("Tracks: %d\n" % records) not in f.read(4096):
            return "text export shows another count"
    return None


def run(cmd, timeout=300):
    return subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(here, "..", "..", "build", "bin", "velmora-catalog"))
    parser.add_argument("--trials", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--records", type=int, default=3000, help="extra records without files, so a rebuild takes a while")
    parser.add_argument("--keep", action="store_true", help="keep the working folder")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="velmora-kills-")
    root = os.path.join(work, "root")
    cache = os.path.join(root, "assets", "music_cache")
    catalog = os.path.join(cache, "music_library.json")
    os.makedirs(cache)
    forms = {
        "--reuse-json": [args.bin, "--reuse-json", "--verbose", "--root", root],
        "--demo": [args.bin, "--demo", "3", "--verbose", "--root", root],
    }
    base = run([args.bin, "--demo", "2", "--root", root])
    if base.returncode != 0:
        sys.exit("the first demo run failed: " + base.stderr.decode(errors="replace"))
    with open(catalog, encoding="utf-8") as f:
        doc = json.load(f)
    for i in range(args.records):
        doc["records"].append({"track_id": "synthetic-%05d" % i, "title": "Synthetic track %d" % i,
                               "creator": "Bench", "license": "CC0 1.0", "duration": 60 + i % 300,
                               "quality_score": i % 100})
    with open(catalog, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, indent=2)

    # How long an uninterrupted run takes: kills fall anywhere in it.
    length = {}
    for form, cmd in forms.items():
        started = time.monotonic()
        r = run(cmd)
        if r.returncode != 0:
            sys.exit("%s failed: %s" % (form, r.stderr.decode(errors="replace")))
        length[form] = time.monotonic() - started

    figures = {form: {"trials": 0, "killed": 0, "ended_before_kill": 0, "catalog_bad_after_kill": 0,
                      "next_run_failed": 0, "leftovers_after_next": 0, "outputs_bad_after_next": 0,
                      "mixed_or_old_after_kill": 0} for form in forms}
    failures = []
    for trial in range(args.trials):
        form = "--reuse-json" if trial % 2 == 0 else "--demo"
        fig = figures[form]
        fig["trials"] += 1
        delay = rng.uniform(0.0, length[form] * 1.1)
        p = subprocess.Popen(forms[form], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(delay)
        if p.poll() is None:
            p.send_signal(signal.SIGKILL)
            fig["killed"] += 1
        else:
            fig["ended_before_kill"] += 1
        p.wait()

        problem, doc = catalog_problem(root, catalog)
        if problem:
            fig["catalog_bad_after_kill"] += 1
            failures.append("trial %d (%s, kill after %.3f s): %s" % (trial, form, delay, problem))
        elif outputs_problem(cache, catalog, doc):
            fig["mixed_or_old_after_kill"] += 1

        r = run(forms[form])
        if r.returncode != 0:
            fig["next_run_failed"] += 1
            failures.append("trial %d (%s): next run failed: %s" % (trial, form, r.stderr.decode(errors="replace")[-300:]))
            continue
        left = leftovers(cache)
        if left:
            fig["leftovers_after_next"] += 1
            failures.append("trial %d (%s): left after the next run: %s" % (trial, form, left))
        problem, doc = catalog_problem(root, catalog)
        problem = problem or outputs_problem(cache, catalog, doc)
        if problem:
            fig["outputs_bad_after_next"] += 1
            failures.append("trial %d (%s): after the next run: %s" % (trial, form, problem))

    print("random kills: %d trials, seed %d, %d extra records; uninterrupted run: %s" % (
        args.trials, args.seed, args.records, ", ".join("%s %.2f s" % (k, v) for k, v in length.items())))
    for form, fig in figures.items():
        print("%-13s %s" % (form, ", ".join("%s %d" % (k, v) for k, v in fig.items())))
    for line in failures[:20]:
        print("FAIL " + line)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("working folder kept: " + work)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
