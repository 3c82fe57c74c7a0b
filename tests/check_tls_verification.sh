#!/bin/sh
# The library never turns certificate checks off: no ignoring of SSL errors (reading them
# for the reasons it logs is fine), no peer verification mode of its own, no libcurl
# verification switch, no change of the host's trust.
set -eu
pattern='ignoreSslErrors|setPeerVerifyMode|VerifyNone|QueryPeer|SSL_VERIFY_NONE|CURLOPT_SSL_VERIFYPEER|CURLOPT_SSL_VERIFYHOST|CURLOPT_PROXY_SSL_VERIFY|CURLOPT_SSL_OPTIONS|setDefaultConfiguration|setSslConfiguration'
if grep -rnE "$pattern" "$@"; then
    echo "certificate checks must stay as Qt and libcurl set them"
    exit 1
fi
echo "no certificate check is turned off in $*"
