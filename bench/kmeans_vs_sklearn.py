#!/usr/bin/python3
"""Compares the project's k-means with scikit-learn's KMeans on identical data.

Both sides get the same random 384-dimensional unit vectors (float64), k from the clustering
rule (round(sqrt(n / 2)), at least 4 or else 3, at most n and 20), k-means++ initialisation,
10 runs, tolerance 1e-4 and at most 300 iterations, at each thread count of `--threads` (default
1 and 8): scikit-learn's BLAS and OpenMP pools are limited with threadpoolctl (the limits are
printed and checked), ours gets PELLUCOR_THREADS. Each side is timed `--repeats` times,
alternating, and the fastest wall time of each is kept, so load from other processes hurts both
alike. Prints wall-time and inertia ratios side by side, one block per thread count.

Usage: /usr/bin/python3 bench/kmeans_vs_sklearn.py [--build-dir build] [--sizes 1000,5000,20000]
           [--threads 1,8]
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from sklearn.cluster import KMeans
from threadpoolctl import threadpool_info, threadpool_limits

DIMS = 384


def cluster_count(n):
    r = math.floor(math.sqrt(n * 0.5) + 0.5)
    return min(3 if r < 4 else r, n, 20)


def run_ours(tool, path, n, k, threads):
    env = dict(os.environ, PELLUCOR_THREADS=str(threads))
    out = subprocess.run([tool, path, str(n), str(DIMS), str(k)], check=True, capture_output=True, text=True,
                         env=env)
    result = json.loads(out.stdout)
    return result["seconds"], result["inertia"]


def run_sklearn(data, k):
    model = KMeans(n_clusters=k, init="k-means++", n_init=10, tol=1e-4, max_iter=300, algorithm="lloyd",
                   random_state=0)
    start = time.perf_counter()
    model.fit(data)
    return time.perf_counter() - start, float(model.inertia_)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--sizes", default="1000,5000,20000")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--seed", type=int, default=20261217)
    parser.add_argument("--threads", default="1,8")
    args = parser.parse_args()
    tool = os.path.join(args.build_dir, "tools", "kmeans_fit")
    if not os.path.exists(tool):
        sys.exit(f"{tool} not found: build the project first (cmake --build {args.build_dir})")

    rng = np.random.default_rng(args.seed)
    thread_counts = [int(t) for t in args.threads.split(",")]
    sizes = [int(s) for s in args.sizes.split(",")]
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        inputs = []
        for n in sizes:
            data = rng.standard_normal((n, DIMS))
            data /= np.linalg.norm(data, axis=1, keepdims=True)
            path = os.path.join(tmp, f"rows_{n}.f64")
            data.astype("<f8").tofile(path)
            inputs.append((n, cluster_count(n), data, path))
        for threads in thread_counts:
            with threadpool_limits(limits=threads):
                pools = [(p["internal_api"], p["num_threads"]) for p in threadpool_info()]
                print(f"{threads} thread(s): scikit-learn pools",
                      ", ".join(f"{api}={count}" for api, count in pools))
                if any(count != threads for _, count in pools):
                    sys.exit(f"threadpoolctl could not set every pool to {threads} threads")
                for n, k, data, path in inputs:
                    ours_t, sk_t = math.inf, math.inf
                    for _ in range(args.repeats):
                        t, ours_inertia = run_ours(tool, path, n, k, threads)
                        ours_t = min(ours_t, t)
                        t, sk_inertia = run_sklearn(data, k)
                        sk_t = min(sk_t, t)
                    rows.append((threads, n, k, sk_t, ours_t, sk_inertia, ours_inertia))

    print(f"{'threads':>7} {'n':>6} {'k':>3} {'sklearn s':>10} {'ours s':>9} {'speed-up':>9} "
          f"{'sklearn inertia':>16} {'ours inertia':>14} {'inertia ratio':>14}")
    for threads, n, k, sk_t, ours_t, sk_i, ours_i in rows:
        print(f"{threads:>7} {n:>6} {k:>3} {sk_t:>10.3f} {ours_t:>9.3f} {sk_t / ours_t:>8.2f}x "
              f"{sk_i:>16.4f} {ours_i:>14.4f} {ours_i / sk_i:>14.5f}")


if __name__ == "__main__":
    main()
