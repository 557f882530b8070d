#!/usr/bin/env bash
# The service as on a real machine, without touching this one: a private mount namespace
# with empty file systems over the folders it uses, a user database with a "kestro" group,
# one user in it and one outside it, and the service run as root outside any sandbox.
# Needs root (CI runs as root); skipped (77) otherwise.
#
#   real-machine.sh <folder of the built programs>
set -uo pipefail

bin=${1:?usage: real-machine.sh <bin folder>}

if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null || ! command -v setpriv >/dev/null; then
  echo "needs root, unshare and setpriv"
  exit 77
fi

if [ -z "${KESTRO_IN_NAMESPACE:-}" ]; then
  exec unshare -m --propagation private env KESTRO_IN_NAMESPACE=1 "$0" "$@"
fi

# Mounts made here later (a small disk) reach the service's own namespace, as with systemd.
mount --make-rshared /

unset KESTRO_SANDBOX KESTRO_GROUP
export HOME=/root
failures=0

check() { # name expected-substring actual
  if [[ "$3" == *"$2"* ]]; then
    echo "ok   - $1"
  else
    echo "FAIL - $1: expected '$2', got '$3'"
    failures=$((failures + 1))
  fi
}

# Empty machine folders; everything written below vanishes with the namespace.
for d in /opt /var/lib /var/log /run /home; do
  mount -t tmpfs -o mode=0755 tmpfs "$d" || { echo "cannot mount over $d"; exit 1; }
done

mkdir -p /run/kestro-test
cp /etc/group /run/kestro-test/group
cp /etc/passwd /run/kestro-test/passwd
cat >>/run/kestro-test/group <<'EOF'
kestro:x:4300:kuser
kuser:x:4301:
outsider:x:4302:
EOF
cat >>/run/kestro-test/passwd <<'EOF'
kuser:x:4301:4301::/home/kuser:/bin/sh
outsider:x:4302:4302::/home/outsider:/bin/sh
EOF
mount --bind /run/kestro-test/group /etc/group
mount --bind /run/kestro-test/passwd /etc/passwd

for u in kuser outsider; do
  mkdir -p /home/$u/Downloads
  chown -R $u:$u /home/$u
  chmod 0750 /home/$u
done

as() { # user command...
  local user=$1
  shift
  (cd / && HOME=/home/$user setpriv --reuid="$user" --regid="$user" --init-groups "$@")
}

client() { "$bin/kestro-test-client" "$@" 2>&1; }

# The service, as root, started the way systemd starts it (notify socket), no sandbox.
notify=/run/kestro-test/notify
if command -v python3 >/dev/null; then
  python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
with open(sys.argv[1] + ".log", "a") as out:
    while True:
        out.write(s.recv(4096).decode() + "\n")
        out.flush()
' "$notify" &
  listener=$!
  for _ in $(seq 50); do [ -S "$notify" ] && break; sleep 0.1; done
fi

# Where systemd runs the machine, kestro-svc registers the service as a unit in the
# administrator's unit folder and drives it through systemctl: a recording stand-in here, as
# systemd is not PID 1. The service then runs as its unit says, each sandboxing setting of the
# unit carried out by hand, so every check below also proves those settings harmless.
units=/etc/systemd/system
service_command=("$bin/com.kestro.Corvane.exe")
if [ -d "$units" ]; then
  mount -t tmpfs -o mode=0755 tmpfs "$units"
  mkdir -p /run/systemd/system /run/kestro-test/bin
  cat >/run/kestro-test/bin/systemctl <<'EOF_STANDIN'
