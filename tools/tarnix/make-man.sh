#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: make-man.sh TOOL VERSION OUT
# Writes the manual page tarnix(1) from the tool's own help, so the page says what the
# program says: the top-level help first, then a section per subcommand group holding
# the help of the group and of each of its subcommands.
set -eu
tool=$1 version=$2 out=$3

# Help text as it is, in a no-fill block: backslashes and leading dots made harmless.
verbatim() {
  printf '.nf\n'
  sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/" -e 's/-/\\-/g'
  printf '.fi\n'
}

# The names listed under "Subcommands:" of a help text.
subcommands() {
  awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1; next } on && /^[^ ]/ { on = 0 }'
}

upper() { printf '%s' "$1" | tr '[:lower:]' '[:upper:]'; }

tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
{
  printf '.TH TARNIX 1 "" "tarnix %s" "User Commands"\n' "$version"
  printf '.SH NAME\ntarnix \\- the Vantrel board from the command line, real or simulated\n'
  printf '.SH SYNOPSIS\n.B tarnix\n[\\fIOPTIONS\\fR] \\fISUBCOMMAND\\fR [\\fIARGS\\fR]\n'
  printf '.SH DESCRIPTION\n'
  "$tool" --help | verbatim
  for group in $("$tool" --help | subcommands); do
    printf '.SH "TARNIX %s"\n' "$(upper "$group")"
    "$tool" "$group" --help | verbatim
    for sub in $("$tool" "$group" --help | subcommands); do
      printf '.SS "tarnix %s %s"\n' "$group" "$sub"
      "$tool" "$group" "$sub" --help | verbatim
    done
  done
  printf '.SH "SEE ALSO"\nThe documentation in /usr/share/doc/tarnix and at the project'"'"'s home.\n'
} >"$tmp"
mv "$tmp" "$out"
trap - EXIT
