#!/usr/bin/env bash
# The README's commands on a freshly made Debian 12, as a newcomer types them.
#
#   sudo tools/fresh_machine_check.sh [--keep] [--from SYSTEM] [FOLDER]
#
# Needs root and Debian's mirror (debootstrap installs through it; MIRROR names another). It makes
# a new Debian 12 in FOLDER (default: a new folder under /var/tmp) with debootstrap, binds it
# onto itself (so that its / is a mount point, as on a machine) with /proc, /sys and /dev, clones
# this checkout's last commit into it, and checks:
#   1. as root, `make run` answered `q` installs the run-time packages and no test package, no
#      package it installs has a service, and no service is running or enabled afterwards;
#   2. as a user without sudo, `make test` stops at one line naming the missing packages and the
#      command that installs them as root;
#   3. as root, `make test` passes, installs the test packages and leaves no service running or
#      enabled (nginx among them);
#   4. as that user again, now with every package there, `make test`: in a chroot the kernel
#      gives no user namespace to a user, so the whole-program tests must fail, each saying
#      why and what to do; every other test must pass.
# --from SYSTEM copies an untouched debootstrap made before instead of making one. FOLDER is
# removed at the end unless --keep. It prints what it sees and ends with a line of how many
# checks passed and failed; its exit status is 0 only when all passed.
set -euo pipefail

keep=
from=
while [ $# -gt 0 ]; do
  case $1 in
    --keep) keep=1; shift ;;
    --from) from=$2; shift 2 ;;
    -*) echo "usage: $0 [--keep] [--from SYSTEM] [FOLDER]" >&2; exit 2 ;;
    *) break ;;
  esac
done
checkout=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" != 0 ]; then
  echo "$0 needs root (debootstrap, chroot, mounts)" >&2
  exit 2
fi
root=${1:-$(mktemp -d /var/tmp/indir-fresh.XXXXXX)}
root=$(mkdir -p "$root" && cd "$root" && pwd)
chmod 755 "$root"  # mktemp makes it 0700: the check's user must reach the system inside
user=newcomer
passed=0
failed=0

say() { printf '== %s\n' "$*"; }
check() {  # check WHAT COMMAND...: runs the command, counts and prints the result
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    say "ok: $what"
  else
    failed=$((failed + 1))
    say "FAILED: $what"
  fi
}

# Processes whose root is the new system: what is left running in it.
processes_inside() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] || continue
    printf '%s %s\n' "${p#/proc/}" "$(tr '\0' ' ' <"$p/cmdline" 2>/dev/null)"
  done
}

cleanup() {
  local pid _
  while read -r pid _; do
    kill -9 "$pid" 2>/dev/null || true
  done < <(processes_inside)
  umount -R "$root" 2>/dev/null || umount -R -l "$root" 2>/dev/null || true
  if [ -z "$keep" ] && ! findmnt -rn -o TARGET | grep -q "^$root\(/\|$\)"; then
    rm -rf --one-file-system "$root"
  else
    say "the new system stays in $root"
  fi
}
state=$(mktemp -d)
trap 'cleanup; rm -rf "$state"' EXIT

# The Makefile's package lists, as make reads them.
packages() {
  { make -C "$checkout" -pRrq -f Makefile : 2>/dev/null || true; } | sed -n "s/^$1 := //p" | head -1
}
run_packages=$(packages RUN_PACKAGES)
test_packages=$(packages TEST_PACKAGES)
test_only=$(comm -13 <(tr ' ' '\n' <<<"$run_packages" | sort -u) \
                     <(tr ' ' '\n' <<<"$test_packages" | sed '/^$/d' | sort -u) | tr '\n' ' ')

# --- A new Debian 12
if [ -n "$from" ]; then
  say "copying the Debian 12 of $from into $root"
  cp -a "$from/." "$root/"
