#!/bin/sh
# Fails when the plug-in module needs a shared library of the stand-in host beyond the
# platform's four (plug-in framework, mesh library, file utilities, dialog library): a real
# host has no other of ours to offer.
module="$1"
needed=$(readelf -d "$module" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "cannot read the libraries $module needs"; exit 1; }
extra=$(printf '%s\n' "$needed" | grep '^libtintavor' \
    | grep -vE '^libtintavor_(plugincore|mesh|fileutils|dialogs)\.so')
if [ -n "$extra" ]; then
    echo "$module needs host libraries beyond the platform: $extra"
    exit 1
fi
echo "platform libraries only:" $(printf '%s\n' "$needed" | grep '^libtintavor')
