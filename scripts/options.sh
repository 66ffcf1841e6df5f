# Sourced by the scripts that take an optional build directory: prints the
# calling script's "# Usage:" line for -h or --help and stops, and refuses
# any other option with that line on standard error.
case "${1:-}" in
  -h|--help) sed -n 's/^# Usage: /Usage: /p' "$0"; exit 0 ;;
  -*) echo "nolt: unknown option $1" >&2; sed -n 's/^# Usage: /Usage: /p' "$0" >&2; exit 2 ;;
esac
