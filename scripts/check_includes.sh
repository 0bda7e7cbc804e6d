#!/usr/bin/env bash
# Refuses an #include that breaks the layers
#   host <- foundation <- objectmodel <- database, agents <- manager <- frontend, vzapp
# (the manager starts the store and the agents' path and holds them, so it sits above
# both; the store and the agents know each other only through the object model's ports)
# that is: a quoted include that points upwards; two folders of one tier that include
# each other both ways; a layer header reached with <...> or a relative "../" path (both
# slip past the first rule); an operating-system or third-party header outside host/
# (only the C++ and C standard headers are open to every layer); and, in frontend/, the
# concrete configuration: its header, or a dynamic_cast to it or to a client session (the
# tables see the object model's ports and the client port, so their tests run on fakes).
# Usage: check_includes.sh [root]      check the tree at root (default: the repository)
#        check_includes.sh --self-test plant faults in a copy and expect each refused
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
layers=(host foundation objectmodel manager database agents frontend vzapp)

# The command that lists frontend/'s casts down to the configuration or a client session.
frontend_casts() {
  printf 'grep -rnE --include=*.h --include=*.cpp %q %q 2>/dev/null' \
    'dynamic_cast<[[:space:]]*(const[[:space:]]+)?(CMConfiguration|CMUserSession)[[:space:]]*[*&>]' "$1/frontend"
}

