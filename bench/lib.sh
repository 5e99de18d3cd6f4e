# Shared by the bench scripts: sourced, never run.

# Stops the script (status 2) when one of the programs it needs is missing.
# Usage: need_tools SCRIPT_NAME TOOL...
need_tools() {
  local me=$1 tool
  shift
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "$me: $tool is not installed" >&2
      exit 2
    fi
  done
}

# The whole path of a file, for processes that run in another directory.
whole_path() {
  echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
}
