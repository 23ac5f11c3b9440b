#!/bin/sh
# make-test-ca.sh <folder>: a test certificate authority for the updater's HTTPS tests, as
# <folder>/ca.pem (built into the test programs' update roots) and <folder>/ca.key (the tests
# sign their server certificates with it). Kept when it exists already.
set -eu
dir=$1
[ -f "$dir/ca.pem" ] && [ -f "$dir/ca.key" ] && exit 0
mkdir -p "$dir"
# The Windows tests under Wine trust it too: its own signature made again until Wine takes it.
attempts=0
until
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 3650 -subj "/CN=Corvane Test Update CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null && "$(dirname "$0")/full-ecdsa-signature.sh" "$dir/ca.pem"
do
  attempts=$((attempts + 1))
  [ "$attempts" -lt 50 ] || { echo "make-test-ca.sh: no certificate made" >&2; exit 1; }
done
