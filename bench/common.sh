# Shared by the benchmark scripts, which source it after defining `usage`.

die() {
  echo "bench: $*" >&2
  exit 1
}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"

# Takes one option both scripts understand: a positive whole number for an option named in
# `number_options` (space-separated; --small-rows sets small_rows), --build-dir, --help.
# Anything else is a usage error. Sets `taken` to the number of arguments used.
common_option() {
  case "$1" in
    --build-dir)
      [[ $# -ge 2 ]] || die "--build-dir wants a folder"
      build=$(realpath -m "$2")
      taken=2
      ;;
    -h | --help)
      usage
      exit 0
      ;;
    *)
      if [[ " $number_options " != *" $1 "* ]]; then
        usage >&2
        exit 2
      fi
      [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || die "$1 wants a positive whole number"
      local name=${1#--}
      declare -g "${name//-/_}=$2"
      taken=2
      ;;
  esac
}
