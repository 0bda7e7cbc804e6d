#!/usr/bin/env bash
# The first start's import files: when the data folder (ZEB_DATA_DIR, default ./data) does
# not exist yet, copies the example (examples/*.cdi) and the queue-manager plug-in's own
# import files (vzapp/import/*.cdi, which install its application) into the import folder
# (ZEB_IMPORT_DIR, default "import" in the data folder), so the first start imports them.
# Takes the arguments of
# `zebhost run`: a settings file given with --settings names the folders as the host reads
# them (the file's values win over the environment). Files already in the import folder
# are kept. Run from the top of the clone, as scripts/run.sh does.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# The value of a setting in a settings file as the host reads it: KEY=VALUE lines, blanks
# around key and value trimmed, "#" lines skipped, the last line of a key counting.
# Prints nothing when the file does not set it.
setting_in_file() {
  local name=$1 file=$2 line key value found="" seen=0
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    line="${line#"${line%%[![:blank:]]*}"}"
    if [ -z "$line" ] || [ "${line:0:1}" = "#" ] || [[ $line != *=* ]]; then continue; fi
    key=${line%%=*}
    key="${key%"${key##*[![:blank:]]}"}"
    value=${line#*=}
    value="${value#"${value%%[![:blank:]]*}"}"
    value="${value%"${value##*[![:blank:]]}"}"
    if [ "$key" = "$name" ]; then
      found=$value
      seen=1
    fi
  done <"$file"
  if [ "$seen" = 1 ]; then printf '%s' "$found"; fi
}

data_dir=${ZEB_DATA_DIR:-./data}
import_dir=${ZEB_IMPORT_DIR:-}
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
  if [ "${args[i]}" = "--settings" ] && [ -f "${args[i + 1]}" ] && [ -r "${args[i + 1]}" ]; then
    value=$(setting_in_file ZEB_DATA_DIR "${args[i + 1]}")
    if [ -n "$value" ]; then data_dir=$value; fi
    value=$(setting_in_file ZEB_IMPORT_DIR "${args[i + 1]}")
    if [ -n "$value" ]; then import_dir=$value; fi
  fi
done
import_dir=${import_dir:-$data_dir/import}

# Only the first start: a data folder that exists has had its start already.
if [ -e "$data_dir" ]; then exit 0; fi
mkdir -p "$import_dir"
shopt -s nullglob
for example in "$top"/examples/*.cdi "$top"/vzapp/import/*.cdi; do
  name=$(basename "$example")
  if [ -e "$import_dir/$name" ]; then continue; fi
  cp "$example" "$import_dir/$name"
  echo "first start: $name placed in $import_dir"
done