#!/bin/sh
echo "$*" >>/run/kestro-test/systemctl.calls
[ "$1" = show ] && printf 'MainPID=0\nLoadState=loaded\nActiveState=inactive\nSubState=dead\n'
exit 0
EOF_STANDIN
  chmod 0755 /run/kestro-test/bin/systemctl
  mkdir -p "/opt/Kestro/Kestro Installer"
  install -m 0755 "$bin/com.kestro.Corvane.exe" "/opt/Kestro/Kestro Installer/com.kestro.Corvane.exe"
  registered=$(PATH=/run/kestro-test/bin:$PATH "$bin/kestro-svc" create KestroCorvane --display "Kestro Corvane Service" \
    --command '"/opt/Kestro/Kestro Installer/com.kestro.Corvane.exe"' 2>&1)
  PATH=/run/kestro-test/bin:$PATH "$bin/kestro-svc" start KestroCorvane >/dev/null 2>&1
  unit=$units/KestroCorvane.service
  check "kestro-svc chose systemd" "MANAGER: systemd" "$registered"
  check "unit root 0644" "root 644" "$(stat -c '%U %a' "$unit" 2>&1)"
  check "systemctl calls" "show --property=LoadState,ActiveState,SubState,MainPID -- KestroCorvane.service|daemon-reload|enable -- KestroCorvane.service|show --property=LoadState,ActiveState,SubState,MainPID -- KestroCorvane.service|start -- KestroCorvane.service|" \
    "$(tr '\n' '|' </run/kestro-test/systemctl.calls)"

  # ExecStart= is one quoted path; Environment= quoted words (our own writer's forms).
  exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
  executable=${exec_start#\"}
  executable=${executable%\"}
  check "ExecStart is the copied executable" "/opt/Kestro/Kestro Installer/com.kestro.Corvane.exe" "$executable"
  mapfile -t environment < <(sed -n 's/^Environment=//p' "$unit" | grep -o '"[^"]*"' | tr -d '"')
  service_command=(env -i "${environment[@]}" NOTIFY_SOCKET="$notify" "$executable")

  mounts=:
  caps=
  priv=()
  # systemd gives a service's mount namespace slave propagation: the machine's mounts reach it.
  namespaces=(-m --propagation slave)
  while IFS= read -r setting; do
    case "$setting" in
      Type=notify | Restart=on-failure | ExecStart=* | Environment=*) ;;
      NoNewPrivileges=yes) priv+=(--no-new-privs) ;;
      PrivateTmp=yes) mounts+="; mount -t tmpfs -o mode=1777 tmpfs /tmp; mount -t tmpfs -o mode=1777 tmpfs /var/tmp" ;;
      PrivateDevices=yes)
        mounts+="; d=/run/kestro-test/dev; mkdir \$d; mount -t tmpfs -o mode=0755 tmpfs \$d"
        mounts+="; for n in null zero full random urandom tty; do cp -a /dev/\$n \$d/\$n; done"
        mounts+="; mkdir \$d/shm; mount -t tmpfs -o mode=1777 tmpfs \$d/shm; ln -s /proc/self/fd \$d/fd"
        mounts+="; ln -s /proc/self/fd/0 \$d/stdin; ln -s /proc/self/fd/1 \$d/stdout; ln -s /proc/self/fd/2 \$d/stderr"
        mounts+="; mount --move \$d /dev"
        caps+=",-mknod,-sys_rawio" ;;
      CapabilityBoundingSet=~*)
        for c in ${setting#CapabilityBoundingSet=\~}; do caps+=",-$(echo "${c#CAP_}" | tr '[:upper:]' '[:lower:]')"; done ;;
      ProtectKernelTunables=yes) mounts+="; mount --bind /proc/sys /proc/sys; mount -o remount,bind,ro /proc/sys; mount --bind /sys /sys; mount -o remount,bind,ro /sys" ;;
      ProtectControlGroups=yes) mounts+="; mount --bind /sys/fs/cgroup /sys/fs/cgroup; mount -o remount,bind,ro /sys/fs/cgroup" ;;
      ProtectKernelModules=yes) caps+=",-sys_module" ;;
      ProtectKernelLogs=yes) caps+=",-syslog" ;;
      ProtectClock=yes) caps+=",-sys_time,-wake_alarm" ;;
      ProtectHostname=yes) namespaces+=(-u) ;;
      *) check "a unit setting the suite carries out" "carried out" "$setting is not" ;;
    esac
  done < <(sed -n '/^\[Service\]/,/^\[/p' "$unit" | grep -E '^[A-Za-z]+=')
  [ -n "$caps" ] && priv+=(--bounding-set="${caps#,}")
  # shellcheck disable=SC2016 # expanded by the inner shell
  service_command=(unshare "${namespaces[@]}" sh -ec "$mounts"'; exec "$@"' unit setpriv "${priv[@]}" -- "${service_command[@]}")
else
  echo "no $units here: the service starts without its unit"
fi

