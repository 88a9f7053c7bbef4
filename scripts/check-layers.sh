#!/usr/bin/env bash
# Checks that no area under src/ includes a header of a higher area or of another area of its own
# rank: every arrow of the include graph between two areas runs down to a lower rank (an area's own
# files include one another freely). Prints each arrow that does not and fails if there is one.
# Usage: scripts/check-layers.sh
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The areas from the bottom up; areas on one line share a rank and do not include one another.
ranks=(
  "common"                 # text, JSON, files, locks, wiping
  "platform"               # operating-system services behind interfaces
  "seams runtime net"      # product facts and window seams; tasks; HTTP
  "core"                   # settings, probes, page-command arguments, AppState
  "audio outbox"           # capture and devices; the lesson items on their way to the server
  "account"                # sign-in and the server's conventions
  "session"                # the lesson
  "calendar updater"       # features over lessons
  "shell"                  # windows and web views
  "app"                    # the program: wires the areas and the page commands
)

# One grep over the tree and one awk over its lines: the rank table goes in as "area rank" pairs.
table=$(for i in "${!ranks[@]}"; do for area in ${ranks[$i]}; do echo "$area $i"; done; done)
cd "$top"
grep -rnE '^#include "[a-z_]+/' src --include='*.h' --include='*.cpp' | grep -v '^src/main.cpp:' |
  awk -v table="$table" '
    BEGIN {
      n = split(table, rows, "\n")
      for (i = 1; i <= n; i++) { split(rows[i], pair, " "); rank[pair[1]] = pair[2] }
    }
    {
      file = $0; sub(/:.*/, "", file)
      line = $0; sub(/^[^:]*:[0-9]+:/, "", line)
      from = file; sub(/^src\//, "", from); sub(/\/.*/, "", from)
      to = line; sub(/^#include "/, "", to); sub(/\/.*/, "", to)
      if (from == to) next
      if (!(from in rank) || !(to in rank)) { print "unranked area in " file ": " line > "/dev/stderr"; bad = 1; next }
      if (rank[to] + 0 >= rank[from] + 0) { print file " includes a higher or sibling area: " line > "/dev/stderr"; bad = 1 }
    }
    END {
      if (bad) exit 1
      print "include graph: every arrow runs down"
    }'
