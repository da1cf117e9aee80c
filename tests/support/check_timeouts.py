"""Fails when a test of the build has no timeout of its own (a hang would hold the run for good).

Run as: python3 check_timeouts.py CTEST BUILD_DIR
"""
import json
import subprocess
import sys

ctest, build = sys.argv[1], sys.argv[2]
listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True, capture_output=True, text=True)
tests = json.loads(listing.stdout)["tests"]
missing = []
checked = 0
for t in tests:
    # A test program that is not built shows as NAME_NOT_BUILT, which fails at once.
    if t["name"].endswith("_NOT_BUILT"):
        continue
    checked += 1
    timeout = next((p["value"] for p in t.get("properties", []) if p["name"] == "TIMEOUT"), 0)
    if not timeout or float(timeout) <= 0:
        missing.append(t["name"])
if not checked:
    sys.exit("no tests listed")
if missing:
    print(f"{len(missing)} of {checked} tests have no timeout:")
    for name in missing:
        print("  " + name)
    sys.exit(1)
print(f"all {checked} tests have a timeout")