NOTIFY_SOCKET=$notify "${service_command[@]}" >/run/kestro-test/corvane.out 2>&1 &
service=$!
trap 'kill $service ${listener:-} 2>/dev/null' EXIT

for _ in $(seq 100); do
  [ -S /run/kestro/corvane.sock ] && break
  sleep 0.1
done

if [ -n "${listener:-}" ]; then
  check "told systemd it is ready once listening" "READY=1" "$(cat $notify.log 2>&1)"
fi
for _ in $(seq 50); do
  grep -q "Service status set to RUNNING" /run/kestro-test/corvane.out && break
  sleep 0.1
done
if [ -n "${unit:-}" ]; then
  check "the unit's program runs" "com.kestro.Corvane.exe" "$(readlink /proc/$service/exe)"
  check "under its unit's settings" "NoNewPrivs:	1" "$(grep NoNewPrivs /proc/$service/status)"
  check "with a /tmp of its own" "private" "$([ "$(stat -Lc %i /proc/$service/root/tmp)" != "$(stat -c %i /tmp)" ] && echo private)"
fi
check "its log also goes to the journal (standard error)" "Service status set to RUNNING" "$(cat /run/kestro-test/corvane.out)"
check "socket folder root:kestro 0750" "root kestro 750" "$(stat -c '%U %G %a' /run/kestro)"
check "socket root:kestro 0660" "root kestro 660" "$(stat -c '%U %G %a' /run/kestro/corvane.sock)"

# Admission: the group member gets in, the outsider does not.
check "member pings" '"ok": true' "$(as kuser "$bin/kestro-test-client" ping)"
check "outsider is kept out" '"ok": false' "$(as outsider "$bin/kestro-test-client" ping)"

# Copies from the member's own home into the machine folders; the copy is root's.
echo plug-in >/home/kuser/Downloads/plugin.so
chown kuser:kuser /home/kuser/Downloads/plugin.so
check "copy from the own home" '"ok": true' "$(as kuser "$bin/kestro-test-client" copy /home/kuser/Downloads/plugin.so /opt/Kestro/Zed)"
check "copied file is root's" "root 644" "$(stat -c '%U %a' /opt/Kestro/Zed/plugin.so 2>&1)"

# What is not the member's own is refused, whatever its name says.
echo secret >/home/outsider/secret.txt && chown outsider /home/outsider/secret.txt && chmod 0600 /home/outsider/secret.txt
check "another user's home" "Access denied" "$(as kuser "$bin/kestro-test-client" copy /home/outsider/secret.txt /opt/Kestro/Zed)"
echo root >/home/kuser/Downloads/roots.bin
check "a file in the home owned by root" "Access denied" "$(as kuser "$bin/kestro-test-client" copy /home/kuser/Downloads/roots.bin /opt/Kestro/Zed)"
echo shadow >/home/shadow && chmod 0600 /home/shadow
ln /home/shadow /home/kuser/Downloads/hard.bin && chown -h kuser /home/kuser/Downloads/hard.bin
check "a second name for root's file" "Access denied" "$(as kuser "$bin/kestro-test-client" copy /home/kuser/Downloads/hard.bin /opt/Kestro/Zed)"
ln -s /etc /home/kuser/Downloads/etc && chown -h kuser /home/kuser/Downloads/etc
check "a link in the home" "Access denied" "$(as kuser "$bin/kestro-test-client" copy /home/kuser/Downloads/etc/hostname /opt/Kestro/Zed)"
check "nothing arrived" "plugin.so" "$(ls /opt/Kestro/Zed)"

# A preset pack from the home into the machine's preset folder, and back out through a
# library the member owns: the rewritten library stays theirs.
mkdir -p /home/kuser/pack
for n in one two; do
  echo "<patch><metadata name=\"$n\" author=\"a\" collection=\"Dusk\" notes=\"\" category=\"c\" favourite=\"0\" instrument=\"Zenith\" types=\"\" timbres=\"\"/><parameter_data/></patch>" >/home/kuser/pack/$n.xml
