#!/usr/bin/env bash
# Checks that no area under src/ includes a header of a higher area: every arrow of the include
# graph runs down (or stays within one rank). Prints each arrow that runs up and fails if there is one.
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
declare -A rank
for i in "${!ranks[@]}"; do
  for area in ${ranks[$i]}; do rank[$area]=$i; done
done

status=0
while IFS=: read -r file _ line; do
  from=${file#src/}; from=${from%%/*}
  to=$(sed -E 's/^#include "([a-z_]+)\/.*/\1/' <<<"$line")
  [ "$from" = "$to" ] && continue
  if [ -z "${rank[$from]+set}" ] || [ -z "${rank[$to]+set}" ]; then
    echo "unranked area in $file: $line" >&2; status=1; continue
  fi
  if (( rank[$to] >= rank[$from] )); then
    echo "$file includes a higher or sibling area: $line" >&2; status=1
  fi
done < <(cd "$top" && grep -rnE '^#include "[a-z_]+/' src --include='*.h' --include='*.cpp' | grep -v '^src/main.cpp:')
if [ "$status" = 0 ]; then echo "include graph: every arrow runs down"; fi
exit "$status"
