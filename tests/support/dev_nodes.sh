#!/bin/sh
# The nodes of the machine's /dev, recorded before the suite and compared after
# it: a test that aimed at one of them under a fault replaced it with a file.
#   dev_nodes.sh record FILE    every node of /dev's own file system (links
#                               left out) with its kind
#   dev_nodes.sh compare FILE   fails, naming each recorded node that is gone
#                               or is now of another kind
#   dev_nodes.sh every BUILD    fails, naming each test of BUILD's suite that
#                               does not require the fixture dev_nodes
set -eu
list() { find /dev -xdev ! -type l -printf '%y %p\n' | LC_ALL=C sort -k2; }
case "${1:-}" in
  record)
    list >"$2"
    echo "dev_nodes: $(wc -l <"$2") nodes of /dev recorded" ;;
  compare)
    [ -f "$2" ] || { echo "dev_nodes: $2 was not recorded" >&2; exit 1; }
    now=$(mktemp)
    trap 'rm -f "$now"' EXIT
    list >"$now"
    # What was recorded and is not there now as it was.
    changed=$(LC_ALL=C join -1 2 -2 2 -a 1 -e gone -o 0,1.1,2.1 "$2" "$now" | awk '$2 != $3')
    if [ -n "$changed" ]; then
      echo "dev_nodes: the suite changed nodes of /dev (path, kind before, kind now; b block, c character, d folder, f regular file):" >&2
      echo "$changed" >&2
      exit 1
    fi
    echo "dev_nodes: every node of /dev is as it was" ;;
  every)
    cd "$2"
    ctest --show-only=json-v1 | python3 -c '
import json, sys
missing = []
for test in json.load(sys.stdin)["tests"]:
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    fixtures = properties.get("FIXTURES_SETUP", []) + properties.get("FIXTURES_CLEANUP", [])
    if "dev_nodes" not in properties.get("FIXTURES_REQUIRED", []) + fixtures:
        missing.append(test["name"])
if missing:
    print("dev_nodes: these tests do not require the fixture dev_nodes:", *missing, sep="\n  ", file=sys.stderr)
    sys.exit(1)
print("dev_nodes: every test requires the fixture")
' ;;
  *) echo "usage: dev_nodes.sh record|compare FILE, or every BUILD_DIR" >&2; exit 2 ;;
esac
