#!/bin/sh
# other_user_tests.sh [ctest options...]: runs the tests labelled "other_user" (those whose
# programs run part of a test as another user: TB_OTHER_USER_TESTS, cmake/TbTestLabels.cmake)
# from a copy of the checkout inside a folder of mode 0700, as a clone in root's home folder
# or in one made by `mktemp -d` is: no other user can enter the build there, so a test that
# hands another user the build's staged files, rather than a copy in a folder of its own
# making, fails here. The copy holds the checkout's files (git ls-files, the working tree's
# content); its build makes only the target tb_tests_other_user (those programs, the
# libraries and modules a started system loads, the small helper programs), through the
# compiler cache of the plain build when there is one. The copy is removed at the end.
# TB_CMAKE_OPTIONS adds configure options (CI's).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
outer=$(mktemp -d)
trap 'rm -rf "$outer"' EXIT
chmod 0700 "$outer"
copy="$outer/checkout"
mkdir "$copy"
(cd "$here" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) | (cd "$copy" && tar -xf -)
# Compiler-cache paths relative to the copy, so that it hits what the plain build left.
export CCACHE_BASEDIR="$copy"
# shellcheck disable=SC2086
cmake -S "$copy" -B "$copy/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTB_BUILD_BENCHMARKS=OFF \
  ${TB_CMAKE_OPTIONS:-}
cmake --build "$copy/build" --target tb_tests_other_user
# Every program those tests run is built by that target.
python3 -B "$copy/scripts/check_label_targets.py" "$copy/build" other_user
echo "other_user_tests: the checkout's copy is in $outer, of mode $(stat -c %a "$outer")"
ctest --test-dir "$copy/build" --output-on-failure -j"$(nproc)" --timeout 600 -L '^other_user$' --no-tests=error "$@"
