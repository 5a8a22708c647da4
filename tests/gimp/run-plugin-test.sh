#!/usr/bin/env bash
# The GIMP plug-in headless: gimp-console without a display, a throw-away HOME
# and profile whose plug-in-path adds the build tree, against the reference
# service on loopback. GIMP's exit status says nothing, so the PASS/FAIL lines
# are counted and a missing end line or a timeout is a failure.
#   run-plugin-test.sh <qelgenai> <gimp-console> <plug-ins folder> <test.scm>
set -u
cli=$1 gimp=$2 plugins=$3 script=$4
limit=${QELGENAI_GIMP_TEST_SECONDS:-90}

source "$(dirname "$0")/gimp-session.sh"

work=$(mktemp -d)
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; fi
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
gimp_profile "$work" "$plugins"

passed=0
failed=0
fail() { echo "FAIL $1"; failed=$((failed + 1)); }
finish() { echo "$passed passed, $failed failed"; [ "$failed" -eq 0 ]; exit $?; }

start_service "$cli" "$work"
if [ -z "$service_url" ] || [ -z "$service_token" ]; then
  fail "the reference service starts"
  cat "$work/serve.err"
  finish
fi
export QELGENAI_SERVICE_URL=$service_url
token=$service_token
QELGENAI_TOKEN=$token "$cli" accept-terms > /dev/null || fail "the legal notice is accepted"

# One GIMP session running the script in `phase` with `token`, which reaches
# the plug-in through the profile's environ folder as a user would set it.
run_gimp() {
  local phase=$1 token=$2 log="$work/$1.log"
  {
    printf '(define test-phase "%s")\n(define xcf-path "%s")\n' "$phase" "$work/test.xcf"
    cat "$script"
  } > "$work/$phase.scm"
  printf 'QELGENAI_TOKEN=%s\n' "$token" > "$work/profile/environ/qelgenai.env"
  HOME="$work/home" GIMP2_DIRECTORY="$work/profile" \
    timeout "$limit" "$gimp" -i -d -f --no-splash \
    -b "(load \"$work/$phase.scm\")" -b '(gimp-quit 0)' > "$log" 2>&1
  local status=$?
  [ "$status" -eq 124 ] && fail "$phase: GIMP finished within $limit s"
  # Console messages read "script-fu.exe Message: PASS ..." or similar.
  while IFS= read -r line; do
    case "$line" in
      PASS*) echo "$line"; passed=$((passed + 1)) ;;
      FAIL*) echo "$line"; failed=$((failed + 1)) ;;
    esac
  done < <(sed -n 's/^.*: \(\(PASS\|FAIL\) .*\)$/\1/p' "$log")
  if ! grep -q 'qelgenai-test: end' "$log"; then
    fail "$phase: the script ran to its end"
    cat "$log"
  fi
}

run_gimp wrong-token "not-$token"
run_gimp main "$token"

# Credits: 1 + 2 + 1 for the three tools, 1 for the second generate; nothing for failures.
credits=$(QELGENAI_TOKEN=$token "$cli" credits)
if [ "$credits" = "95" ]; then passed=$((passed + 1)); echo "PASS credits spent"; else fail "credits spent (95 left, got $credits)"; fi
finish
