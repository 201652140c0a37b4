#!/bin/sh
# Usage: check_exports.sh PLUGIN.so...
# Fails when a plug-in defines a dynamic symbol whose name does not start with
# "Protocol", or defines none of the port exports at all.
status=0
for lib in "$@"; do
    if ! symbols=$(nm -D --defined-only "$lib"); then
        echo "$lib: nm failed"
        status=1
        continue
    fi
    names=$(printf '%s\n' "$symbols" | awk 'NF > 0 { print $NF }')
    if ! printf '%s\n' "$names" | grep -qx 'ProtocolAlloc'; then
        echo "$lib: ProtocolAlloc is not exported"
        status=1
    fi
    foreign=$(printf '%s\n' "$names" | grep -v '^Protocol' | grep -v '^$')
    if [ -n "$foreign" ]; then
        echo "$lib exports symbols outside the Protocol* interface:"
        printf '  %s\n' $foreign
        status=1
    fi
done
exit $status
