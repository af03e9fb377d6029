# What the checks stand on: the PC's users and services, the package, and handhelds
# plugged in and out. Sourced by run.

owner=owner       # in plugdev, as Debian puts desktop users
stranger=stranger # not in plugdev
courses=1001,1005

pass() {
  echo "ok   $1" >>"$results"
  echo "== $(date +%T) ok: $1"
}
failed() {
  echo "FAIL $1: $2" >>"$results"
  echo "== $(date +%T) FAIL: $1: $2"
}

# waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  local i
  for ((i = 0; i < seconds * 2; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.5
  done
  return 1
}

as_user() {
  local user=$1
  shift
  runuser -u "$user" -- env HOME="/home/$user" XDG_RUNTIME_DIR="/tmp/run-$user" "$@"
}

setup_pc() {
  mkdir -p "$bin"
  cp "$share"/bin/* "$bin/"
  useradd -m -G plugdev "$owner"
  useradd -m "$stranger"
  mkdir -p -m 0700 "/tmp/run-$owner" "/tmp/run-$stranger"
  chown "$owner:" "/tmp/run-$owner"
  chown "$stranger:" "/tmp/run-$stranger"
  wait_for 120 nmcli -t general status || echo "guest: NetworkManager did not answer"
  # Three USB ports, each a controller of dummy_hcd with its own gadget side.
  modprobe dummy_hcd num=3
  modprobe libcomposite
  modprobe usb_f_fs
  mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config
  "$bin/course-server" --port 8615 >"$out/course-server.log" 2>&1 &
  wait_for 30 bash -c 'exec 3<>/dev/tcp/127.0.0.1/8615' || echo "guest: the course server did not start"
  office_lan
  other_interfaces_before=$(other_interfaces)
  echo "guest: the PC's own interfaces: $other_interfaces_before"
}

# The PC's own network card with a profile of its own, a fixed address on a hub with
# nothing behind it: the package must leave both alone.
office_lan() {
  local card
  card=$(other_interfaces | cut -d'[' -f1)
  nmcli connection add type ethernet ifname "$card" con-name "Office LAN" ipv4.method manual \
    ipv4.addresses 192.0.2.10/24 ipv6.method disabled >/dev/null &&
    nmcli connection up "Office LAN" >/dev/null || echo "guest: the office LAN profile did not come up"
}

# The system's interfaces that are no handheld's: their names, addresses and the
# NetworkManager profile of each.
other_interfaces() {
  local name
  for name in $(ls /sys/class/net); do
    case $name in lo | cvride* | usb* | eth*) continue ;; esac
    [[ -e /sys/class/net/$name/device ]] || continue
    printf '%s[%s|%s] ' "$name" "$(ip -4 -o addr show dev "$name" | awk '{print $4}' | xargs)" \
      "$(nmcli -g GENERAL.CONNECTION device show "$name" 2>/dev/null)"
  done
}

install_package() {
  local deb=$1
  cp "$deb" /tmp/
  # As an owner installs it: apt with the package's file, its dependencies already on
  # the PC (this PC has no network).
  if DEBIAN_FRONTEND=noninteractive apt-get install -y "/tmp/$(basename "$deb")" >"$out/install.log" 2>&1; then
    pass "the package installs with apt"
  else
    failed "the package installs with apt" "$(tail -n 5 "$out/install.log" | tr '\n' ' ')"
  fi
}

# plug SLOT IDS KIND NAME [emulator options]: a handheld of that kind on USB port SLOT
# (0..2) with USB ids IDS (vendor:product), its files in /srv/handheld-SLOT.
plug() {
  local slot=$1 ids=$2 kind=$3 name=$4
  shift 4
  local space=handheld$slot folder=/srv/handheld-$slot
  ip netns add "$space"
  ip -n "$space" link set lo up
  if [[ ! -d $folder ]]; then
    mkdir -p "$folder/DUVIRA/DB"
    printf 'CR-SYS-%s' "$slot" >"$folder/DUVIRA/serial.inf"
  fi
  ip netns exec "$space" "$bin/usb-handheld" --gadget "handheld$slot" --udc "dummy_udc.$slot" \
    --tap "hhtap$slot" --id "$ids" --serial "CR0000000$slot" >"$out/usb-handheld-$slot.log" 2>&1 &
  eval "usb_pid_$slot=$!"
  wait_for 20 grep -q plugged "$out/usb-handheld-$slot.log" || echo "guest: handheld $slot did not plug in"
  # A handheld tries its link again until the desktop answers (an older one connects
  # to the desktop as soon as its cable is up).
  (
    while :; do
      ip netns exec "$space" "$bin/handheld-emulator" --kind "$kind" --name "$name" --folder "$folder" "$@"
      sleep 1
    done
  ) >>"$out/handheld-$slot.log" 2>&1 &
  eval "emulator_pid_$slot=$!"
}

unplug() {
  local slot=$1 usb emulator
  eval "usb=\${usb_pid_$slot:-} emulator=\${emulator_pid_$slot:-}"
  [[ -n $emulator ]] && { kill "$emulator"; pkill -P "$emulator"; wait "$emulator"; } 2>/dev/null
  ip netns pids "handheld$slot" 2>/dev/null | xargs -r kill 2>/dev/null
  [[ -n $usb ]] && wait "$usb" 2>/dev/null
  ip netns del "handheld$slot" 2>/dev/null
  eval "usb_pid_$slot= emulator_pid_$slot="
}

# The name of the cable's interface that appears for the handheld on port SLOT: the
# network interface whose USB device sits on that port's bus.
interface_of_slot() {
  local slot=$1 name
  for name in $(ls /sys/class/net); do
    local path
    path=$(readlink -f "/sys/class/net/$name/device" 2>/dev/null) || continue
    [[ $path == */dummy_hcd.$slot/* ]] && { echo "$name"; return 0; }
  done
  return 1
}

service_active() { [[ $(systemctl is-active "corvane-linkd@$1.service") == active ]]; }

md5_of_pair() { { cat "$1"; printf '%s' "$2"; } | md5sum | cut -d' ' -f1; }

# The handheld's pair is right by hand: golf.inf's digest is the MD5 of golf.db's bytes
# followed by the serial number's bytes, in 32 lowercase hex digits.
pair_is_right() {
  local slot=$1 folder=/srv/handheld-$1/DUVIRA
  local database=$folder/DB/golf.db info=$folder/DB/golf.inf serial
  serial=$(cat "$folder/serial.inf")
  [[ -s $database && -f $info ]] || { echo "no golf.db or golf.inf on handheld $slot"; return 1; }
  local expected written
  expected=$(md5_of_pair "$database" "$serial")
  written=$(tr -d '\r' <"$info" | awk '$1 == "md5sum" {print $2}')
  [[ $written =~ ^[0-9a-f]{32}$ ]] || { echo "golf.inf has no digest of 32 lowercase hex digits: $written"; return 1; }
  [[ $written == "$expected" ]] || { echo "golf.inf says $written, golf.db with its serial gives $expected"; return 1; }
}