else
  command -v debootstrap >/dev/null || sh "$checkout/tools/install_packages.sh" - debootstrap
  say "debootstrap bookworm into $root"
  debootstrap bookworm "$root" ${MIRROR:+"$MIRROR"} >"$root.debootstrap.log" 2>&1 ||
    { tail -20 "$root.debootstrap.log"; exit 1; }
  rm -f "$root.debootstrap.log"
fi
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mount --bind "$root" "$root"
mount --make-private "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"

inside() {  # inside USER COMMAND: runs the shell command in the new system, clean environment
  local who=$1 home=/root
  shift
  [ "$who" = root ] || home=/home/$who
  chroot --userspec="$who:$who" "$root" /usr/bin/env -i HOME="$home" USER="$who" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin sh -c "cd && $*"
}
installed() {
  chroot "$root" dpkg-query -W -f='${db:Status-Status} ${Package}\n' | sed -n 's/^installed //p' |
    sort
}
enabled() {  # units and SysV scripts set to start at boot
  chroot "$root" sh -c 'find /etc/systemd/system -mindepth 2 -maxdepth 2 -type l \
    \( -path "*.wants/*" -o -path "*.requires/*" \) -printf "%f\n";
    ls /etc/rc2.d /etc/rc3.d /etc/rc4.d /etc/rc5.d 2>/dev/null | sed -n "s/^S[0-9]*//p"' | sort -u
}
clone_for() {  # clone_for USER: this checkout's last commit in USER's home, as `git clone` makes
  local home=/root
  [ "$1" = root ] || home=/home/$1
  git clone -q "$checkout" "$root$home/indir"
  chroot "$root" chown -R "$1:" "$home/indir"
}
# What a service needs to start at boot or by a package's scripts: a unit or an init script.
services_of() {
  local p
  for p in "$@"; do
    chroot "$root" dpkg -L "$p" 2>/dev/null |
      grep -E '^/(usr/)?lib/systemd/system/[^/]+\.(service|socket|timer)$|^/etc/init\.d/' |
      sed "s|^|$p: |" || true
  done
}
no_new_enabled() {  # BEFORE-FILE
  local new
  new=$(enabled | comm -13 "$1" -)
  [ -z "$new" ] || say "enabled now: $new"
  [ -z "$new" ]
}
nothing_running() {
  local left
  left=$(processes_inside)
  [ -z "$left" ] || say "running in the new system: $left"
  [ -z "$left" ]
}

no_sudo_call() {  # LOG: no line but the one explaining mentions sudo
  ! grep -v '^Eksik paketler: ' "$1" | grep -q sudo
}
say "the system: $(cat "$root/etc/debian_version"), $(installed | wc -l) packages," \
    "sudo $(chroot "$root" sh -c 'command -v sudo' || echo absent)," \
    "systemd $(chroot "$root" dpkg-query -W -f='${Version}' systemd 2>/dev/null || echo absent)"

# --- The README's three lines: git and make as root, the clone, cd
say "as root: apt-get install -y git make"
inside root 'apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q git make' \
  >"$state/git-make.log" 2>&1 || { tail -20 "$state/git-make.log"; exit 1; }
clone_for root
chroot "$root" useradd -m -s /bin/bash "$user"
clone_for "$user"

# --- 1. make run, as root
installed >"$state/before-run"
enabled >"$state/enabled-before-run"
say "as root: printf 'q\\n' | make run"
status=0
inside root "cd indir && printf 'q\\n' | make run" >"$state/run.log" 2>&1 || status=$?
grep -E '^Eksik paketler|hizmet|Sömürdün|^indir:' "$state/run.log" | sed 's/^/   | /' || true
installed | comm -13 "$state/before-run" - >"$state/by-run"
say "make run (status $status) installed $(wc -l <"$state/by-run") packages"
check "make run ends well after q" [ "$status" = 0 ]
check "make run greets and says goodbye" grep -q "Sömürdün be sömürdün" "$state/run.log"
installed >"$state/after-run"
run_missing=$(for p in $run_packages; do grep -qx "$p" "$state/after-run" || printf '%s ' "$p"; done)
check "every run-time package is there (${run_missing:-all})" [ -z "$run_missing" ]
test_by_run=$(for p in $test_only; do grep -qx "$p" "$state/by-run" && printf '%s ' "$p"; done || true)
check "make run installed no test package${test_by_run:+: $test_by_run}" [ -z "$test_by_run" ]
services=$(services_of $(cat "$state/by-run"))
[ -z "$services" ] || say "services among them: $services"
check "no package make run installed has a service" [ -z "$services" ]
check "no service enabled by make run" no_new_enabled "$state/enabled-before-run"
check "nothing left running after make run" nothing_running

