# Sourced by the screenshot scripts: a simulated cable made through velkor-cable-sim's control server.
#   start_simulator BUILD WORK   starts BUILD's simulator serving cables linked in the folder WORK,
#                                sets simulator_pid (the caller's cleanup stops it) and opens the
#                                control connection as descriptor 5
#   control COMMAND...           sends each command on it; each must be answered "ok ..."
# One connection for all commands: a cable lives as long as the connection that made it.
start_simulator() {
  mkfifo "$2/simulator.out"
  "$1/tools/cable-sim/velkor-cable-sim" --serve 0 --link-folder "$2" >"$2/simulator.out" &
  simulator_pid=$!
  exec 3<"$2/simulator.out"
  local server
  read -r -t 10 server <&3
  exec 5<>"/dev/tcp/127.0.0.1/$server"
}

control() {
  local command answer
  for command in "$@"; do
    echo "$command" >&5
    read -r -t 10 answer <&5
    [[ "$answer" == ok* ]] || { echo "$command: $answer" >&2; exit 1; }
  done
}
