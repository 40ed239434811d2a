#!/bin/sh
# Installs the Debian packages that building and testing need, only those
# that are missing: as root, or through sudo where it is there; otherwise it
# prints the one apt-get line to run and fails. Extra package names may be
# given as arguments. Used by the Makefile and by .ci/run.
set -e
packages="cmake ninja-build g++ make pkg-config libgtest-dev libffi-dev libedit-dev python3 $*"

# Not a Debian system: nothing to check here; the build says what is missing.
command -v dpkg-query >/dev/null 2>&1 || exit 0

missing=""
for p in $packages; do
  case "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" in
    *"install ok installed") ;;
    *) missing="$missing $p" ;;
  esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ]; then
  sudo=""
elif command -v sudo >/dev/null 2>&1; then
  sudo="sudo"
else
  echo "prereqs: these packages are missing:$missing" >&2
  echo "prereqs: as root, run:  apt-get update && apt-get install -y$missing" >&2
  exit 1
fi
echo "prereqs: installing$missing" >&2
$sudo apt-get update -q
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