# --- 2. make test, as a user without sudo, with the test packages missing
say "as $user (no sudo): make test"
status=0
inside "$user" 'cd indir && make test' >"$state/user.log" 2>&1 || status=$?
sed 's/^/   | /' "$state/user.log"
check "make test as a user without sudo stops" [ "$status" != 0 ]
check "it says what is missing and the root command in one line" \
  grep -qE "^Eksik paketler: .*nginx.*missing packages.*install them as root with: su - -c 'make -C \"/home/$user/indir\" deps-test'$" \
  "$state/user.log"
check "it never calls sudo" no_sudo_call "$state/user.log"

# --- 3. make test, as root
installed >"$state/before-test"
enabled >"$state/enabled-before-test"
say "as root: make test"
status=0
inside root 'cd indir && make test' >"$state/test.log" 2>&1 || status=$?
grep -E '^Eksik paketler|hizmet|services|tests passed|tests failed|Not Run|\*\*\*Skipped|\*\*\*Failed|^Total Test' \
  "$state/test.log" | sed 's/^/   | /' || true
installed | comm -13 "$state/before-test" - >"$state/by-test"
say "make test (status $status) installed $(wc -l <"$state/by-test") more packages"
check "make test passes as root" [ "$status" = 0 ]
services=$(services_of $(cat "$state/by-test"))
[ -z "$services" ] || say "services among them: $(echo $services)"
check "no service enabled by make test" no_new_enabled "$state/enabled-before-test"
check "nothing left running after make test" nothing_running
[ "$status" = 0 ] || tail -60 "$state/test.log" | sed 's/^/   | /'

# --- 4. make test, as the user, every package there
say "as $user: make test (the whole-program tests need a user namespace, which a chroot lacks)"
status=0
inside "$user" 'cd indir && make test' >"$state/user-test.log" 2>&1 || status=$?
grep -E 'tests passed|tests failed|\(Failed\)|\(Skipped\)|Not Run' "$state/user-test.log" |
  sed 's/^/   | /' || true
grep -m1 -A1 '^FAIL: these tests run the program' "$state/user-test.log" | sed 's/^/   | /' || true
# Named after their script, one CTest entry per class: site_e2e_test.Playlists.
failed_tests=$(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (Failed)$/\1/p' "$state/user-test.log" | sort)
failed_scripts=$(sed 's/\..*//' <<<"$failed_tests" | sort -u)
program_tests=$(ls "$root/home/$user/indir/tests/program/"*_test.py | xargs -n1 basename |
  sed 's/\.py$//' | sort)
said=$(grep -c '^FAIL: these tests run the program in a private' "$state/user-test.log" || true)
check "only the whole-program tests fail for the user in the chroot" \
  [ -n "$failed_tests" -a -z "$(comm -23 <(echo "$failed_scripts") <(echo "$program_tests"))" ]
check "each of them says why ($said of $(echo "$failed_tests" | wc -w))" \
  [ "$said" = "$(echo "$failed_tests" | wc -w)" ]
check "the user's make test reports the failure" [ "$status" != 0 ]
check "nothing left running after the user's make test" nothing_running

say "fresh machine check: $passed passed, $failed failed"
[ "$failed" = 0 ]
