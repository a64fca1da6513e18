#!/bin/bash
# The part of the install test that runs inside the fresh Debian 12 root, as
# its root user: apt installs the package, an ordinary user uses it on a
# virtual display, apt purges it. Everything it finds out goes to
# /srv/test/out, where install_test.sh checks it from outside; this script
# only fails when a step cannot run at all.
#
#   inside_root.sh             the whole run (what install_test.sh starts)
#   inside_root.sh as-user STEP ...   one step of the user's (run by runuser)
set -euo pipefail
export LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive
test_dir=/srv/test
out=$test_dir/out
user_out=$out/user   # what the user's steps find out
user=tester
home=/home/$user
display_args=(-a -s "-screen 0 1280x1024x24")

# --- the user's steps (run as the user, through as_user) ------------------------
if [ "${1:-}" = as-user ]; then
  step=$2
  shift 2
  case $step in
    first-start)
      # Started without archives the program only loads its settings (which
      # writes the defaults, it being the first start) and waits; it is then
      # asked to close as the desktop would at log-out.
      arkvane &
      pid=$!
      for _ in $(seq 600); do
        [ -f "$home/.config/arkvane/config.json" ] && break
        sleep 0.1
      done
      sleep 2
      kill -TERM "$pid"
      wait "$pid" || true
      ;;
    convert)
      arkvane "$@"
      ;;
    launch)
      # As a file manager opens the files with the menu entry; the entry's
      # program is found on PATH. Then the program's processes are watched
      # until none is left: one process for all the files is one window with
      # one batch. (A child it starts bears its name until its exec: only
      # processes whose parent is not the program count.)
      gio launch /usr/share/applications/arkvane.desktop "$@"
      seen=""
      for _ in $(seq 3000); do
        running=""
        for p in /proc/[0-9]*; do
          [ "$(cat "$p/comm" 2>/dev/null)" = arkvane ] || continue
          parent=$(awk '/^PPid:/ { print $2 }' "$p/status" 2>/dev/null)
          [ "$(cat "/proc/$parent/comm" 2>/dev/null)" = arkvane ] && continue
          running="$running ${p#/proc/}"
        done
        for pid in $running; do
          case " $seen " in *" $pid "*) ;; *) seen="$seen $pid" ;; esac
        done
        [ -n "$seen" ] && [ -z "$running" ] && break
        sleep 0.1
      done
      echo "$seen" | wc -w >"$user_out/launch.processes"
      [ -z "$running" ]
      ;;
    look)
      for type in application/vnd.rar application/x-rar application/x-rar-compressed; do
        gio mime "$type" >"$user_out/mime.${type#application/}" 2>&1 || true
      done
      gio info -a standard::content-type "$home/typed.rar" >"$user_out/content-type" 2>&1 || true
      ;;
  esac
  exit 0
fi

# --- the whole run (as root) --------------------------------------------------
mkdir -p "$out"
apt_get() {   # apt's and dpkg's talk goes to out/apt.log
  echo "# apt-get $*" >>"$out/apt.log"
  apt-get -y -q -o Dpkg::Use-Pty=0 -o Dpkg::Options::=--force-unsafe-io "$@" </dev/null >>"$out/apt.log" 2>&1
}
timed() {   # timed NAME COMMAND...: runs it, adds "NAME SECONDS" to out/times
  local name=$1 t0=$EPOCHREALTIME
  shift
  "$@"
  awk -v a="$t0" -v b="$EPOCHREALTIME" -v n="$name" 'BEGIN { printf "%s %.1f\n", n, b - a }' >>"$out/times"
}
# Every path of the root, but the kernel's, the temporary and the users' own
# ones, this test's folder, and apt's and dpkg's (and debconf's) records.
file_list() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
    -o -path /home -o -path "$test_dir" -o -path /var/lib/apt -o -path /var/cache/apt \
    -o -path /var/lib/dpkg -o -path /var/cache/debconf -o -path /var/log/apt \
    -o -path /var/log/dpkg.log -o -path /var/log/alternatives.log \) -prune -o -print | LC_ALL=C sort
}
as_user() {   # as_user [TIMEOUT] STEP ARGS...: the step on a virtual display of its own
  local limit=$1
  shift
  timeout --kill-after=10 "$limit" runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
    xvfb-run "${display_args[@]}" bash "$test_dir/inside_root.sh" as-user "$@"
}

