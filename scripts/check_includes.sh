#!/usr/bin/env bash
# Refuses an #include that points upwards in the layers
#   host <- foundation <- objectmodel <- manager, database, agents <- frontend, vzapp
# and two folders of the middle tier that include each other both ways.
# Usage: check_includes.sh [root]      check the tree at root (default: the repository)
#        check_includes.sh --self-test plant faults in a copy and expect each refused
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

rank() {
  case "$1" in
    host) echo 0 ;;
    foundation) echo 1 ;;
    objectmodel) echo 2 ;;
    manager | database | agents) echo 3 ;;
    frontend | vzapp) echo 4 ;;
    *) echo -1 ;;
  esac
}

check() {
  local root=$1 status=0
  local -A edges=()
  local file from to line
  # Every quoted include of a layer folder, as "file:line:target".
  while IFS= read -r line; do
    file=${line%%:*}
    to=${line#*\"}
    to=${to%%/*}
    from=${file#"$root"/}
    from=${from%%/*}
    [[ $(rank "$to") -ge 0 && $from != "$to" ]] || continue
    if (($(rank "$to") > $(rank "$from"))); then
      echo "upward include: ${line#"$root"/}" >&2
      status=1
    elif (($(rank "$to") == $(rank "$from"))); then
      edges["$from>$to"]=${line#"$root"/}
    fi
  done < <(grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' \
             "$root"/host "$root"/foundation "$root"/objectmodel "$root"/manager "$root"/database \
             "$root"/agents "$root"/frontend "$root"/vzapp 2>/dev/null || true)
  local edge back
  for edge in "${!edges[@]}"; do
    back="${edge#*>}>${edge%%>*}"
    if [[ -n ${edges[$back]+set} && $edge < $back ]]; then
      echo "folders include each other: ${edges[$edge]} and ${edges[$back]}" >&2
      status=1
    fi
  done
  return $status
}

self_test() {
  local scratch
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' RETURN
  local dir
  for dir in host foundation objectmodel manager database agents; do
    [[ -d $here/$dir ]] && cp -r "$here/$dir" "$scratch/"
  done
  check "$scratch" || { echo "self-test: the clean tree is refused" >&2; return 1; }

  # Each case plants one line in a fresh copy of one file and must be refused.
  local -a cases=(
    'objectmodel/config_item.h|#include "manager/user_session.h"'
    'foundation/lock.cpp|  #  include "objectmodel/attribute.h"'
    'objectmodel/attribute.cpp|#include "agents/managed_system.h"'
    'database/name_service.cpp|#include "manager/config_work_unit.h"'
  )
  local entry target planted backup
  for entry in "${cases[@]}"; do
    target=${entry%%|*}
    planted=${entry#*|}
    backup=$(mktemp)
    cp "$scratch/$target" "$backup"
    printf '%s\n' "$planted" >>"$scratch/$target"
    # The peer case needs the reverse edge as well to form a cycle.
    if [[ $target == database/* ]]; then
      printf '%s\n' '#include "database/name_service.h"' >>"$scratch/manager/config_work_unit.cpp"
    fi
    if check "$scratch" 2>/dev/null; then
      echo "self-test: not refused: $planted in $target" >&2
      rm -f "$backup"
      return 1
    fi
    cp "$backup" "$scratch/$target"
    rm -f "$backup"
    if [[ $target == database/* ]]; then
      cp "$here/manager/config_work_unit.cpp" "$scratch/manager/config_work_unit.cpp"
    fi
  done
  echo "include check self-test: ${#cases[@]} planted faults refused"
}

if [[ ${1:-} == --self-test ]]; then
  self_test
else
  check "${1:-$here}"
  echo "include check: no upward include"
fi