check() {
  local root=$1 dirs=() dir
  for dir in "${layers[@]}"; do
    [[ -d $root/$dir ]] && dirs+=("$root/$dir")
  done
  [[ ${#dirs[@]} -gt 0 ]] || return 0
  # One pass over every include line, given as "path:line:text".
  grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' \
      "${dirs[@]}" |
    awk -v root="$root/" -v casts="$(frontend_casts "$root")" '
      BEGIN {
        split("host:0 foundation:1 objectmodel:2 database:3 agents:3 manager:4 frontend:5 vzapp:5", pairs, " ")
        for (i in pairs) { split(pairs[i], kv, ":"); rank[kv[1]] = kv[2] }
        n = split("assert.h complex.h ctype.h errno.h fenv.h float.h inttypes.h iso646.h limits.h " \
                  "locale.h math.h setjmp.h signal.h stdalign.h stdarg.h stdatomic.h stdbool.h " \
                  "stddef.h stdint.h stdio.h stdlib.h string.h tgmath.h time.h uchar.h wchar.h wctype.h",
                  cheads, " ")
        for (i = 1; i <= n; i++) standardC[cheads[i]] = 1
        status = 0
      }
      function refuse(why) { print why ": " where > "/dev/stderr"; status = 1 }
      {
        path = $0; sub(/:.*/, "", path)
        rel = substr(path, length(root) + 1)
        from = rel; sub(/\/.*/, "", from)
        text = $0; sub(/^[^:]*:[0-9]+:/, "", text)
        where = rel ":" substr($0, length(path) + 2)
        if (match(text, /"[^"]*"/)) {
          target = substr(text, RSTART + 1, RLENGTH - 2)
          if (target ~ /(^|\/)\.\.?\//) { refuse("relative include"); next }
          if (from == "frontend" && target == "manager/configuration.h") {
            refuse("front end reaches the concrete configuration"); next
          }
          to = target; sub(/\/.*/, "", to)
          if (!(to in rank) || to == from) next
          if (rank[to] > rank[from]) refuse("upward include")
          else if (rank[to] == rank[from] && !((from ">" to) in edge)) edge[from ">" to] = where
          next
        }
        if (match(text, /<[^>]*>/)) {
          target = substr(text, RSTART + 1, RLENGTH - 2)
          to = target; sub(/\/.*/, "", to)
          if (to in rank) { refuse("layer header included with <>"); next }
          if (from == "host") next
          if (target ~ /^[a-z_]+$/ || target in standardC) next
          refuse("operating-system or library header outside host/")
        }
      }
      END {
        while ((casts | getline cast) > 0) {
          where = substr(cast, length(root) + 1)
          refuse("front end reaches the concrete configuration")
        }
        close(casts)
        for (e in edge) {
          split(e, ends, ">")
          back = ends[2] ">" ends[1]
          if ((back in edge) && e < back) {
            print "folders include each other: " edge[e] " and " edge[back] > "/dev/stderr"
            status = 1
          }
        }
        exit status
      }'
}

self_test() {
  local scratch
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' RETURN
  local dir
  for dir in "${layers[@]}"; do
    [[ -d $here/$dir ]] && cp -r "$here/$dir" "$scratch/"
  done
  check "$scratch" || { echo "self-test: the clean tree is refused" >&2; return 1; }

  # Each case names the refusal it expects, then "@" and its lines (separated by "|"),
  # which are planted at the end of files of a fresh copy; the peer case needs the
  # reverse edge as well to form a cycle. The reason is checked because a planted
  # include can be refused by another rule than the one under test (manager/ includes
  # database/, so database/ including manager/ also closes a cycle).
  local -a cases=(
    'upward include@objectmodel/config_item.h=#include "manager/user_session.h"'
    'upward include@foundation/lock.cpp=  #  include "objectmodel/attribute.h"'
    'upward include@objectmodel/attribute.cpp=#include "agents/managed_system.h"'
    'upward include@database/name_service.cpp=#include "manager/config_work_unit.h"'
    'upward include@agents/config_agent.h=#include "manager/configuration.h"'
    'folders include each other@database/name_service.cpp=#include "agents/config_agent.h"|agents/config_agent.cpp=#include "database/name_service.h"'
    'layer header included with <>@objectmodel/config_item.h=#include <manager/user_session.h>'
    'relative include@objectmodel/attribute.cpp=#include "../manager/user_session.h"'
    'relative include@manager/config_work_unit.cpp=#include "./config_work_unit.h"'
    'operating-system or library header outside host/@database/name_service.cpp=#include <unistd.h>'
    'operating-system or library header outside host/@foundation/lock.cpp=#include <sys/mman.h>'
    'operating-system or library header outside host/@manager/config_work_unit.cpp=#include <lmdb.h>'
    'front end reaches the concrete configuration@frontend/lock_table.cpp=#include "manager/configuration.h"'
    'front end reaches the concrete configuration@frontend/locator.cpp=auto* s = dynamic_cast<CMUserSession*>(p);'
    'front end reaches the concrete configuration@frontend/anchor.cpp=auto& c = dynamic_cast<const CMConfiguration&>(*p);'
  )
  local entry want plant target planted why caught=0
  local -a plants
  for entry in "${cases[@]}"; do
    want=${entry%%@*}
    IFS='|' read -r -a plants <<<"${entry#*@}"
    for plant in "${plants[@]}"; do
      target=${plant%%=*}
      cp "$scratch/$target" "$scratch/$target.clean"
      printf '%s\n' "${plant#*=}" >>"$scratch/$target"
    done
    why=$(check "$scratch" 2>&1 >/dev/null) && planted=kept || planted=refused
    for plant in "${plants[@]}"; do
      target=${plant%%=*}
      [[ -f $scratch/$target.clean ]] && mv "$scratch/$target.clean" "$scratch/$target"
    done
    if [[ $planted == kept ]]; then
      echo "self-test: not refused: $entry" >&2
      return 1
    fi
    if [[ $why != *"$want: "* ]]; then
      echo "self-test: refused, but not as \"$want\": $entry" >&2
      printf '%s\n' "$why" >&2
      return 1
    fi
    caught=$((caught + 1))
  done
  # The host layer is where the operating system is reached: its own headers stay allowed.
  printf '%s\n' '#include <sys/mman.h>' >>"$scratch/host/trace.cpp"
  check "$scratch" 2>/dev/null || { echo "self-test: host/ refused an operating-system header" >&2; return 1; }
  echo "include check self-test: $caught planted faults refused"
}

if [[ ${1:-} == --self-test ]]; then
  self_test
else
  check "${1:-$here}"
  echo "include check: no upward include"
fi