# Services are not started in a root that runs none (clamav's updater would).
printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
chmod 755 /usr/sbin/policy-rc.d
timed apt-update apt_get update
# What every desktop system has and a minimal root lacks: the certificates
# apt recommends, the MIME database that types a file as a RAR archive, and
# desktop-file-utils, whose trigger keeps the cache of desktop entries by
# MIME type that GIO's "Open with" reads. Installed before the first look at
# the root, they are its state "before the install".
timed desktop-base apt_get install --no-install-recommends ca-certificates shared-mime-info desktop-file-utils
useradd --create-home --shell /bin/bash "$user"
install -d -o "$user" -g "$user" "$user_out"
for f in "$test_dir"/in/*; do install -o "$user" -g "$user" -m 0644 "$f" "$home/"; done
file_list >"$out/before.list"
dpkg-query -W -f='${Package}\n' | LC_ALL=C sort >"$out/packages.before"

# Without Recommends: the package's Depends alone must bring what the program
# needs. (With them apt would also bring Debian's tkdnd's recommendation,
# Pure Data, with a mail server; clamav, the package's own, is not needed to
# convert: without it the log says that no scan was made.)
timed install-package apt_get install --no-install-recommends "$test_dir"/arkvane_*.deb
dpkg-query -W -f='${Package}\n' | LC_ALL=C sort >"$out/packages.with-arkvane"
# What the test needs to look, after the package, so that the package alone
# has shown that it brings what it needs.
timed install-test-tools apt_get install --no-install-recommends xvfb xauth libglib2.0-bin

status=0
timed first-start as_user 120 first-start || status=$?
echo "$status" >"$out/first-start.status"
cp -p "$home/.config/arkvane/config.json" "$out/first-start.config.json" 2>/dev/null || true
stat -c '%a %U %n' "$home/.config" "$home/.config/arkvane" >"$out/config-folders" 2>&1 || true

# The user's own settings: close the window after a clean run.
runuser -u "$user" -- sh -c 'printf "{\r\n  \"after_convert\": \"trash\",\r\n  \"output_mode\": \"same_folder\",\r\n  \"output_folder\": \"\",\r\n  \"auto_close\": true\r\n}" >"$1"' _ "$home/.config/arkvane/config.json"

status=0
mapfile -t direct <"$test_dir/direct.list"
timed convert as_user 300 convert "${direct[@]/#/$home/}" || status=$?
echo "$status" >"$out/convert.status"
status=0
mapfile -t launched <"$test_dir/launch.list"
timed launch as_user 300 launch "${launched[@]/#/$home/}" || status=$?
echo "$status" >"$out/launch.status"
as_user 60 look || true
cp -p "$home/.config/arkvane/config.json" "$out/after-runs.config.json" 2>/dev/null || true
ls -A /usr/lib/arkvane >"$out/program-folder"

dpkg-query -L arkvane | LC_ALL=C sort >"$out/package.files"
timed purge apt_get purge arkvane
# Then everything else that came since the first look (what the package
# brought and the test's tools), so that the root is as it was before.
mapfile -t added < <(dpkg-query -W -f='${Package}\n' | LC_ALL=C sort | comm -13 "$out/packages.before" -)
timed purge-the-rest apt_get purge "${added[@]}"
dpkg-query -W -f='${Package}\n' | LC_ALL=C sort >"$out/packages.after"
file_list >"$out/after.list"
# Nothing outside the users' folders may still speak of the program.
grep -rIl --exclude-dir=apt --exclude-dir=dpkg --exclude-dir=debconf --exclude=dpkg.log -e arkvane /etc /usr /var /opt \
  >"$out/mentions" 2>/dev/null || true
echo finished >"$out/finished"
