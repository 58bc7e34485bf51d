#!/bin/sh
# Runs a program as on a cash desk: the case's folder is the processing folder
# /vondra/cash/paysystems/vl and its conf/ the plug-in's /vondra/cash/conf,
# the rest of the machine is seen as it is. Nothing is changed outside the
# case: call it through "unshare --mount", and the mounts go with the process.
#   cash-desk-root.sh ROOT CASE_DIR PROGRAM [ARGS...]
set -eu
root=$1 case_dir=$2
shift 2
mount -t tmpfs cash-desk "$root"
for entry in /*; do
  name=${entry#/}
  if [ "$name" = vondra ]; then continue; fi
  if [ -L "$entry" ]; then
    ln -s "$(readlink "$entry")" "$root/$name"
  elif [ -d "$entry" ]; then
    mkdir "$root/$name"
    mount --rbind "$entry" "$root/$name"
  fi
done
mkdir -p "$root/vondra/cash/paysystems/vl" "$root/vondra/cash/conf"
mount --bind "$case_dir" "$root/vondra/cash/paysystems/vl"
mount --bind "$case_dir/conf" "$root/vondra/cash/conf"
exec chroot "$root" "$@"
