#!/bin/sh
# Runs the test build of the app under valgrind, for by-hand soaks:
#   SARNAVEL_APP=tests/fullstack/valgrind-app.sh SOAK_SLOW=4 node --test tests/fullstack/soak.test.mjs
# Malloc=1 makes WebKit use the system allocator, so valgrind sees its blocks.
# One log per process goes to $VALGRIND_LOGS (default /tmp/sarnavel-valgrind).
logs=${VALGRIND_LOGS:-/tmp/sarnavel-valgrind}
mkdir -p "$logs"
here=$(cd "$(dirname "$0")/../.." && pwd)
export Malloc=1
# The keyring is asked from the loop with a short wait, too short under valgrind.
export SARNAVEL_TEST_KEY_STORE=file
exec valgrind --error-limit=no --num-callers=40 --log-file="$logs/app-%p.log" "$here/build/test/app/sarnavel" "$@"