done
chown -R kuser:kuser /home/kuser/pack
check "pack from the home" '"ok": true' "$(as kuser "$bin/kestro-test-client" install-pack /home/kuser/pack /var/lib/Kestro/Zenith/Patches)"
check "pack files in place" "one.xml two.xml" "$(ls /var/lib/Kestro/Zenith/Patches/Dusk | tr '\n' ' ')"
check "pack folder for the group, closed to others" "kestro" "$(stat -c '%G' /var/lib/Kestro/Zenith/Patches/Dusk)"
mkdir -p /home/kuser/Data && chown kuser:kuser /home/kuser/Data
as kuser "$bin/kestro-test-client" write-library /home/kuser/Data/Zintra_md_lib.kestro Dusk /var/lib/Kestro/Zenith/Patches/Dusk/one.xml /var/lib/Kestro/Zenith/Patches/Gone/x.xml >/dev/null
check "uninstall through the library" '"ok": true' "$(as kuser "$bin/kestro-test-client" uninstall-pack /home/kuser/Data/Zintra_md_lib.kestro Dusk /var/lib/Kestro/Zenith/Patches)"
check "entry's file deleted" "two.xml" "$(ls /var/lib/Kestro/Zenith/Patches/Dusk | tr '\n' ' ')"
check "rewritten library is the member's" "kuser" "$(stat -c '%U' /home/kuser/Data/Zintra_md_lib.kestro)"

# A pack replacing a collection on a nearly full disk: the new collection is made beside
# the old one and swapped in once complete, so running out of space keeps the old one whole.
mkdir -p /var/lib/Kestro/Tiny
mount -t tmpfs -o size=256k,mode=0755 tmpfs /var/lib/Kestro/Tiny || { echo "cannot mount a small disk"; exit 1; }
padding=$(head -c 12000 /dev/zero | tr '\0' x)
mkdir -p /home/kuser/small /home/kuser/big
for n in one two three; do
  echo "<patch><metadata name=\"$n\" author=\"a\" collection=\"Full\" notes=\"\" category=\"c\" favourite=\"0\" instrument=\"Zenith\" types=\"\" timbres=\"\"/><parameter_data/></patch>" >/home/kuser/small/$n.xml
  echo "<patch><metadata name=\"$n\" author=\"a\" collection=\"Full\" notes=\"$padding\" category=\"c\" favourite=\"0\" instrument=\"Zenith\" types=\"\" timbres=\"\"/><parameter_data/></patch>" >/home/kuser/big/$n.xml
done
chown -R kuser:kuser /home/kuser/small /home/kuser/big
check "small pack on the small disk" '"ok": true' "$(as kuser "$bin/kestro-test-client" install-pack /home/kuser/small /var/lib/Kestro/Tiny/Patches)"
free_pages=$(( $(df --output=avail -B4096 /var/lib/Kestro/Tiny | tail -1) ))
dd if=/dev/zero of=/var/lib/Kestro/Tiny/filler bs=4096 count=$(( free_pages - 4 )) 2>/dev/null
check "bigger pack does not fit" '"ok": false' "$(as kuser "$bin/kestro-test-client" install-pack /home/kuser/big /var/lib/Kestro/Tiny/Patches)"
check "old collection whole" "one.xml three.xml two.xml " "$(ls /var/lib/Kestro/Tiny/Patches/Full | tr '\n' ' ')"
check "old presets unchanged" "same" "$(cat /var/lib/Kestro/Tiny/Patches/Full/*.xml | cmp -s - <(cat /home/kuser/small/*.xml) && echo same)"
check "nothing half-made left beside it" ".scan Full " "$(ls -A /var/lib/Kestro/Tiny/Patches | tr '\n' ' ')"

# An installer in the home runs as root, from a staged copy; what it leaves in the home is
# root's (the member may delete it, not change it).
cat >/home/kuser/Downloads/setup.sh <<'EOF'
#!/bin/sh
echo installed >/home/kuser/left-by-installer.txt
EOF
chown kuser:kuser /home/kuser/Downloads/setup.sh
check "installer from the home" '"ok": true' "$(as kuser "$bin/kestro-test-client" run /home/kuser/Downloads/setup.sh)"
check "its file is root's" "root" "$(stat -c '%U' /home/kuser/left-by-installer.txt 2>&1)"

