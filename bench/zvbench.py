"""Interleaved benchmark driver: our cases (a bench_* program in serve mode) against a peer
(Pillow, numpy, ...) in the same Python process, alternating A B, B A, ... so that both see the
same machine state, with at least 15 repeats. Reports the median and the spread (the 10th to
90th percentile) of each side and the ratio of the medians, after checking that both sides
produced the same pixels (or stating the tolerance and the difference measured).

Use from a bench script:
    sys.path.insert(0, 'bench'); import zvbench
    ours = zvbench.Ours('build/release/bench/bench_render', [workdir])
    rows = [zvbench.Row('lanczos', 'ours lanczos3', lambda: ours.run('lanczos1'),
                        'Pillow LANCZOS', lambda: big.resize(...), target=0.8)]
    zvbench.measure(rows, repeats)
    zvbench.report(rows)
"""
import statistics
import subprocess
import sys
import time


class Ours:
    """A bench program in serve mode; run(name) returns the case's milliseconds as it measured them."""

    def __init__(self, exe, args=()):
        self.p = subprocess.Popen([exe, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def _ask(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        answer = self.p.stdout.readline().strip()
        if not answer or answer.startswith("error"):
            raise RuntimeError("bench program: %r -> %r" % (line, answer))
        return answer

    def run(self, name):
        return float(self._ask("run " + name).split()[1])

    def dump(self, name, path):
        self._ask("dump %s %s" % (name, path))

    def close(self):
        try:
            self.p.stdin.write("quit\n")
            self.p.stdin.flush()
        except BrokenPipeError:
            pass
        self.p.wait()


def timed(fn):
    """Milliseconds of one call of a Python callable."""
    t0 = time.perf_counter()
    fn()
    return (time.perf_counter() - t0) * 1000.0


class Row:
    """One comparison: `ours` returns milliseconds (Ours.run), `peer` is timed here.
    `same` is a text saying how the outputs compare (filled by the script before measuring)."""

    def __init__(self, key, ours_name, ours, peer_name, peer, target=None, same=""):
        self.key, self.ours_name, self.ours, self.peer_name, self.peer = key, ours_name, ours, peer_name, peer
        self.target, self.same = target, same
        self.ours_ms, self.peer_ms = [], []


def measure(rows, repeats=15, warmup=1):
    repeats = max(15, repeats)
    for r in range(warmup + repeats):
        for row in rows:
            # Alternate which side goes first so that neither always follows the other.
            if r % 2 == 0:
                a, b = row.ours(), timed(row.peer)
            else:
                b = timed(row.peer)
                a = row.ours()
            if r >= warmup:
                row.ours_ms.append(a)
                row.peer_ms.append(b)


def _spread(v):
    q = statistics.quantiles(v, n=10)
    return q[0], q[-1]


def report(rows, title=None):
    if title:
        print(title)
    print("%-30s %9s %17s   %-30s %9s %17s %6s %6s" % ("ours", "median", "p10-p90", "peer", "median", "p10-p90", "ratio", "target"))
    for row in rows:
        om, pm = statistics.median(row.ours_ms), statistics.median(row.peer_ms)
        o10, o90 = _spread(row.ours_ms)
        p10, p90 = _spread(row.peer_ms)
        ratio = om / pm if pm > 0 else float("inf")
        verdict = ""
        if row.target is not None:
            verdict = "ok" if ratio <= row.target else "MISSED"
        print("%-30s %8.2fms %8.2f-%-8.2f   %-30s %8.2fms %8.2f-%-8.2f %6.2f %6s %s" % (
            row.ours_name, om, o10, o90, row.peer_name, pm, p10, p90, ratio,
            "" if row.target is None else "%.2f" % row.target, verdict))
    for row in rows:
        if row.same:
            print("  %s: %s" % (row.key, row.same))
    print("(%d interleaved repeats per row; ratio = ours median / peer median)" % len(rows[0].ours_ms))


def compare_bytes(a, b, name=""):
    """Text describing how two equal-sized byte strings differ: identical, or the largest and mean
    absolute difference of their bytes (numpy)."""
    import numpy as np
    x = np.frombuffer(a, dtype=np.uint8).astype(np.int16)
    y = np.frombuffer(b, dtype=np.uint8).astype(np.int16)
    if x.shape != y.shape:
        return "%s sizes differ (%d vs %d bytes)" % (name, x.size, y.size)
    d = np.abs(x - y)
    if d.max() == 0:
        return "identical pixels"
    return "max |diff| %d, mean |diff| %.3f, %.2f%% of samples differ" % (d.max(), d.mean(), 100.0 * (d > 0).mean())


def thread_scaling(label, fn_by_threads, repeats=15, target=None):
    """Medians of a case at several thread counts and the speed-up over one thread."""
    counts = sorted(fn_by_threads)
    times = {n: [] for n in counts}
    for r in range(max(15, repeats) + 1):
        order = counts if r % 2 == 0 else list(reversed(counts))
        for n in order:
            t = fn_by_threads[n]()
            if r > 0:
                times[n].append(t)
    base = statistics.median(times[counts[0]])
    print("%s thread scaling:" % label)
    for n in counts:
        m = statistics.median(times[n])
        lo, hi = _spread(times[n])
        extra = ""
        if target is not None and n == counts[-1]:
            extra = "  target >= %.1fx %s" % (target, "ok" if base / m >= target else "MISSED")
        print("  %2d threads %8.2fms %8.2f-%-8.2f speed-up %.2fx%s" % (n, m, lo, hi, base / m, extra))
