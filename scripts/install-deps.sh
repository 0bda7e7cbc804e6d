#!/usr/bin/env bash
# Installs the Debian packages a job needs:
#   install-deps.sh run   what building and running the host program on its embedded store needs,
#                         and psql (with pgbench) to reach its tables
#   install-deps.sh       all of that and what the tests, the relational stores, the fuzz
#                         targets and the benchmarks need
# Idempotent: when everything is present it prints nothing and touches no package list.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config ccache
  liblmdb-dev
  unixodbc unixodbc-dev
  libpq-dev libssl-dev
  libexpat1-dev
  tzdata
  postgresql-client
)
if [[ ${1:-all} != run ]]; then
  packages+=(
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    libsqliteodbc odbc-postgresql postgresql
    python3-psycopg2 openssl
    clang libclang-rt-dev
    binutils
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Another install (an unattended upgrade, a second checkout's script) may hold the package
# manager's locks: wait for it instead of failing. apt waits for the dpkg lock by itself
# when told to; the lists lock of "update" is waited for here, up to the same limit.
lock_wait=900
apt_get() {
  local started=$SECONDS said=0 errors
  errors=$(mktemp)
  until $sudo_cmd apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>"$errors"; do
    if ! grep -qiE 'could not get lock|unable to (acquire|lock)' "$errors" || ((SECONDS - started >= lock_wait)); then
      cat "$errors" >&2
      rm -f "$errors"
      return 1
    fi
    if ((said == 0)); then
      echo "install-deps: waiting for another package install to finish" >&2
      said=1
    fi
    sleep 3
  done
  grep -v '^debconf: ' "$errors" >&2 || true
  rm -f "$errors"
}

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq
  apt_get install -y -qq "${missing[@]}" >/dev/null
fi