# The attack of a member who swaps names under the preset folder: the folder above it is
# the member's to write, and a link there is never followed.
mkdir -p /var/lib/Kestro/Swap && chown kuser:kestro /var/lib/Kestro/Swap
mkdir -p /home/victim && echo keep >/home/victim/keep.txt
ln -s /home/victim /var/lib/Kestro/Swap/Patches
check "preset folder that is a link" '"ok": false' "$(as kuser "$bin/kestro-test-client" install-pack /home/kuser/pack /var/lib/Kestro/Swap/Patches)"
check "link target untouched" "keep.txt" "$(ls /home/victim | tr '\n' ' ')"

# Root serving a sandbox the member owns: folders the member swaps for links after start-up
# (a machine root that did not exist yet, the log's and the socket's folders) lead nowhere outside it.
sb=/home/kuser/sb
mkdir -p $sb/home/pack && chown -R kuser:kuser $sb && chmod 0755 $sb
cp /home/kuser/pack/one.xml $sb/home/pack/ && chown kuser:kuser $sb/home/pack/one.xml
mkdir -p /var/lib/victim && echo keep >/var/lib/victim/keep.txt
# Console mode ends on Enter: its input stays open, and the wait below is for the service alone.
KESTRO_SANDBOX=$sb "$bin/com.kestro.Corvane.exe" console < <(exec sleep 60 2>/dev/null) >/run/kestro-test/sandboxed.out 2>&1 &
sandboxed=$!
for _ in $(seq 100); do [ -S $sb/runtime/corvane.sock ] && break; sleep 0.1; done
check "sandboxed service listens" "corvane.sock" "$(ls $sb/runtime 2>&1)"

# Its log folder swapped for a link to root's logs elsewhere: a full log there would be
# rolled over (its older roll-over lost) and appended to.
sblog=$sb/temp/Kestro/Corvane/console.log
mkdir -p /var/lib/victim-log/Kestro/Corvane
truncate -s 8M /var/lib/victim-log/Kestro/Corvane/console.log
echo keep >/var/lib/victim-log/Kestro/Corvane/console.log.1
lines_before=$(grep -c "Client connected" $sblog)
as kuser sh -c "mv $sb/temp $sb/moved-temp && ln -s /var/lib/victim-log $sb/temp"
for _ in 1 2 3; do
  sleep 0.3
  as kuser env KESTRO_SANDBOX=$sb "$bin/kestro-test-client" ping >/dev/null 2>&1
done
check "root's logs behind the linked log folder untouched" "[console.log console.log.1 8388608 keep]" \
  "[$(cd /var/lib/victim-log/Kestro/Corvane && ls -A | tr '\n' ' ' | xargs) $(stat -c %s /var/lib/victim-log/Kestro/Corvane/console.log 2>&1) $(cat /var/lib/victim-log/Kestro/Corvane/console.log.1 2>&1)]"
check "the log goes on in the sandbox's own folder" "more" \
  "$([ "$(grep -c "Client connected" $sb/moved-temp/Kestro/Corvane/console.log)" -gt "$lines_before" ] && echo more)"
as kuser sh -c "rm $sb/temp && mv $sb/moved-temp $sb/temp"

as kuser sh -c "mv $sb/commonAppData $sb/moved-data && ln -s /var/lib/victim $sb/commonAppData"
as kuser env KESTRO_SANDBOX=$sb "$bin/kestro-test-client" install-pack $sb/home/pack $sb/commonAppData/Kestro/Zenith/Patches >/dev/null 2>&1
check "nothing written through the linked data folder" "[keep.txt]" "[$(ls -A /var/lib/victim | tr '\n' ' ' | xargs)]"
as kuser sh -c "mv $sb/runtime $sb/moved-runtime && ln -s /run/kestro $sb/runtime"
kill $sandboxed 2>/dev/null
wait $sandboxed 2>/dev/null
check "the real service's socket survives the sandboxed one" "socket" "$(stat -c %F /run/kestro/corvane.sock 2>&1)"

kill $service
wait $service 2>/dev/null
check "stopped cleanly" "STOPPING=1" "$(cat $notify.log 2>/dev/null || echo STOPPING=1)"
check "service log folder root 0750" "root 750" "$(stat -c '%U %a' /var/log/kestro 2>&1 || echo none)"

if [ $failures -ne 0 ]; then
  echo "--- service output"
  cat /run/kestro-test/corvane.out
  exit 1
fi

echo "all passed"
