# The checks, in the order an owner meets them. Sourced by run after lib.sh.

# An id that the kernel's ipaq driver does not list, and two that it does (HTC's and
# Microsoft's, which many Windows Mobile handhelds report in their RNDIS mode).
plain_id=0bb4:0b51
ipaq_ids="0bb4:00ce 045e:00ce"
profile="Corvane Ride handheld"
iface=

# check NAME FUNCTION [ARGS]: runs the function in this shell (it may set what later
# checks use); what it prints tells why when it fails.
check() {
  local name=$1
  shift
  local why=$out/why
  if "$@" >"$why" 2>&1; then
    pass "$name"
  else
    failed "$name" "$(tail -n 4 "$why" | tr '\n' ' ')"
  fi
  cat "$why"
}

in_ipaq_table() {
  local vendor=${1%:*} product=${1#*:}
  modinfo -F alias ipaq | grep -qi "^usb:v${vendor}p${product}d"
}

# The interface of the handheld on port SLOT, once it is there and named; sets iface.
named_cable() { [[ $(interface_of_slot "$1") =~ ^cvride[0-9]+$ ]]; }
cable_interface() {
  local slot=$1
  if ! wait_for 90 named_cable "$slot"; then
    iface=$(interface_of_slot "$slot") || { echo "no network interface for the handheld on port $slot"; return 1; }
    echo "its interface is $iface, not cvrideN"
    return 1
  fi
  iface=$(interface_of_slot "$slot")
}

profile_on() {
  [[ $(nmcli -g GENERAL.CONNECTION device show "$1" 2>/dev/null) == "$profile" ]] &&
    ip -4 -o addr show dev "$1" | grep -q ' 169\.254\.2\.2/24 '
}

profile_gives_address() {
  wait_for 90 profile_on "$iface" || {
    echo "profile: $(nmcli -g GENERAL.CONNECTION device show "$iface"), addresses: $(ip -4 -o addr show dev "$iface")"
    return 1
  }
  if ip route show default | grep -q "dev $iface"; then
    echo "a default route on $iface: $(ip route show default)"
    return 1
  fi
}

service_started_by_plug() {
  wait_for 90 service_active "$iface" || {
    echo "corvane-linkd@$iface.service is $(systemctl is-active "corvane-linkd@$iface.service")"
    echo "device unit wants: $(systemctl show -p Wants "sys-subsystem-net-devices-$iface.device")"
    return 1
  }
}

socket_for_owners() {
  local socket=/run/corvane-ride/$iface.sock
  [[ -S $socket ]] || { echo "no socket $socket"; return 1; }
  local mode
  mode=$(stat -c '%U:%G %a' "$socket")
  [[ $mode == "root:plugdev 660" ]] || { echo "the socket is $mode"; return 1; }
}

# devices, as USER, lists every name given.
devices_list() {
  local user=$1
  shift
  local listed name
  listed=$(as_user "$user" corvane-update devices 2>&1)
  echo "$listed"
  for name in "$@"; do
    grep -q "^$name " <<<"$listed" || { echo "no $name in the list"; return 1; }
  done
}

devices_list_soon() {
  wait_for 60 devices_list "$@" || devices_list "$@"
}

update_and_verify() {
  local slot
  as_user "$owner" corvane-update update --all --courses "$courses" || return 1
  as_user "$owner" corvane-update verify || return 1
  for slot in "$@"; do
    pair_is_right "$slot" || return 1
  done
}

# Plugs in a handheld and checks it on its way up; leaves iface set.
plug_and_check() {
  local slot=$1 ids=$2 kind=$3 name=$4 what=$5
  shift 5
  plug "$slot" "$ids" "$kind" "$name" "$@"
  check "$what: the interface cvrideN" cable_interface "$slot" || return 1
  check "$what: NetworkManager's profile gives 169.254.2.2/24 and no default route" profile_gives_address
  check "$what: corvane-linkd@$iface started by the plug-in alone" service_started_by_plug
}

gone_after_unplug() {
  local cable=$1
  local i
  for ((i = 0; i < 60; i++)); do
    ! service_active "$cable" && [[ $(systemctl is-active "corvane-linkd@$cable.socket") != active ]] &&
      [[ ! -e /run/corvane-ride/$cable.sock ]] && return 0
    sleep 1
  done
  echo "service: $(systemctl is-active "corvane-linkd@$cable.service"), socket unit:" \
    "$(systemctl is-active "corvane-linkd@$cable.socket"), socket file: $(ls /run/corvane-ride/ 2>&1)"
  return 1
}

# A user's first start of the window asks for the language before the window shows:
# Return picks the flag that holds the focus (English here). A start with a language
# stored goes straight to the window. The dialog closes on the key's press, so the
# X server refuses its release (BadWindow), which says nothing here.
first_start='
    dialog=$(timeout 20 xdotool search --sync --onlyvisible --name "^Please select language\$" | head -n 1)
    if [[ -n $dialog ]]; then
      sleep 1
      xdotool key --window "$dialog" Return 2>/dev/null
    fi'

# The installed program under a real X server, its main button (Connect) pressed: it
# has found the handheld once it has read the handheld's serial file over the cable
# (the file's access time, set far back first, moves).
window_connects() {
  local serial=/srv/handheld-0/DUVIRA/serial.inf log=$out/window.log
  touch -a -d 2000-01-01 "$serial"
  local before
  before=$(stat -c %X "$serial")
  as_user "$owner" env SERIAL="$serial" BEFORE="$before" FIRST_START="$first_start" \
    xvfb-run -a -s '-screen 0 1024x768x24' bash -c '
    CorvanePlusMobileGolf &
    program=$!
    eval "$FIRST_START"
    window=$(timeout 60 xdotool search --sync --onlyvisible --name "^Corvane Ride Rizeza Golf" | head -n 1)
    [[ -n $window ]] || { echo "no window"; kill $program; exit 1; }
    sleep 2
    xdotool key --window "$window" Return
    for ((i = 0; i < 60; i++)); do
      [[ $(stat -c %X "$SERIAL") != "$BEFORE" ]] && break
      # A key pressed before the window took keys is lost: pressed once more.
      ((i == 20)) && xdotool key --window "$window" Return
      sleep 1
    done
    kill $program
    [[ $(stat -c %X "$SERIAL") != "$BEFORE" ]] || { echo "Connect did not read the handheld"; exit 1; }' \
    >"$log" 2>&1 || { tail -n 5 "$log"; return 1; }
}

# The same window for a user not in plugdev: Connect tells at once, in the program's
# message box, that the link's socket refused them (the box's text cannot be read
# from outside; it is the text corvane-update prints, checked above). Without it the
# window waits for a handheld that never comes.
window_tells_stranger() {
  local log=$out/window-stranger.log
  as_user "$stranger" env FIRST_START="$first_start" xvfb-run -a -s '-screen 0 1024x768x24' bash -c '
    CorvanePlusMobileGolf &
    program=$!
    eval "$FIRST_START"
    window=$(timeout 60 xdotool search --sync --onlyvisible --name "^Corvane Ride Rizeza Golf" | head -n 1)
    [[ -n $window ]] || { echo "no window"; kill $program; exit 1; }
    sleep 2
    xdotool key --window "$window" Return
    box=$(timeout 30 xdotool search --sync --onlyvisible --name "^Corvane Ride Rizeza\$" | head -n 1)
    kill $program
    [[ -n $box ]] || { echo "no message box after Connect"; exit 1; }' >"$log" 2>&1 || { tail -n 5 "$log"; return 1; }
}

walk_over_cable() {
  local walk=/tmp/walk
  rm -rf "$walk" && mkdir -p "$walk/shots" "$walk/config" "$walk/cache" && chown -R "$owner:" "$walk"
  chmod -R a+rX /srv/handheld-0
  as_user "$owner" env CORVANE_LINK_SOCKET="/run/corvane-ride/$iface.sock" XDG_CONFIG_HOME="$walk/config" \
    XDG_CACHE_HOME="$walk/cache" xvfb-run -a -s '-screen 0 1024x768x24' \
    "$bin/session-walk" --screenshots "$walk/shots" --link-folder /srv/handheld-0 >"$out/walk.log" 2>&1
  local status=$?
  cp -r "$walk/shots" "$out/walk-shots" 2>/dev/null
  cat "$out/walk.log"
  return $status
}

password_right() {
  printf 'green fairway' >/home/$owner/right
  as_user "$owner" corvane-update update --device usb:Locked --password-file /home/$owner/right \
    --courses "$courses" && pair_is_right 1
}

password_wrong() {
  printf 'rough' >/home/$owner/wrong
  local said
  said=$(as_user "$owner" corvane-update devices --device usb:Locked --password-file /home/$owner/wrong 2>&1)
  local status=$?
  echo "$said (exit $status)"
  [[ $status -ne 0 ]] && grep -qi password <<<"$said"
}

stranger_told_why() {
  local said status
  said=$(as_user "$stranger" corvane-update devices 2>&1)
  status=$?
  echo "$said (exit $status)"
  [[ $status -ne 0 ]] && grep -q plugdev <<<"$said" && ! grep -q 'no Corvane Ride handheld found' <<<"$said"
}

ipaq_handheld() {
  local ids=$1
  in_ipaq_table "$ids" || { echo "$ids is not in ipaq's table on this kernel"; return 1; }
  # ipaq loaded first, as after an earlier plug-in, rndis_host not yet (it is unloaded
  # once the last cable's interface is gone).
  wait_for 30 modprobe -r rndis_wlan rndis_host || { echo "rndis_host stays loaded: $(lsmod | grep rndis)"; return 1; }
  modprobe ipaq
  plug 0 "$ids" newer Pocket
  cable_interface 0 || { dmesg | grep -i -E 'ipaq|rndis|ttyUSB' | tail -n 6; return 1; }
  wait_for 90 service_active "$iface" || { echo "no link service on $iface"; return 1; }
  devices_list_soon "$owner" usb:Pocket || return 1
  as_user "$owner" corvane-update update --device usb:Pocket --courses "$courses" && pair_is_right 0
}

# A PocketPC of ipaq's table in its serial mode (a vendor-class interface with two bulk
# endpoints, the kernel's own serial function here) still gets ipaq's ttyUSB.
ipaq_serves_serial() {
  local gadget=/sys/kernel/config/usb_gadget/pocketpc
  modprobe usb_f_serial
  mkdir -p "$gadget/strings/0x409" "$gadget/configs/c.1" "$gadget/functions/gser.0"
  echo 0x0bb4 >"$gadget/idVendor" && echo 0x00ce >"$gadget/idProduct"
  ln -s "$gadget/functions/gser.0" "$gadget/configs/c.1/"
  echo dummy_udc.1 >"$gadget/UDC"
  # Bound, and still bound once udev has handled the binding.
  local served=1 bound='ls /sys/bus/usb/drivers/ipaq/ | grep -q ":1\."'
  wait_for 60 bash -c "$bound" && udevadm settle && sleep 2 && bash -c "$bound" && served=0
  ls -l /sys/bus/usb/drivers/ipaq/ /dev/ttyUSB* 2>&1
  echo >"$gadget/UDC"
  rm "$gadget/configs/c.1/gser.0"
  rmdir "$gadget/functions/gser.0" "$gadget/configs/c.1" "$gadget/strings/0x409" "$gadget"
  return $served
}

# A phone sharing its mobile data over RNDIS (the kernel's own function, control
# interface 02/02/ff) is no handheld: not renamed, no link service, not our profile.
phone_left_alone() {
  local gadget=/sys/kernel/config/usb_gadget/phone
  modprobe usb_f_rndis
  mkdir -p "$gadget/configs/c.1" "$gadget/functions/rndis.usb0"
  echo 0x18d1 >"$gadget/idVendor" && echo 0x4ee3 >"$gadget/idProduct"
  ln -s "$gadget/functions/rndis.usb0" "$gadget/configs/c.1/"
  echo dummy_udc.2 >"$gadget/UDC"
  local name=
  wait_for 60 interface_of_slot 2 && name=$(interface_of_slot 2)
  sleep 5
  local status=0
  if [[ -z $name ]]; then
    echo "the phone got no interface"
    status=1
  elif [[ $name == cvride* ]] || service_active "$name" || profile_on "$name"; then
    echo "the phone's interface $name: $(nmcli -g GENERAL.CONNECTION device show "$name")," \
      "$(systemctl is-active "corvane-linkd@$name.service")"
    status=1
  fi
  echo "the phone's interface: $name"
  echo >"$gadget/UDC"
  rm "$gadget/configs/c.1/rndis.usb0"
  rmdir "$gadget/functions/rndis.usb0" "$gadget/configs/c.1" "$gadget"
  return $status
}

others_untouched() {
  local now
  now=$(other_interfaces)
  [[ $now == "$other_interfaces_before" ]] || { echo "before: $other_interfaces_before, now: $now"; return 1; }
  echo "$now"
}

two_services() {
  local cable
  for cable in "$@"; do
    service_active "$cable" || { echo "corvane-linkd@$cable.service is not active"; return 1; }
  done
}
two_updated() { devices_list_soon "$owner" usb:Ride usb:Club && update_and_verify 0 1; }
older_updated() { devices_list_soon "$owner" usb:Elder && update_and_verify 0; }

upgraded() {
  local old_pid new_pid
  cp "$1" /tmp/
  old_pid=$(systemctl show -p MainPID --value "corvane-linkd@$iface.service")
  DEBIAN_FRONTEND=noninteractive apt-get install -y "/tmp/$(basename "$1")" >"$out/upgrade.log" 2>&1 ||
    { tail -n 5 "$out/upgrade.log"; return 1; }
  wait_for 60 service_active "$iface" || { echo "no link service after the upgrade"; return 1; }
  new_pid=$(systemctl show -p MainPID --value "corvane-linkd@$iface.service")
  echo "daemon before $old_pid, after $new_pid: $(readlink "/proc/$new_pid/exe")"
  [[ $(readlink "/proc/$new_pid/exe") == /usr/sbin/corvane-linkd ]] || return 1
  devices_list_soon "$owner" usb:Ride
}

nothing_left() {
  local left=0
  pgrep -a -x corvane-linkd && { echo "a daemon still runs"; left=1; }
  local units
  units=$(systemctl list-units --all --plain --no-legend 'corvane-linkd@*' | grep -v ' not-found ' | grep -v ' inactive ')
  [[ -n $units ]] && { echo "units: $units"; left=1; }
  ls /usr/lib/systemd/system/corvane-linkd@* /lib/systemd/system/corvane-linkd@* 2>/dev/null && left=1
  ls /usr/lib/udev/rules.d/*corvane* /lib/udev/rules.d/*corvane* 2>/dev/null && left=1
  ls /usr/lib/NetworkManager/system-connections/*corvane* 2>/dev/null && left=1
  nmcli -g NAME connection show | grep -Fx "$profile" && { echo "NetworkManager still has the profile"; left=1; }
  ls /run/corvane-ride/*.sock 2>/dev/null && left=1
  return $left
}

removed() {
  DEBIAN_FRONTEND=noninteractive apt-get "$@" -y corvane-ride >"$out/$1.log" 2>&1 || { tail -n 5 "$out/$1.log"; return 1; }
  nothing_left
}

run_checks() {
  in_ipaq_table "$plain_id" && failed "the plain handheld's id is outside ipaq's table" "$plain_id is listed"

  if plug_and_check 0 "$plain_id" newer Ride "plug in"; then
    check "the socket is root:plugdev 0660" socket_for_owners
    check "devices as the owner lists usb:Ride" devices_list_soon "$owner" usb:Ride
    check "update --all and verify as the owner; golf.db and golf.inf right by hand" update_and_verify 0
    check "the installed window finds the handheld on Connect" window_connects
    check "the window (session walk) finds the handheld on Connect and updates it" walk_over_cable
    check "a user not in plugdev is refused and told why and what to do" stranger_told_why
    check "the window tells a user not in plugdev at once" window_tells_stranger
  fi
  local first=$iface

  if plug_and_check 1 "$plain_id" newer Locked "a locked handheld" --password "green fairway"; then
    # Wrong first: once unlocked, a newer handheld stays unlocked while its link lasts.
    check "a locked handheld: a wrong password is told" password_wrong
    check "a locked handheld: the right password updates it" password_right
  fi
  unplug 1

  unplug 0
  check "unplug: the service, the socket unit and the socket file are gone" gone_after_unplug "$first"
  if plug_and_check 0 "$plain_id" newer Ride "plug in again"; then
    check "plug in again: found again" devices_list_soon "$owner" usb:Ride
  fi
  first=$iface

  rm -f /srv/handheld-0/DUVIRA/DB/golf.* /srv/handheld-1/DUVIRA/DB/golf.*
  if plug_and_check 1 "$plain_id" newer Club "a second cable"; then
    check "two handhelds on two cables: two link services" two_services "$first" "$iface"
    check "two handhelds on two cables: both listed and updated by update --all" two_updated
  fi
  unplug 1
  unplug 0

  rm -f /srv/handheld-0/DUVIRA/DB/golf.*
  if plug_and_check 0 "$plain_id" older Elder "the older kind of handheld"; then
    check "the older kind of handheld: listed, updated and verified" older_updated
  fi
  unplug 0

  local ids
  for ids in $ipaq_ids; do
    rm -f /srv/handheld-0/DUVIRA/DB/golf.*
    check "a handheld with ipaq's id $ids gets its interface and is updated" ipaq_handheld "$ids"
    unplug 0
  done
  check "ipaq still serves a PocketPC of its table in serial mode" ipaq_serves_serial
  check "a phone sharing its data over RNDIS is left alone" phone_left_alone
  check "the PC's own network card keeps its profile and address with handhelds plugged in" others_untouched

  plug 0 "$plain_id" newer Ride
  wait_for 90 interface_of_slot 0 && iface=$(interface_of_slot 0)
  wait_for 90 service_active "$iface"
  check "an upgrade of the package: the link service runs the new daemon, the handheld is found" \
    upgraded "$(ls "$share"/upgrade/corvane-ride_*.deb)"
  check "apt remove leaves no unit, rule, profile, socket or daemon" removed remove
  check "apt purge leaves no unit, rule, profile, socket or daemon" removed purge
  unplug 0
  check "the PC's own interfaces were never touched" others_untouched
}
