# Sourced by run-plugin-test.sh and scripts/gimp-screenshots.sh: a throw-away
# GIMP profile that finds the plug-in in the build tree, and the reference
# service on loopback.

# gimp_profile <folder> <plug-ins folder> [more gimprc lines...]: HOME and the
# GIMP profile under <folder> (run GIMP with HOME=<folder>/home and
# GIMP2_DIRECTORY=<folder>/profile). The plug-in path keeps GIMP's own
# plug-ins, unlike GIMP2_PLUGINDIR.
gimp_profile() {
  local work=$1 plugins=$2
  shift 2
  # gradients: GIMP writes there on exit and complains when it is missing.
  mkdir -p "$work/home" "$work/profile/gradients" "$work/profile/environ"
  {
    printf '(plug-in-path "${gimp_dir}/plug-ins:${gimp_plug_in_dir}/plug-ins:%s")\n' "$plugins"
    if [ $# -gt 0 ]; then printf '%s\n' "$@"; fi
  } > "$work/profile/gimprc"
}

# start_service <qelgenai> <folder>: `qelgenai serve` on a free loopback port
# with a token of its own. Sets service_pid, service_url and service_token
# (the last two empty when it did not start; its errors in <folder>/serve.err).
start_service() {
  "$1" serve --json --port 0 > "$2/serve.out" 2> "$2/serve.err" &
  service_pid=$!
  for _ in $(seq 100); do
    [ -s "$2/serve.out" ] && break
    sleep 0.1
  done
  service_url=$(sed -n 's/.*"url": *"\([^"]*\)".*/\1/p' "$2/serve.out")
  service_token=$(sed -n 's/.*"token": *"\([^"]*\)".*/\1/p' "$2/serve.out")
}
