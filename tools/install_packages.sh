#!/bin/sh
# Installs those of the Debian packages named that are missing, for the Makefile's targets:
#   tools/install_packages.sh [--lean] MAKE_TARGET PACKAGE...
# MAKE_TARGET is the target that installs them, named in the line printed when they cannot be
# installed from here. --lean installs what they depend on and not what they recommend.
#
# As root it installs them with apt-get; as another user through sudo; without sudo it prints one
# line saying what is missing and the command that installs it as root, and fails.
#
# No service is started or left enabled by the install. While apt-get runs, /usr/sbin/policy-rc.d
# answers 101 ("do not run") to every start, stop and restart, the way Debian's own tools keep a
# chroot or an image build from starting daemons (invoke-rc.d and deb-systemd-invoke ask it
# first). An existing policy-rc.d is the administrator's and is left as it is. Afterwards, a
# service that the install enabled at boot and that was not enabled before (nginx's package does
# that) is disabled again, and stopped if a policy of the administrator's let it start. A service
# that was running or enabled before is left as it was; one upgraded by the install keeps
# running as it ran, until it is restarted.
set -eu

# --said (given through sudo): the line naming the missing packages was printed before.
said=
lean=
while :; do
  case ${1:-} in
    --said) said=1 ;;
    --lean) lean=--lean ;;
    *) break ;;
  esac
  shift
done
target=$1
shift
missing=
for p in "$@"; do
  if [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" != installed ]; then
    missing="$missing $p"
  fi
done
missing=${missing# }
[ -n "$missing" ] || exit 0

if [ "$(id -u)" != 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    echo "Eksik paketler kuruluyor: $missing"
    exec sudo sh "$0" --said $lean "$target" $missing
  fi
  checkout=$(cd "$(dirname "$0")/.." && pwd)
  echo "Eksik paketler: $missing; sudo yok, root olarak kur / missing packages, and no sudo:" \
       "install them as root with: su - -c 'make -C \"$checkout\" $target'" >&2
  exit 1
fi
[ -n "$said" ] || echo "Eksik paketler kuruluyor: $missing"

# dpkg and the packages' scripts need the system's folders, which `su` without `-` leaves out.
PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin
export PATH

# Units enabled at boot (links in /etc/systemd/system/*.wants and *.requires) and SysV scripts
# started in a multi-user runlevel, one per line.
enabled_units() {
  find /etc/systemd/system -mindepth 2 -maxdepth 2 -type l \
    \( -path '*.wants/*' -o -path '*.requires/*' \) -printf '%f\n' 2>/dev/null | sort -u
}
enabled_scripts() {
  for link in /etc/rc2.d/S* /etc/rc3.d/S* /etc/rc4.d/S* /etc/rc5.d/S*; do
    [ -e "$link" ] && basename "$link" | sed 's/^S[0-9]*//'
  done | sort -u
}

state=$(mktemp -d)
policy=/usr/sbin/policy-rc.d
ours=
cleanup() {
  [ -z "$ours" ] || rm -f "$policy"
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
enabled_units >"$state/units"
enabled_scripts >"$state/scripts"
if [ ! -e "$policy" ]; then
  ours=1
  printf '#!/bin/sh\n# Written by indir'\''s package install while it runs: nothing starts.\nexit 101\n' \
    >"$policy"
  chmod 755 "$policy"
fi

status=0
apt-get update || status=$?
[ "$status" != 0 ] || DEBIAN_FRONTEND=noninteractive apt-get install -y \
  ${lean:+--no-install-recommends} $missing || status=$?

# What the install enabled is disabled again; with systemd running, also stopped.
now=
[ ! -d /run/systemd/system ] || now=--now
enabled_units | comm -13 "$state/units" - >"$state/new-units"
if [ -s "$state/new-units" ] && command -v systemctl >/dev/null 2>&1; then
  echo "Kurulumun açtığı hizmetler kapatılıyor / disabling the services the install enabled:" \
       $(cat "$state/new-units")
  xargs systemctl disable $now <"$state/new-units" || status=$?
fi
enabled_scripts | comm -13 "$state/scripts" - >"$state/new-scripts"
if [ -s "$state/new-scripts" ]; then
  echo "Kurulumun açtığı SysV betikleri kapatılıyor / disabling the SysV scripts the install" \
       "enabled:" $(cat "$state/new-scripts")
  while read -r script; do
    update-rc.d "$script" disable || status=$?
  done <"$state/new-scripts"
fi
exit "$status"
