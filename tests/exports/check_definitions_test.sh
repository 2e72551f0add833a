#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: check_definitions_test.sh PYTHON CHECKER CC NM
# Builds a small library in a git tree of its own, whose functions are defined in every
# way the checker must tell apart, and holds the checker to the names it reports: those
# without a definition line git grep finds, and no other. Then gives them written-out
# definitions and expects the checker to pass.
set -eu
python=$1 checker=$2 cc=$3 nm=$4
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cd "$tree"
git init -q .
mkdir src
cat >src/lib.c <<'EOF'
#define MAKE(name) int name##_built(void) { return 1; }

int one_line(int a) { return a; }
unsigned int
split_head(void) {
  return 2;
}
int split_params(int a,
                 int b)  // the body on a line of its own
{
  return a + b;
}
int declared_only(void);
MAKE(macro)
/* int in_comment(void) { return 0; } */
int in_comment(void);
int called_only(void);
int caller(void) {
  return called_only() + declared_only();
}
EOF
cat >src/hidden.c <<'EOF'
int declared_only(void) { return 3; }
int in_comment(void) { return 4; }
int called_only(void) { return 5; }
EOF
# hidden.c stays untracked: git grep does not see it, as a reader of the tree would not.
git add src/lib.c
"$cc" -shared -fPIC -o lib.so src/lib.c src/hidden.c

expected='called_only
declared_only
in_comment
macro_built'
status=0
out=$("$python" "$checker" --nm "$nm" --root "$tree" lib.so) || status=$?
reported=$(printf '%s\n' "$out" | sed -n 's/^exported, but git grep finds no definition in src: //p')
if [ "$status" -ne 1 ] || [ "$reported" != "$expected" ]; then
  printf 'expected exit 1 and the names:\n%s\ngot exit %s and:\n%s\n' "$expected" "$status" "$out"
  exit 1
fi

# Written out and tracked, every name has its definition.
git add src/hidden.c
sed -i 's/^MAKE(macro)$/int macro_built(void) { return 1; }/' src/lib.c
if ! out=$("$python" "$checker" --nm "$nm" --root "$tree" lib.so); then
  printf 'expected every definition found, got:\n%s\n' "$out"
  exit 1
fi
echo "checker reports exactly the names without a definition"
